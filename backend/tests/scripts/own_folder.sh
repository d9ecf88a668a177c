#!/usr/bin/env bash
# The vault's own folder ".quillory" is never content, in a folder vault and in a
# database vault alike: every content command refuses it however the path spells it,
# and neither a listing nor a search shows it. The plug-in commands work only on the
# open vault's plug-ins folder, never through a link (the outside folder a linked
# plug-ins folder leads to is neither read nor removed), and not while it is locked.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
mkdir -p "$vault/notes" "$vault/.quillory" "$home/outside/work"
printf '# Note\n' >"$vault/notes/n.md"
printf '{"secret":1}' >"$vault/.quillory/settings.json"
printf 'outside secret' >"$home/outside/work/secret.txt"

# Every spelling of a path into the own folder, through every content command.
own_folder_requests() {
  local path
  for path in "$vault/.quillory/settings.json" "$vault/./.quillory/settings.json" \
    "$vault/notes/../.quillory/settings.json" "$vault//.quillory//settings.json" "$vault/.quillory"; do
    printf '{"cmd": "read_file", "args": {"filePath": "%s"}}\n' "$path"
    printf '{"cmd": "read_file_bytes", "args": {"filePath": "%s"}}\n' "$path"
    printf '{"cmd": "read_directory", "args": {"dir": "%s"}}\n' "$path"
    printf '{"cmd": "find_files", "args": {"path": "%s", "name": "secret"}}\n' "$path"
    printf '{"cmd": "get_file_metadata", "args": {"filePath": "%s"}}\n' "$path"
    printf '{"cmd": "set_file_metadata", "args": {"filePath": "%s", "description": "d"}}\n' "$path"
    printf '{"cmd": "is_file", "args": {"path": "%s"}}\n' "$path"
  done
  printf '{"cmd": "read_directory", "args": {"dir": "%s"}}\n' "$vault"
  printf '{"cmd": "find_files", "args": {"path": "%s", "name": "secret"}}\n' "$vault"
}
# Checks the answers of own_folder_requests ($1: which vault kind).
check_own_folder() {
  local n=0 path cmd
  for path in "$vault/.quillory/settings.json" "$vault/./.quillory/settings.json" \
    "$vault/notes/../.quillory/settings.json" "$vault//.quillory//settings.json" "$vault/.quillory"; do
    for cmd in read_file read_file_bytes read_directory find_files get_file_metadata \
      set_file_metadata is_file; do
      n=$((n + 1))
      [ "$(line "$n")" = "{\"err\":\"Invalid path '$path': the vault's own folder is not for file commands\",\"code\":\"invalid_path\"}" ] ||
        fail "$1: $cmd of $path answered $(line "$n")"
    done
  done
  names="$(line $((n + 1)) | jq -r '[.ok.files[].file_name] | sort | join(" ")')"
  [ "$names" = "notes" ] || fail "$1: the root listing shows: $names"
  [ "$(line $((n + 2)))" = '{"ok":{"number_of_files":0,"files":[]}}' ] ||
    fail "$1: a search found: $(line $((n + 2)))"
}
line() { printf '%s\n' "$out" | sed -n "$1p"; }

# --- a folder vault ---
out="$(own_folder_requests | ipc)"
check_own_folder "folder vault"
[ "$(cat "$vault/.quillory/settings.json")" = '{"secret":1}' ] || fail "the settings changed"

# --- the plug-in commands: a linked plugins folder is nobody's plug-ins ---
ln -s "$home/outside" "$vault/.quillory/plugins"
out="$(ipc <<REQ
{"cmd": "read_plugin_file", "args": {"vaultPath": "$vault", "pluginId": "work", "fileName": "secret.txt"}}
{"cmd": "uninstall_plugin", "args": {"vaultPath": "$vault", "pluginId": "work"}}
{"cmd": "list_plugin_ids", "args": {"vaultPath": "$vault"}}
{"cmd": "list_plugin_ids", "args": {"vaultPath": "$home/outside/.."}}
{"cmd": "read_plugin_file", "args": {"vaultPath": "$home", "pluginId": "work", "fileName": "secret.txt"}}
REQ
)"
plugins="$vault/.quillory/plugins"
[ "$(line 1)" = "{\"err\":\"failed to read $plugins/work/secret.txt: Not a directory (os error 20)\",\"code\":\"other\"}" ] ||
  fail "reading through the link: $(line 1)"
[ "$(line 2)" = "{\"err\":\"failed to remove $plugins/work: Not a directory (os error 20)\",\"code\":\"other\"}" ] ||
  fail "uninstalling through the link: $(line 2)"
[ "$(line 3)" = '{"ok":[]}' ] || fail "listing through the link: $(line 3)"
[ "$(line 4)" = "{\"err\":\"not the open vault: $home/outside/..\",\"code\":\"not_open_vault\"}" ] || fail "another vault: $(line 4)"
[ "$(line 5)" = "{\"err\":\"not the open vault: $home\",\"code\":\"not_open_vault\"}" ] || fail "another vault: $(line 5)"
[ "$(cat "$home/outside/work/secret.txt")" = "outside secret" ] || fail "the outside folder changed"
rm "$plugins"

# --- an encrypted database vault: nothing of the plug-ins while it is locked ---
out="$(ipc <<REQ
{"cmd": "migrate_fs_to_db", "args": {"passphrase": "open sesame", "force": false}}
{"cmd": "write_vault_settings", "args": {"vaultPath": "$vault", "json": "{\"storageBackend\":\"libsql\",\"encryptionEnabled\":true}"}}
REQ
)"
[ "$(line 1 | cut -c1-6)" = '{"ok":' ] && [ "$(line 2)" = '{"ok":null}' ] || fail "the move into the database: $out"
mkdir -p "$plugins/work"
printf 'export default {}' >"$plugins/work/main.js"
python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("manifest.json", "{\"id\":\"other\",\"name\":\"O\",\"version\":\"1\"}")
    z.writestr("main.js", "export default {}")
' "$vault/other.zip"
out="$( { cat <<REQ
{"cmd": "list_plugin_ids", "args": {"vaultPath": "$vault"}}
{"cmd": "read_plugin_file", "args": {"vaultPath": "$vault", "pluginId": "work", "fileName": "main.js"}}
{"cmd": "uninstall_plugin", "args": {"vaultPath": "$vault", "pluginId": "work"}}
{"cmd": "install_plugin_from_zip", "args": {"zipPath": "$vault/other.zip", "vaultPath": "$vault"}}
{"cmd": "unlock_db", "args": {"passphrase": "open sesame"}}
{"cmd": "list_plugin_ids", "args": {"vaultPath": "$vault"}}
REQ
own_folder_requests; } | ipc)"
for n in 1 2 3 4; do
  [ "$(line "$n")" = '{"err":"Vault is locked","code":"locked"}' ] || fail "plug-in command $n while locked: $(line "$n")"
done
[ -f "$plugins/work/main.js" ] && [ ! -e "$plugins/other" ] || fail "a locked vault's plug-ins changed"
[ "$(line 5)" = '{"ok":null}' ] && [ "$(line 6)" = '{"ok":["work"]}' ] ||
  fail "after unlocking: $(line 5) $(line 6)"
out="$(printf '%s\n' "$out" | sed 1,6d)"
check_own_folder "database vault"
echo "own_folder.sh: ok"
