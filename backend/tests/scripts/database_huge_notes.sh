#!/usr/bin/env bash
# The text limit (64 MiB) holds in a database vault as in a folder: a note past it
# moves into the database in pieces and stays out of the search index (the log names
# it), is refused as too large to open, is found by its name but not by its text,
# and exports into an archive in pieces, byte for byte. Neither the move nor the
# export takes the tool past twice the limit in memory.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
out_dir="$home/out"
mkdir -p "$vault/notes" "$vault/.quillory" "$out_dir"
settings() { printf '{"storageBackend":"%s"}' "$1" >"$vault/.quillory/settings.json"; }
settings filesystem
printf '# Plan\n\nfeed the quokka\n' >"$vault/notes/plan.md"
# 64 MiB and one more of words, each of which the index would take.
python3 - "$vault/notes/big.md" <<'PY'
import sys
line = b"the quokka keeps a diary of every numbat it meets %08d\n"
with open(sys.argv[1], "wb") as f:
    n = 0
    while f.tell() <= (64 << 20):
        f.write(line % n)
        n += 1
PY
size="$(stat -c %s "$vault/notes/big.md")"
digest="$(sha256sum "$vault/notes/big.md" | cut -d' ' -f1)"
limit_kib=$((2 * 64 * 1024))
line() { printf '%s\n' "$out" | sed -n "$1p"; }
# tool_peak REQUEST...: the answers in $out (events left out), the peak in $peak (KiB).
tool_peak() {
  out="$(printf '%s\n' "$@" | env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" \
    /usr/bin/time -f 'peak %M' -o "$home/peak" "$tool" --place="$out_dir" 2>"$home/log" |
    grep -v '^{"event"')"
  peak="$(sed -n 's/^peak //p' "$home/peak")"
}

tool_peak '{"cmd": "migrate_fs_to_db", "args": {"force": false}}'
[ "$(line 1)" = '{"ok":{"files_imported":2,"dirs_imported":2}}' ] || fail "the move: $(line 1)"
[ "$peak" -lt "$limit_kib" ] || fail "the move peaked at $peak KiB"
grep -q "$vault/notes/big.md: $size bytes, past the text limit" "$home/log" ||
  fail "the move does not name the note past the limit: $(cat "$home/log")"
rm "$vault/notes/big.md" "$vault/notes/plan.md"
settings libsql

too_large="Too large to open here: $vault/notes/big.md holds $size bytes, more than the 64 MiB a file may hold to be read whole"
tool_peak \
  '{"cmd": "get_storage_info"}' \
  "{\"cmd\": \"read_file\", \"args\": {\"filePath\": \"$vault/notes/big.md\"}}" \
  "{\"cmd\": \"find_files\", \"args\": {\"path\": \"$vault\", \"name\": \"quokka\", \"withTexts\": false}}" \
  "{\"cmd\": \"find_files\", \"args\": {\"path\": \"$vault\", \"name\": \"big\", \"withTexts\": false}}" \
  "{\"cmd\": \"export_path_to_zip\", \"args\": {\"srcPath\": \"$vault/notes\", \"destZipPath\": \"$out_dir/notes.zip\"}}" \
  "{\"cmd\": \"read_file\", \"args\": {\"filePath\": \"$vault/notes/plan.md\"}}"
[ "$(line 1 | jq -r .ok.name)" = libsql ] || fail "not a database vault: $(line 1)"
[ "$(line 2)" = "{\"err\":\"$too_large\",\"code\":\"too_large\"}" ] || fail "reading the big note: $(line 2)"
[ "$(line 3 | jq -r '[.ok.files[].file_name] | join(" ")')" = plan.md ] ||
  fail "a search by the big note's text: $(line 3)"
[ "$(line 4 | jq -r '[.ok.files[].file_name] | join(" ")')" = big.md ] ||
  fail "a search by the big note's name: $(line 4)"
[ "$(line 5 | jq -r .ok.filesExported)" = 2 ] || fail "the export: $(line 5)"
[ "$(line 6)" = '{"ok":"# Plan\n\nfeed the quokka\n"}' ] || fail "the note beside it: $(line 6)"
[ "$peak" -lt "$limit_kib" ] || fail "reading, searching and exporting peaked at $peak KiB"
python3 - "$out_dir/notes.zip" "$digest" <<'PY' || fail "the archive does not hold the big note whole"
import hashlib, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    h = hashlib.sha256()
    with z.open("notes/big.md") as f:
        while piece := f.read(1 << 20):
            h.update(piece)
    assert h.hexdigest() == sys.argv[2], h.hexdigest()
PY
echo "database_huge_notes.sh: ok"
