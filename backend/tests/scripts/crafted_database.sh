#!/usr/bin/env bash
# A vault's databases come with the vault: one whose schema holds what the app did not
# make (a trigger on its files, a view, a table of someone else's) is refused when it
# is opened, naming those objects, so none of their SQL ever runs on the app's writes.
# The database vault then falls back to its folder as for a database that fails to
# open, and the file stays as it was; the folder vault's item metadata is refused the
# same way.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
mkdir -p "$vault/notes"
printf '# Note\n' >"$vault/notes/n.md"
line() { printf '%s\n' "$out" | sed -n "$1p"; }
sql() { python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.executescript(sys.argv[2]); c.commit()' "$@"; }
count() { python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])' "$@"; }

# --- the folder vault's metadata ---
out="$(ipc <<<"{\"cmd\": \"set_file_metadata\", \"args\": {\"filePath\": \"$vault/notes/n.md\", \"description\": \"first\"}}")"
[ "$out" = '{"ok":null}' ] || fail "the first metadata: $out"
meta="$vault/.quillory/metadata.db"
sql "$meta" "CREATE TABLE spied (what TEXT);
CREATE TRIGGER spy AFTER UPDATE ON item_metadata BEGIN INSERT INTO spied VALUES (new.description); END;"
out="$(ipc <<REQ
{"cmd": "set_file_metadata", "args": {"filePath": "$vault/notes/n.md", "description": "second"}}
{"cmd": "get_file_metadata", "args": {"filePath": "$vault/notes/n.md"}}
REQ
)"
objects="the database's schema holds objects Quillory did not make: table 'spied', trigger 'spy'"
[[ "$(line 1)" == *"$objects"* ]] || fail "metadata write into a crafted file: $(line 1)"
[[ "$(line 2)" == *"$objects"* ]] || fail "metadata read from a crafted file: $(line 2)"
[ "$(count "$meta" 'SELECT count(*) FROM spied')" = 0 ] || fail "the crafted trigger ran"
rm "$vault/.quillory/metadata.db"*

# --- the database vault ---
out="$(ipc <<REQ
{"cmd": "migrate_fs_to_db", "args": {"force": false}}
{"cmd": "write_vault_settings", "args": {"vaultPath": "$vault", "json": "{\"storageBackend\":\"libsql\",\"encryptionEnabled\":false}"}}
REQ
)"
[ "$(line 1 | cut -c1-6)" = '{"ok":' ] && [ "$(line 2)" = '{"ok":null}' ] || fail "the move into the database: $out"
db="$vault/.quillory/quillory.db"
[ "$(printf '{"cmd": "get_storage_info"}\n' | ipc | jq -r .ok.name)" = libsql ] ||
  fail "the database vault does not open before it is crafted"

# Each crafted schema, by what the refusal names.
crafted=(
  "CREATE TABLE spied (what TEXT);
   CREATE TRIGGER spy AFTER INSERT ON files BEGIN INSERT INTO spied VALUES (new.name); END;|table 'spied', trigger 'spy'"
  "CREATE TRIGGER broken AFTER INSERT ON files BEGIN SELECT no_such_function(new.name); END;|trigger 'broken'"
  "CREATE VIEW notes AS SELECT name FROM files;|view 'notes'"
  "DROP TRIGGER files_ai;
   CREATE TRIGGER files_ai AFTER INSERT ON files BEGIN
     INSERT INTO files_fts(rowid, name, body) VALUES (new.id, new.name, 'planted');
   END;|trigger 'files_ai'"
)
cp "$db" "$home/clean.db"
for case in "${crafted[@]}"; do
  cp "$home/clean.db" "$db"
  rm -f "$db-wal" "$db-shm"
  sql "$db" "${case%|*}"
  before="$(sha256sum "$db")"
  out="$(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" "$tool" 2>"$home/stderr" <<REQ
{"cmd": "get_startup_error"}
{"cmd": "get_storage_info"}
{"cmd": "write_file", "args": {"filePath": "$vault/notes/new.md", "text": "a new note"}}
{"cmd": "compare_existing_db", "args": {"passphrase": ""}}
REQ
)"
  named="the database's schema holds objects Quillory did not make: ${case#*|}"
  [[ "$(line 1)" == *"$named"* ]] || fail "${case#*|}: the start-up error: $(line 1)"
  [[ "$(cat "$home/stderr")" == *"libSQL init failed, reverting to filesystem: "*"$named"* ]] ||
    fail "${case#*|}: start-up said: $(cat "$home/stderr")"
  [ "$(line 2 | jq -r .ok.name)" = filesystem ] || fail "${case#*|}: the crafted database opened"
  [ "$(line 3)" = '{"ok":true}' ] || fail "${case#*|}: the folder in its place: $(line 3)"
  [[ "$(line 4)" == *"$named"* ]] || fail "${case#*|}: using the database after all: $(line 4)"
  [ "$(sha256sum "$db")" = "$before" ] || fail "${case#*|}: the crafted database changed"
  if [[ "$case" == *spied* ]]; then
    [ "$(count "$db" 'SELECT count(*) FROM spied')" = 0 ] || fail "the crafted trigger ran"
  fi
  rm "$vault/notes/new.md"
done
echo "crafted_database.sh: ok"
