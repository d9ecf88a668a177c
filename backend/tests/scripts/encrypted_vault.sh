#!/usr/bin/env bash
# The life of an encrypted database vault through the headless command tool, on a
# fresh home folder: a folder vault is migrated into a passphrase-protected
# database, the next start is locked, a wrong passphrase is refused without touching
# the write-ahead log, the right one unlocks; notes committed just before the process
# is killed survive into the next unlock; the unlocked database exports to folders,
# the locked one does not; every publisher command that reads or writes the vault
# answers the lock while it is locked, at a fresh start and after a lock alike; the
# daily backup rotation leaves the migration's copy alone.
set -euo pipefail
build="$1"
tool="$build/backend/src/app/quillory-ipc"
home="$(mktemp -d)"
log="$home/tool.log"
trap 'rm -rf "$home"' EXIT

fail() {
  echo "encrypted_vault.sh: $*" >&2
  [ -s "$log" ] && tail -n 20 "$log" >&2
  exit 1
}

# One tool process at a time, fed and read line by line so the test can look at the
# files between two commands and kill the process at a chosen point.
start_tool() {
  coproc TOOL {
    exec env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
      XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" "$tool" \
      --place="$home/exported" --place="$home/again" 2>>"$log"
  }
  tool_pid=$TOOL_PID
  tool_in=${TOOL[1]}
  tool_out=${TOOL[0]}
}
# Ends the tool by closing its input; it must exit cleanly.
stop_tool() {
  eval "exec $tool_in>&-"
  wait "$tool_pid" || fail "the tool exited with status $?"
}
# Sends one request; the answer line (events skipped) lands in $reply.
call() {
  printf '%s\n' "$1" >&"$tool_in"
  while :; do
    IFS= read -r -t 60 -u "$tool_out" reply || fail "no answer to $1"
    [[ $reply == '{"event"'* ]] || break
  done
}
expect() {  # expect REQUEST ANSWER
  call "$1"
  [ "$reply" = "$2" ] || fail "$1: expected $2, got $reply"
}
digest() { sha256sum "$1" | cut -d' ' -f1; }

vault="$home/Documents/Quillory"
hidden="$vault/.quillory"
db="$hidden/quillory.db"
locked_status='{"ok":{"is_locked":true,"encryption_enabled":true}}'
# The publisher's commands that read or write the vault or its settings, each with
# the arguments it takes: while the vault is locked each answers the lock's refusal,
# and nothing of the vault's publishing folders or of the site changes.
site="$home/Documents/blog"
publisher_calls=(
  '{"cmd":"publish_list_local"}'
  '{"cmd":"publish_load_manifest","args":{"slug":"n"}}'
  '{"cmd":"publish_save_manifest","args":{"manifest":{"schema_version":1,"stable_id":"s","user_id":"u","slug":"m","kind":"Note","tags":[],"source_paths":[],"publications":[]}}}'
  '{"cmd":"publish_delete_manifest","args":{"slug":"n"}}'
  '{"cmd":"publish_note_stub","args":{"notePath":"'"$vault"'/top.md","opts":{"user_id":"u","tags":[],"publisher_id":"p"}}}'
  '{"cmd":"local_html_get_settings"}'
  '{"cmd":"local_html_set_settings","args":{"settings":{"flat_layout":false}}}'
  '{"cmd":"local_html_status"}'
  '{"cmd":"local_html_list"}'
  '{"cmd":"local_html_publish_note","args":{"userId":"u","note":{"slug":"m","title":"M","date_iso":"1","source_md":"x"}}}'
  '{"cmd":"local_html_publish_collection","args":{"userId":"u","notes":[]}}'
  '{"cmd":"local_html_unpublish","args":{"slug":"n"}}'
  '{"cmd":"local_html_open_destination"}'
)
publishing_snapshot() { find "$site" "$hidden/published" "$hidden/plugins" -printf '%p %s %T@\n' | sort; }
publisher_locked() {
  local before
  before="$(publishing_snapshot)"
  for request in "${publisher_calls[@]}"; do
    expect "$request" '{"err":"Vault is locked","code":"locked"}'
  done
  [ "$(publishing_snapshot)" = "$before" ] || fail "the publisher changed something while locked"
}

# 1. A folder vault with notes becomes an encrypted database.
start_tool
expect '{"cmd":"write_file","args":{"filePath":"'"$vault"'/top.md","text":"# Top"}}' '{"ok":true}'
expect '{"cmd":"write_file","args":{"filePath":"'"$vault"'/sub/deep.md","text":"déjà vu"}}' \
  '{"ok":true}'
expect '{"cmd":"write_file","args":{"filePath":"'"$vault"'/sub/skip.txt","text":"no note"}}' \
  '{"ok":true}'
expect '{"cmd":"migrate_fs_to_db","args":{"passphrase":"","force":false}}' \
  '{"err":"An empty passphrase cannot encrypt the vault: give a passphrase or none","code":"other"}'
[ ! -e "$db" ] || fail "a refused migration created the database"
expect '{"cmd":"migrate_fs_to_db","args":{"force":false}}' \
  '{"ok":{"files_imported":2,"dirs_imported":2}}'
# The database serves the vault as soon as the move is done.
call '{"cmd":"get_storage_info"}'
[ "$(jq -r .ok.name <<<"$reply")" = libsql ] || fail "not served by the new database: $reply"
stop_tool
plain_digest="$(digest "$db")"
# Set back to the folder, the vault migrates again, now encrypted: open at once.
printf '{"storageBackend":"filesystem"}' >"$hidden/settings.json"
start_tool
expect '{"cmd":"migrate_fs_to_db","args":{"passphrase":"open sesame","force":true}}' \
  '{"ok":{"files_imported":2,"dirs_imported":2}}'
expect '{"cmd":"get_lock_status"}' '{"ok":{"is_locked":false,"encryption_enabled":true}}'
# Unlocked, the vault publishes into the default folder, its manifest and settings kept.
expect '{"cmd":"local_html_set_settings","args":{"settings":{"destination_path":"'"$site"'","flat_layout":true}}}' \
  '{"ok":null}'
call '{"cmd":"local_html_publish_note","args":{"userId":"u","note":{"slug":"n","title":"N","date_iso":"1","source_md":"Hi"}}}'
[[ $reply == '{"ok":{"url":"file://'"$site"'/n.html"'* ]] || fail "publishing while unlocked: $reply"
stop_tool
[ "$(jq -c . "$hidden/settings.json")" = '{"encryptionEnabled":true,"storageBackend":"libsql"}' ] ||
  fail "the settings after the encrypted migration: $(cat "$hidden/settings.json")"
# The first database was set aside whole, not deleted; nothing temporary is left.
replaced=("$hidden"/backups/quillory-replaced-*.db)
[ "${#replaced[@]}" -eq 1 ] && [ -f "${replaced[0]}" ] || fail "the replaced database was not kept"
[ "$(digest "${replaced[0]}")" = "$plain_digest" ] || fail "the kept database differs"
leftovers="$(find "$hidden" -maxdepth 1 -name '*migrating*')"
[ -z "$leftovers" ] || fail "migration left files behind: $leftovers"

# 2. The next start is locked until the passphrase is given.
start_tool
expect '{"cmd":"get_lock_status"}' "$locked_status"
expect '{"cmd":"read_file","args":{"filePath":"'"$vault"'/top.md"}}' '{"err":"Vault is locked","code":"locked"}'
publisher_locked
expect '{"cmd":"unlock_db","args":{"passphrase":"open sesame"}}' '{"ok":null}'
call '{"cmd":"local_html_list"}'
[ "$(jq -c '[.ok[].slug]' <<<"$reply")" = '["n"]' ] || fail "the publications once unlocked: $reply"
call '{"cmd":"get_storage_info"}'
[ "$(jq -r .ok.name <<<"$reply")" = libsql ] || fail "not served by the database: $reply"
[ "$(jq -r .ok.location <<<"$reply")" = "$vault" ] || fail "wrong vault location: $reply"
backups=("$hidden"/backups/quillory-[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9].db)
[ -f "${backups[0]}" ] || fail "no daily backup after unlocking"
expect '{"cmd":"read_file","args":{"filePath":"'"$vault"'/sub/deep.md"}}' '{"ok":"déjà vu"}'
expect '{"cmd":"read_file","args":{"filePath":"'"$vault"'/sub/skip.txt"}}' \
  "{\"err\":\"Not found: $vault/sub/skip.txt\",\"code\":\"not_found\"}"

# 3. Notes committed right before a crash: each answer means its write committed;
# the process dies before anything folds the log back into the database file.
before_writes="$(digest "$db")"
expect '{"cmd":"create_dir_recursive","args":{"dirPath":"'"$vault"'/crash"}}' '{"ok":true}'
for n in 1 2 3; do
  expect '{"cmd":"write_file","args":{"filePath":"'"$vault"'/crash/n'"$n"'.md","text":"note '"$n"'"}}' \
    '{"ok":true}'
done
expect '{"cmd":"write_file","args":{"filePath":"'"$vault"'/top.md","text":"# Top, edited"}}' \
  '{"ok":true}'
# The shell's "Killed" notice would only clutter the test output.
{ kill -KILL "$tool_pid"; wait "$tool_pid"; } 2>/dev/null || true
[ -s "$db-wal" ] || fail "no write-ahead log after the crash"
[ "$(digest "$db")" = "$before_writes" ] || fail "the writes reached the database file itself"
wal_digest="$(digest "$db-wal")"

start_tool
expect '{"cmd":"get_lock_status"}' "$locked_status"
expect '{"cmd":"read_directory","args":{"dir":"'"$vault"'/crash"}}' '{"err":"Vault is locked","code":"locked"}'
# Arguments are decoded before the lock is asked, locked or not.
expect '{"cmd":"read_directory","args":{"dirPath":"'"$vault"'/crash"}}' \
  '{"err":"invalid args `dir` for command `read_directory`: command read_directory missing required key dir","code":"invalid_args"}'
expect '{"cmd":"check_db_passphrase","args":{"passphrase":"open sesame?"}}' '{"ok":"locked"}'
expect '{"cmd":"unlock_db","args":{"passphrase":"open sesame!"}}' '{"err":"Incorrect passphrase","code":"wrong_passphrase"}'
expect '{"cmd":"get_lock_status"}' "$locked_status"
[ -f "$db-wal" ] && [ "$(digest "$db-wal")" = "$wal_digest" ] ||
  fail "a wrong passphrase changed the write-ahead log"
expect '{"cmd":"unlock_db","args":{"passphrase":"open sesame"}}' '{"ok":null}'
expect '{"cmd":"get_lock_status"}' '{"ok":{"is_locked":false,"encryption_enabled":true}}'
for n in 1 2 3; do
  expect '{"cmd":"read_file","args":{"filePath":"'"$vault"'/crash/n'"$n"'.md"}}' "{\"ok\":\"note $n\"}"
done
expect '{"cmd":"read_file","args":{"filePath":"'"$vault"'/top.md"}}' '{"ok":"# Top, edited"}'
# Its folder tree holds no notes: migrating it again would replace the database in use.
expect '{"cmd":"migrate_fs_to_db","args":{"passphrase":"open sesame","force":true}}' \
  '{"err":"The vault is already stored in its database: only a folder vault can be migrated","code":"other"}'

# 4. The unlocked database exports to folders while it keeps serving the vault.
out="$home/exported"
expect '{"cmd":"export_db_to_fs","args":{"targetDir":"'"$out"'"}}' \
  '{"ok":{"files_exported":5,"dirs_exported":2}}'
[ "$(cat "$out/top.md")" = "# Top, edited" ] || fail "top.md was not exported"
[ "$(cat "$out/sub/deep.md")" = "déjà vu" ] || fail "sub/deep.md was not exported"
for n in 1 2 3; do
  [ "$(cat "$out/crash/n$n.md")" = "note $n" ] || fail "crash/n$n.md was not exported"
done
expect '{"cmd":"read_file","args":{"filePath":"'"$vault"'/crash/n1.md"}}' '{"ok":"note 1"}'
expect '{"cmd":"lock_db"}' '{"ok":null}'
expect '{"cmd":"export_db_to_fs","args":{"targetDir":"'"$home"'/again"}}' '{"err":"Vault is locked","code":"locked"}'
publisher_locked
[ ! -e "$home/again" ] || fail "a locked vault was exported"
stop_tool

# 5. A week of daily copies later, unlocking prunes only the daily copies: the
# database that the migration set aside is kept however old it is.
touch -d '30 days ago' "${replaced[0]}"
for d in 1 2 3 4 5 6 7; do
  printf 'old copy' >"$hidden/backups/quillory-2020010$d.db"
  touch -d "$d days ago" "$hidden/backups/quillory-2020010$d.db"
done
start_tool
expect '{"cmd":"unlock_db","args":{"passphrase":"open sesame"}}' '{"ok":null}'
stop_tool
[ -f "${replaced[0]}" ] || fail "the daily rotation pruned the database the migration kept"
[ ! -e "$hidden/backups/quillory-20200107.db" ] || fail "the oldest daily copy was not pruned"
echo "encrypted_vault.sh: ok"
