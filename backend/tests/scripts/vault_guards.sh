#!/usr/bin/env bash
# The file commands can never take the vault away: deleting, renaming or moving the
# vault root however it is written, and changing or reading anything in its own
# folder, are refused; relative paths are refused; reading a pipe
# fails at once instead of holding the storage lock, and the next command is served.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
mkdir -p "$vault/sub" "$vault/.quillory"
printf 'a note\n' >"$vault/sub/a.md"
printf '{}' >"$vault/.quillory/settings.json"
mkfifo "$vault/pipe"

run() { timeout "$(stretch "$SCRIPT_WAIT_S")" env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" "$tool" 2>/dev/null || true; }
out="$(run <<REQ
{"cmd": "delete_dir", "args": {"dirPath": "$vault"}}
{"cmd": "delete_dir", "args": {"dirPath": "$vault/"}}
{"cmd": "delete_dir", "args": {"dirPath": "$vault/."}}
{"cmd": "delete_dir", "args": {"dirPath": "$vault/sub/.."}}
{"cmd": "delete_file", "args": {"filePath": "$vault"}}
{"cmd": "rename_file_cmd", "args": {"filePath": "$vault", "newName": "gone"}}
{"cmd": "move_files", "args": {"filePaths": ["$vault/"], "destDir": "$vault/sub"}}
{"cmd": "write_file", "args": {"filePath": "$vault/", "text": "over the root"}}
{"cmd": "delete_dir", "args": {"dirPath": "$vault/.quillory"}}
{"cmd": "write_file", "args": {"filePath": "$vault/.quillory/settings.json", "text": "lost"}}
{"cmd": "create_dir_recursive", "args": {"dirPath": "$vault/.quillory/plugins/evil"}}
{"cmd": "rename_file_cmd", "args": {"filePath": "$vault/sub", "newName": ".quillory"}}
{"cmd": "write_file", "args": {"filePath": "sub/rel.md", "text": "relative"}}
{"cmd": "read_file", "args": {"filePath": "$vault/.quillory/settings.json"}}
{"cmd": "read_file", "args": {"filePath": "$vault/pipe"}}
{"cmd": "read_file_bytes", "args": {"filePath": "$vault/pipe"}}
{"cmd": "read_file", "args": {"filePath": "$vault/sub/a.md"}}
REQ
)"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 17 ] || fail "not every request was answered: $out"
line() { printf '%s\n' "$out" | sed -n "$1p"; }
for n in 1 2 3 4 5 6 7 8 9 10 11 12; do
  line "$n" | grep -q '^{"err":"Invalid path ' || fail "request $n was not refused: $(line "$n")"
done
line 1 | grep -qF "the vault folder itself cannot be changed" || fail "root reason: $(line 1)"
line 10 | grep -qF "the vault's own folder is not for file commands" || fail "own folder reason: $(line 10)"
[ "$(line 13)" = '{"err":"Invalid path '"'"'sub/rel.md'"'"': outside the vault"}' ] ||
  fail "relative path: $(line 13)"
[ "$(line 14)" = '{"err":"Invalid path '"'$vault/.quillory/settings.json'"': the vault'"'"'s own folder is not for file commands"}' ] ||
  fail "reading the own folder: $(line 14)"
line 15 | grep -qF 'is not a regular file' || fail "reading a pipe: $(line 15)"
line 16 | grep -q '^{"err":' || fail "reading a pipe as bytes: $(line 16)"
[ "$(line 17)" = '{"ok":"a note\n"}' ] || fail "the command after the pipe: $(line 17)"
[ "$(cat "$vault/sub/a.md")" = "a note" ] || fail "the vault lost its note"
[ "$(cat "$vault/.quillory/settings.json")" = "{}" ] || fail "the settings changed"
[ ! -e "$vault/.quillory/plugins/evil" ] && [ ! -e "$vault/gone" ] && [ -d "$vault/sub" ] ||
  fail "a refused command changed the vault"
echo "vault_guards.sh: ok"
