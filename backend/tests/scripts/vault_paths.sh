#!/usr/bin/env bash
# Paths the vault commands refuse instead of acting on the wrong place, through the
# headless command tool: the settings commands with a relative or empty vault path
# (which would read and write below the folder the tool was started in), new names
# holding "\" in a folder vault and in a database vault alike (such an entry could not
# be reached again), and an export of the database vault into its own folder (which
# would leave every entry out and still answer success).
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
mkdir -p "$vault/notes" "$home/work/rel/.quillory"
printf 'a' >"$vault/notes/a.md"
printf '{"here":1}' >"$home/work/rel/.quillory/settings.json"
answer() { printf '%s\n' "$2" | sed -n "$1p"; }
error_of() { answer "$1" "$2" | jq -r .err; }

# --- settings commands: relative and empty vault paths ---
cd "$home/work"
out="$(ipc <<REQ
{"cmd": "write_vault_settings", "args": {"vaultPath": "rel", "json": "{\"lost\":1}"}}
{"cmd": "write_vault_settings", "args": {"vaultPath": "", "json": "{\"lost\":1}"}}
{"cmd": "init_vault", "args": {"vaultPath": "rel"}}
{"cmd": "init_vault", "args": {"vaultPath": ""}}
{"cmd": "read_vault_settings", "args": {"vaultPath": "rel"}}
{"cmd": "read_vault_settings", "args": {"vaultPath": ""}}
REQ
)"
for n in 1 3 5; do
  [ "$(answer "$n" "$out")" = "{\"err\":\"vault path must be absolute: 'rel'\",\"code\":\"invalid_path\"}" ] ||
    fail "relative vault path, request $n: $(answer "$n" "$out")"
done
for n in 2 4; do
  [ "$(answer "$n" "$out")" = '{"err":"vault path is empty","code":"invalid_path"}' ] ||
    fail "empty vault path, request $n: $(answer "$n" "$out")"
done
[ "$(answer 6 "$out")" = '{"ok":"{}"}' ] || fail "reading with no vault: $(answer 6 "$out")"
[ "$(cat rel/.quillory/settings.json)" = '{"here":1}' ] || fail "the working folder's settings changed"
[ ! -e .quillory ] || fail "a settings command wrote into the working folder"
cd "$home"

# --- new names holding "\": refused by both vault kinds, nothing created ---
backslash_requests() {
  cat <<REQ
{"cmd": "rename_file_cmd", "args": {"filePath": "$vault/notes/a.md", "newName": "\\\\"}}
{"cmd": "rename_file_cmd", "args": {"filePath": "$vault/notes/a.md", "newName": "b\\\\c.md"}}
{"cmd": "write_file", "args": {"filePath": "$vault/notes/x\\\\y.md", "text": "x"}}
{"cmd": "write_file_bytes", "args": {"filePath": "$vault/notes/p\\\\q.png", "bytes": [137, 80]}}
{"cmd": "create_dir_recursive", "args": {"dirPath": "$vault/d\\\\e"}}
{"cmd": "read_directory", "args": {"dir": "$vault/notes"}}
{"cmd": "read_directory", "args": {"dir": "$vault"}}
REQ
}
check_backslashes() {  # check_backslashes KIND OUTPUT
  local reason='name must not contain "\"'
  local expected=("Invalid path '\\': $reason" "Invalid path 'b\\c.md': $reason"
    "Invalid path '$vault/notes/x\\y.md': $reason" "Invalid path '$vault/notes/p\\q.png': $reason"
    "Invalid path '$vault/d\\e': $reason")
  for n in 1 2 3 4 5; do
    [ "$(error_of "$n" "$2")" = "${expected[$((n - 1))]}" ] ||
      fail "$1: request $n: $(answer "$n" "$2")"
  done
  [ "$(answer 6 "$2" | jq -c '[.ok.files[].file_name]')" = '["a.md"]' ] ||
    fail "$1: the notes folder changed: $(answer 6 "$2")"
  [ "$(answer 7 "$2" | jq -c '[.ok.files[].file_name | select(. != ".quillory")] | sort')" = '["notes"]' ] ||
    fail "$1: the vault changed: $(answer 7 "$2")"
}
check_backslashes folder "$(backslash_requests | ipc)"
[ "$(ls -A "$vault/notes")" = a.md ] || fail "folder: a file was made: $(ls -A "$vault/notes")"

# The same vault as a database.
out="$(ipc <<REQ
{"cmd": "migrate_fs_to_db", "args": {"force": false}}
{"cmd": "write_vault_settings", "args": {"vaultPath": "$vault", "json": "{\"storageBackend\":\"libsql\"}"}}
REQ
)"
answer 1 "$out" | grep -q "^{\"ok\":{\"files_imported\":1," || fail "migration: $out"
out="$(backslash_requests | ipc)"
check_backslashes database "$out"

# --- the database vault cannot be exported into its own folder, even with the whole
# home folder named as a place of the tool's ---
out="$(ipc --place="$home" <<REQ
{"cmd": "get_storage_info"}
{"cmd": "export_db_to_fs", "args": {"targetDir": "$vault/.quillory/export"}}
{"cmd": "export_db_to_fs", "args": {"targetDir": "$vault/notes/../.quillory"}}
{"cmd": "export_db_to_fs", "args": {"targetDir": "$home/exported"}}
REQ
)"
[ "$(answer 1 "$out" | jq -r .ok.name)" = libsql ] || fail "not a database vault: $(answer 1 "$out")"
[ "$(error_of 2 "$out")" = "Invalid path '$vault/.quillory/export': the vault's own folder cannot take an export" ] ||
  fail "export into the own folder: $(answer 2 "$out")"
[ "$(error_of 3 "$out")" = "Invalid path '$vault/notes/../.quillory': the vault's own folder cannot take an export" ] ||
  fail "export onto the own folder: $(answer 3 "$out")"
[ ! -e "$vault/.quillory/export" ] || fail "the refused export made a folder"
[ "$(answer 4 "$out")" = '{"ok":{"files_exported":1,"dirs_exported":1}}' ] ||
  fail "export elsewhere: $(answer 4 "$out")"
[ "$(cat "$home/exported/notes/a.md")" = a ] || fail "the exported note"
echo "vault_paths.sh: ok"
