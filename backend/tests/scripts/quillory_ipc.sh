#!/usr/bin/env bash
# Drives the headless command tool on a fresh home folder: first start, argument
# errors, unknown names, a write/read round trip, vault initialisation in a place
# its command line names (and no other), another vault for one run, a vault
# whose settings ask for a database that is not there, and a folder vault whose
# settings say encryption on.
source "$(dirname "$0")/ipc_tool.bash"
expect_line() {  # expect_line N TEXT OUTPUT
  local got
  got="$(printf '%s\n' "$3" | sed -n "$1p")"
  [ "$got" = "$2" ] || fail "line $1: expected $2, got $got"
}

vault="$home/Documents/Quillory"
out="$(ipc <<REQ
{"cmd": "get_startup_error", "args": {}}
{"cmd": "read_file", "args": {}}
{"cmd": "Read_file", "args": {}}
{"cmd": "write_file", "args": {"filePath": "$vault/note.md", "text": "hello\nworld"}}
{"cmd": "read_file", "args": {"filePath": "$vault/note.md"}}
{"cmd": "quit_app"}
{"cmd": "greet", "args": {"name": "never reached"}}
REQ
)"
[ -d "$home/.config/Quillory" ] || fail "application data folder not created"
[ -d "$vault/.quillory" ] || fail "default vault not created"
[ ! -e "$home/.config/Quillory/settings.json" ] || fail "a settings file was written"
[ ! -e "$vault/.quillory/settings.json" ] || fail "a vault settings file was written"
expect_line 1 '{"ok":null}' "$out"
expect_line 2 '{"err":"invalid args `filePath` for command `read_file`: command read_file missing required key filePath","code":"invalid_args"}' "$out"
expect_line 3 '{"err":"Command Read_file not found","code":"unknown_command"}' "$out"
expect_line 4 '{"ok":true}' "$out"
expect_line 5 '{"ok":"hello\nworld"}' "$out"
expect_line 6 '{"ok":null}' "$out"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 6 ] || fail "the tool went on after quit_app"

other="$home/other vault"
out="$(ipc --place="$other" <<REQ
{"cmd": "init_vault", "args": {"vaultPath": "$other"}}
{"cmd": "write_file", "args": {"filePath": "$other/b.md", "text": "in the other vault"}}
REQ
)"
expect_line 1 '{"ok":null}' "$out"
expect_line 2 '{"ok":true}' "$out"
expected_settings='{
  "autoLockOnMinimize": false,
  "autoLockTimeout": 15,
  "encryptionEnabled": false,
  "enterMode": "paragraph",
  "favourites": [],
  "recent": [],
  "sidebarView": "tree",
  "storageBackend": "filesystem",
  "ver": "0.5.0"
}'
[ "$(cat "$other/.quillory/settings.json")" = "$expected_settings" ] || fail "default settings differ"
[ -z "$(tail -c1 "$other/.quillory/settings.json")" ] && fail "settings end with a line break"
[ "$(cat "$other/b.md")" = "in the other vault" ] || fail "file commands did not follow init_vault"
[ ! -e "$home/.config/Quillory/settings.json" ] || fail "the tool recorded its vault for the next start"

# Its places come from its command line: a folder it was not given is no vault, and
# --vault opens another vault for one run.
out="$(ipc <<REQ
{"cmd": "init_vault", "args": {"vaultPath": "$home/unchosen"}}
REQ
)"
expect_line 1 "{\"err\":\"the vault folder was not chosen in the folder dialog: $home/unchosen\",\"code\":\"not_chosen\"}" "$out"
[ ! -e "$home/unchosen" ] || fail "a folder nobody named became a vault"
out="$(ipc --vault="$other" <<REQ
{"cmd": "read_file", "args": {"filePath": "$other/b.md"}}
{"cmd": "read_file", "args": {"filePath": "$vault/note.md"}}
REQ
)"
expect_line 1 '{"ok":"in the other vault"}' "$out"
expect_line 2 "{\"err\":\"Invalid path '$vault/note.md': outside the vault\",\"code\":\"invalid_path\"}" "$out"
for bad in --vault=relative --place= --places=/x --passphrase-wait-ms=0; do
  status=0
  "$tool" "$bad" </dev/null >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "$bad: exit status $status"
done

# A vault that asks for a database that does not exist.
printf '{"storageBackend":"libsql"}' >"$vault/.quillory/settings.json"
out="$(ipc <<REQ
{"cmd": "get_startup_error"}
{"cmd": "read_file", "args": {"filePath": "$vault/note.md"}}
REQ
)"
expect_line 1 '{"ok":"db_file_missing"}' "$out"
expect_line 2 '{"ok":"hello\nworld"}' "$out"

# A vault kept as plain files whose settings say encryption on: it opens unlocked and
# serves its notes, and has no lock to close.
printf '{"storageBackend":"filesystem","encryptionEnabled":true}' >"$vault/.quillory/settings.json"
out="$(ipc <<REQ
{"cmd": "get_lock_status"}
{"cmd": "read_file", "args": {"filePath": "$vault/note.md"}}
{"cmd": "lock_db"}
{"cmd": "read_directory", "args": {"dir": "$vault"}}
REQ
)"
expect_line 1 '{"ok":{"is_locked":false,"encryption_enabled":false}}' "$out"
expect_line 2 '{"ok":"hello\nworld"}' "$out"
expect_line 3 '{"err":"This vault is kept as plain files and has no lock: only a database vault can be locked","code":"other"}' "$out"
printf '%s\n' "$out" | sed -n 4p | grep -q '^{"ok":{"number_of_files":' || fail "listing after lock_db"
# A vault setting that is empty or relative does not make the folder the tool was
# started from a vault: the default vault serves.
for setting in '""' '"notes"'; do
  printf '{"lastOpenedVault": %s}' "$setting" >"$home/.config/Quillory/settings.json"
  cwd="$home/started-here"
  mkdir -p "$cwd"
  out="$(cd "$cwd" && ipc <<REQ
{"cmd": "read_file", "args": {"filePath": "$vault/note.md"}}
REQ
)"
  expect_line 1 '{"ok":"hello\nworld"}' "$out"
  [ -z "$(ls -A "$cwd")" ] || fail "lastOpenedVault $setting: files appeared where the tool started"
done
rm "$home/.config/Quillory/settings.json"
echo "quillory_ipc.sh: ok"
