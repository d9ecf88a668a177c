#!/usr/bin/env bash
# A vault's own folder ".quillory" comes with the vault, like the rest of it: when it
# or one of its parts (the settings, the metadata or vault database with its log, the
# pictures' "blobs", "backups", "published", the publisher's settings) is a link, or
# not a folder or file, every read and write of it is refused with a message naming
# it, start-up says so and serves the vault's notes without it, and nothing is
# written where the link leads: another program's settings folder stays byte for
# byte as it was. Both vault kinds.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
other="$home/.config/otherapp"
mkdir -p "$vault/notes" "$other/plugins/quillory-local-html-publisher" "$other/blobs" \
  "$other/published"
printf '# Note\n' >"$vault/notes/n.md"
printf '{"theme":"dark","favourites":"theirs"}\n' >"$other/settings.json"
printf '{"destination_path":"%s/site"}' "$home" \
  >"$other/plugins/quillory-local-html-publisher/settings.json"
printf 'their data' >"$other/metadata.db"
snapshot() { (cd "$1" && find . -printf '%y %p %s\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before="$(snapshot "$other")"
line() { printf '%s\n' "$out" | sed -n "$1p"; }
# The tool's answers in $out, its standard error in $err.
run() {
  out="$(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" "$tool" "$@" 2>"$home/stderr")"
  err="$(cat "$home/stderr")"
}
expect() { # expect N ANSWER WHAT
  [ "$(line "$1")" = "$2" ] || fail "$3: expected $2, got $(line "$1")"
}
linked="$vault/.quillory is a symbolic link: the vault's own folder is never used through a link"
part_linked() { echo "$vault/.quillory/$1 is a symbolic link: the vault's own folder is never used through a link"; }

# --- a folder vault whose own folder leads to another program's folder ---
ln -s "$other" "$vault/.quillory"
run <<REQ
{"cmd": "read_vault_settings", "args": {"vaultPath": "$vault"}}
{"cmd": "write_vault_settings", "args": {"vaultPath": "$vault", "json": "{\"recent\":[\"x\"]}"}}
{"cmd": "init_vault", "args": {"vaultPath": "$vault"}}
{"cmd": "set_file_metadata", "args": {"filePath": "$vault/notes/n.md", "description": "d"}}
{"cmd": "local_html_set_settings", "args": {"settings": {"flat_layout": true}}}
{"cmd": "publish_save_manifest", "args": {"manifest": {"schema_version": 1, "stable_id": "s", "user_id": "u", "slug": "n", "kind": "note", "publications": [], "tags": []}}}
{"cmd": "write_file", "args": {"filePath": "$vault/notes/n.md", "text": "# Note, edited"}}
{"cmd": "read_file", "args": {"filePath": "$vault/notes/n.md"}}
{"cmd": "local_html_get_settings"}
{"cmd": "get_startup_error"}
REQ
expect 1 "{\"err\":\"$linked\",\"code\":\"other\"}" "reading the settings"
expect 2 "{\"err\":\"$linked\",\"code\":\"other\"}" "writing the settings"
expect 3 "{\"err\":\"$linked\",\"code\":\"other\"}" "making the vault"
[[ "$(line 4)" == *"$linked"* ]] || fail "metadata: $(line 4)"
[[ "$(line 5)" == *"$linked"* ]] || fail "publisher settings: $(line 5)"
[[ "$(line 6)" == *'"err"'* ]] || fail "a manifest was saved through the link: $(line 6)"
expect 7 '{"ok":true}' "the note's write"
expect 8 '{"ok":"# Note, edited"}' "the note's read"
[ "$(line 9 | jq -r '.ok.destination_path')" != "$home/site" ] ||
  fail "the publisher's settings were read through the link"
[[ "$err" == *"The vault's own folder is not used: $linked"* ]] || fail "start-up said: $err"
expect 10 "{\"ok\":\"The vault's own folder is not used: $linked\"}" "the start-up error the page shows"
[ "$(snapshot "$other")" = "$before" ] || fail "the folder the link leads to changed"
rm "$vault/.quillory"

# --- an own folder that is a file ---
printf 'not a folder' >"$vault/.quillory"
run <<REQ
{"cmd": "read_vault_settings", "args": {"vaultPath": "$vault"}}
{"cmd": "write_vault_settings", "args": {"vaultPath": "$vault", "json": "{}"}}
REQ
for n in 1 2; do
  expect "$n" "{\"err\":\"$vault/.quillory is not a folder: the vault's own folder is left as it is\",\"code\":\"other\"}" \
    "an own folder that is a file ($n)"
done
[ "$(cat "$vault/.quillory")" = "not a folder" ] || fail "the file in the way changed"
rm "$vault/.quillory"

# --- parts of a real own folder that lead elsewhere ---
mkdir "$vault/.quillory"
ln -s "$other/settings.json" "$vault/.quillory/settings.json"
ln -s "$other/metadata.db" "$vault/.quillory/metadata.db"
ln -s "$other/published" "$vault/.quillory/published"
mkdir "$vault/.quillory/plugins"
ln -s "$other/plugins/quillory-local-html-publisher" \
  "$vault/.quillory/plugins/quillory-local-html-publisher"
run <<REQ
{"cmd": "read_vault_settings", "args": {"vaultPath": "$vault"}}
{"cmd": "write_vault_settings", "args": {"vaultPath": "$vault", "json": "{}"}}
{"cmd": "set_file_metadata", "args": {"filePath": "$vault/notes/n.md", "description": "d"}}
{"cmd": "local_html_set_settings", "args": {"settings": {"flat_layout": true}}}
{"cmd": "publish_save_manifest", "args": {"manifest": {"schema_version": 1, "stable_id": "s", "user_id": "u", "slug": "n", "kind": "note", "publications": [], "tags": []}}}
REQ
expect 1 "{\"err\":\"$(part_linked settings.json)\",\"code\":\"other\"}" "reading linked settings"
expect 2 "{\"err\":\"$(part_linked settings.json)\",\"code\":\"other\"}" "writing linked settings"
[[ "$(line 3)" == *"$(part_linked metadata.db)"* ]] || fail "linked metadata: $(line 3)"
[[ "$(line 4)" == *"$(part_linked plugins/quillory-local-html-publisher)"* ]] ||
  fail "linked publisher settings: $(line 4)"
[[ "$(line 5)" == *'"err"'* ]] || fail "a manifest went through a linked folder: $(line 5)"
[[ "$err" == *"The vault's own folder is not used: $(part_linked settings.json)"* ]] ||
  fail "start-up said: $err"
[ "$(snapshot "$other")" = "$before" ] || fail "a linked part's target changed"
rm -r "$vault/.quillory"

# --- a database vault: its database, pictures and backups, and the whole own folder ---
out="$(ipc <<REQ
{"cmd": "migrate_fs_to_db", "args": {"force": false}}
{"cmd": "write_vault_settings", "args": {"vaultPath": "$vault", "json": "{\"storageBackend\":\"libsql\",\"encryptionEnabled\":false}"}}
REQ
)"
[ "$(line 1 | cut -c1-6)" = '{"ok":' ] && [ "$(line 2)" = '{"ok":null}' ] || fail "the move into the database: $out"
cp "$vault/.quillory/quillory.db" "$other/quillory.db"
before="$(snapshot "$other")"

# A pictures' store that leads elsewhere keeps the database closed.
rm -r "$vault/.quillory/blobs"
ln -s "$other/blobs" "$vault/.quillory/blobs"
run <<REQ
{"cmd": "get_startup_error"}
{"cmd": "get_storage_info"}
REQ
[[ "$(line 1)" == *"blobs dir: $(part_linked blobs)"* ]] || fail "a linked blobs folder: $(line 1)"
[ "$(line 2 | jq -r .ok.name)" = "filesystem" ] || fail "the database opened: $(line 2)"
rm "$vault/.quillory/blobs"

# So does one of its backups folder, which an unlock would write into.
rm -rf "$vault/.quillory/backups"
ln -s "$other/published" "$vault/.quillory/backups"
run <<REQ
{"cmd": "reset_to_filesystem"}
REQ
expect 1 "{\"err\":\"$vault/.quillory/backups is a symbolic link: the vault's own folder is never used through a link\",\"code\":\"other\"}" \
  "setting the database aside into a linked backups folder"
rm "$vault/.quillory/backups"

# A database file that is a link is never opened: the folder serves, and says why.
mv "$vault/.quillory/quillory.db" "$home/own.db"
ln -s "$other/quillory.db" "$vault/.quillory/quillory.db"
run <<REQ
{"cmd": "get_startup_error"}
{"cmd": "check_db_passphrase", "args": {"passphrase": "x"}}
{"cmd": "write_file", "args": {"filePath": "$vault/notes/n.md", "text": "# Note, in the folder"}}
REQ
db_linked="$(part_linked quillory.db)"
expect 1 "{\"ok\":\"$db_linked\"}" "the start-up error"
expect 2 "{\"err\":\"$db_linked\",\"code\":\"other\"}" "checking a passphrase"
expect 3 '{"ok":true}' "a write to the folder in its place"
[[ "$err" == *"libSQL init failed, reverting to filesystem: $db_linked"* ]] || fail "start-up said: $err"
rm "$vault/.quillory/quillory.db"
mv "$home/own.db" "$vault/.quillory/quillory.db"

# The same for its write-ahead log.
ln -s "$other/settings.json" "$vault/.quillory/quillory.db-wal"
run <<<'{"cmd": "get_startup_error"}'
expect 1 "{\"ok\":\"$(part_linked quillory.db-wal)\"}" "a linked write-ahead log"
rm "$vault/.quillory/quillory.db-wal"

# The whole own folder moved to the other program's place and linked back.
mv "$vault/.quillory" "$home/.config/dbvault"
ln -s "$home/.config/dbvault" "$vault/.quillory"
moved="$(snapshot "$home/.config/dbvault")"
run <<REQ
{"cmd": "get_storage_info"}
{"cmd": "check_db_passphrase", "args": {"passphrase": "x"}}
{"cmd": "read_vault_settings", "args": {"vaultPath": "$vault"}}
{"cmd": "migrate_fs_to_db", "args": {"force": false}}
{"cmd": "reset_to_filesystem"}
REQ
[ "$(line 1 | jq -r .ok.name)" = "filesystem" ] || fail "the linked database vault was opened: $(line 1)"
expect 2 "{\"err\":\"$linked\",\"code\":\"other\"}" "checking a passphrase through a linked own folder"
expect 3 "{\"err\":\"$linked\",\"code\":\"other\"}" "reading settings through a linked own folder"
[[ "$(line 4)" == *"$linked"* ]] || fail "a move into a database through the link: $(line 4)"
[[ "$(line 5)" == *'"err"'* ]] || fail "a reset through the link: $(line 5)"
[ "$(snapshot "$home/.config/dbvault")" = "$moved" ] || fail "the linked own folder changed"
[ "$(snapshot "$other")" = "$before" ] || fail "the other program's folder changed"
echo "linked_own_folder.sh: ok"
