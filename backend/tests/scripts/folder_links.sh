#!/usr/bin/env bash
# A folder vault with symbolic links in every awkward place: two folders linking to
# each other, a link to a parent folder, links out of the vault and a link into the
# vault's own folder. Search, listing, ZIP export and migration answer in bounded
# time, skip the links they must not follow, and never reach the vault's own
# databases or settings: a link into that folder counts as one out of the vault.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
mkdir -p "$vault/a" "$vault/b" "$home/outside" "$home/out" "$vault/.quillory"
printf 'shared term\n' >"$vault/a/inside.md"
printf 'shared term\n' >"$vault/b/other.md"
printf 'shared term\n' >"$home/outside/secret.md"
printf '{"storageBackend": "filesystem"}' >"$vault/.quillory/settings.json"
ln -s "$vault/b" "$vault/a/to-b"
ln -s "$vault/a" "$vault/b/to-a"
ln -s .. "$vault/a/up"
ln -s "$home/outside" "$vault/out"
ln -s "$home/outside/secret.md" "$vault/a/secret.md"
ln -s "$vault/b/other.md" "$vault/a/note-link.md"
ln -s "$vault/.quillory/settings.json" "$vault/b/settings.json"

# Each run gets a time limit: a walk that follows the links never ends.
run() {
  timeout "$(stretch "$SCRIPT_WAIT_S")" env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" "$tool" \
    --place="$home/out" 2>/dev/null || true
}
out="$(run <<REQ
{"cmd": "set_file_metadata", "args": {"filePath": "$vault/a/inside.md", "description": "metadata row"}}
{"cmd": "find_files", "args": {"path": "$vault", "name": "shared"}}
{"cmd": "find_files", "args": {"path": "$vault", "name": "metadata"}}
{"cmd": "find_files", "args": {"path": "$vault", "name": "storageBackend"}}
{"cmd": "read_directory", "args": {"dir": "$vault/a"}}
{"cmd": "export_path_to_zip", "args": {"srcPath": "$vault", "destZipPath": "$home/out/vault.zip"}}
REQ
)"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 6 ] || fail "not every request was answered: $out"
line() { printf '%s\n' "$out" | sed -n "$1p"; }
[ "$(line 1)" = '{"ok":null}' ] || fail "set_file_metadata: $(line 1)"
hits="$(line 2 | jq -r '.ok.files[].file_path' | sort | tr '\n' ' ')"
[ "$hits" = "$vault/a/inside.md $vault/a/note-link.md $vault/b/other.md " ] ||
  fail "search answered: $hits"
[ "$(line 3)" = '{"ok":{"number_of_files":0,"files":[]}}' ] || fail "search for metadata: $(line 3)"
[ "$(line 4)" = '{"ok":{"number_of_files":0,"files":[]}}' ] || fail "search for settings: $(line 4)"
# Linked folders are listed as links, neither file nor folder; links out are left out.
listed="$(line 5 | jq -r '.ok.files[] | "\(.file_name):\(.is_dir):\(.is_file)"' | sort | tr '\n' ' ')"
[ "$listed" = "inside.md:false:true note-link.md:false:true to-b:false:false up:false:false " ] ||
  fail "listing: $listed"
line 6 | jq -e '.ok.filesExported == 3 and .ok.dirsExported == 3' >/dev/null ||
  fail "export: $(line 6)"
names="$(python3 -c 'import sys, zipfile; print(" ".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$home/out/vault.zip")"
[ "$names" = "Quillory/ Quillory/a/ Quillory/a/inside.md Quillory/a/note-link.md Quillory/b/ Quillory/b/other.md" ] ||
  fail "archive holds: $names"
# Migrating the vault into its database walks the same links without following them.
out="$(run <<REQ
{"cmd": "migrate_fs_to_db", "args": {"force": false}}
REQ
)"
[ "$out" = '{"ok":{"files_imported":2,"dirs_imported":3}}' ] || fail "migration: $out"
echo "folder_links.sh: ok"
