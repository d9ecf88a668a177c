#!/usr/bin/env bash
# Drives the ZIP commands through the headless command tool on a fresh home folder:
# export a folder and import it back byte for byte, cancel a running import, refuse
# a hostile archive, install, list, read and uninstall a plug-in, and find the ZIP
# commands refused outside the vault and while it is locked; archives whose entries
# overlap or meet on one file are refused.
source "$(dirname "$0")/ipc_tool.bash"
# The answer lines ({"ok":..} or {"err":..}) of a run, without the events.
answers() { printf '%s\n' "$1" | grep -E '^\{"(ok|err)":' || true; }
expect_answer() {  # expect_answer N TEXT OUTPUT
  local got
  got="$(answers "$3" | sed -n "$1p")"
  [ "$got" = "$2" ] || fail "answer $1: expected $2, got $got"
}
# Writes a ZIP archive: make_zip PATH NAME=TEXT... (a NAME ending in "/" is a folder).
make_zip() {
  python3 - "$@" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for item in sys.argv[2:]:
        name, _, text = item.partition("=")
        z.writestr(zipfile.ZipInfo(name), text)
PY
}

vault="$home/Documents/Quillory"
mkdir -p "$vault/Notes/Trips/2024" "$home/out"
# The archives come and go in a folder the tool's command line names.
places=("$home/out")
printf '# Home\n\nSee [[Lisbon]].\n' >"$vault/Notes/home.md"
printf '# Lisbon\n\nTiles, trams and \xc3\xa9clairs.\n' >"$vault/Notes/Trips/2024/Lisbon.md"
# A small PNG: signature, header chunk and bytes of every value.
python3 -c '
import sys
sys.stdout.buffer.write(b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + bytes(range(256)) * 8)
' >"$vault/Notes/Trips/photo.png"
printf 'never exported\n' >"$vault/Notes/.hidden.md"

# --- export, then import into a new folder: the same tree and bytes come back ---
zip="$home/out/notes.zip"
out="$(ipc <<REQ
{"cmd": "export_path_to_zip", "args": {"srcPath": "$vault/Notes", "destZipPath": "$zip"}}
{"cmd": "import_zip_to_vault", "args": {"zipPath": "$zip", "targetAbsPath": "$vault/Copy"}}
{"cmd": "import_zip_to_vault", "args": {"zipPath": "$zip", "targetAbsPath": "$vault/Copy"}}
REQ
)"
answers "$out" | sed -n 1p | grep -q '^{"ok":{"destPath":"'"$zip"'","filesExported":3,"dirsExported":3,' ||
  fail "export answer: $(answers "$out" | sed -n 1p)"
[ ! -e "$zip.part" ] || fail "the temporary archive was left behind"
answers "$out" | sed -n 2p |
  grep -q '^{"ok":{"targetPath":"'"$vault/Copy"'","filesImported":3,"dirsImported":3,"skipped":\[\],"cancelled":false,' ||
  fail "import answer: $(answers "$out" | sed -n 2p)"
expect_answer 3 '{"err":{"kind":"targetExists","path":"'"$vault/Copy"'"},"code":"already_exists"}' "$out"
rm "$vault/Notes/.hidden.md"
diff -r "$vault/Notes" "$vault/Copy/Notes" >/dev/null || fail "the imported tree differs from the exported one"
has_line "$out" '{"event":"import-zip:progress","payload":{"current":0,"total":6,"currentFile":""}}' ||
  fail "no first progress event"
has_line "$out" '{"event":"import-zip:progress","payload":{"current":6,"total":6,"currentFile":""}}' ||
  fail "no last progress event"

# --- cancel after the first progress event: the folder goes away again ---
big="$home/out/big.zip"
python3 - "$big" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(20000):
        z.writestr(f"many/n{i:05}.md", f"note {i}\n")
PY
# A long import tells its progress every 50 entries, tens of kilobytes of events, and
# ends with its last event before its answer.
out="$(ipc <<REQ
{"cmd": "import_zip_to_vault", "args": {"zipPath": "$big", "targetAbsPath": "$vault/Whole"}}
REQ
)"
answers "$out" | grep -q '^{"ok":{"targetPath":"'"$vault/Whole"'","filesImported":20000,' ||
  fail "long import answer: $(answers "$out")"
has_line "$out" '{"event":"import-zip:progress","payload":{"current":0,"total":20000,"currentFile":""}}' ||
  fail "no first progress event of the long import"
[ "$(printf '%s\n' "$out" | tail -n 2 | head -n 1)" = \
  '{"event":"import-zip:progress","payload":{"current":20000,"total":20000,"currentFile":""}}' ] ||
  fail "the long import's last line before its answer is not its last progress event"
rm -rf "$vault/Whole"

coproc TOOL { ipc; }
printf '%s\n' '{"cmd": "import_zip_to_vault", "args": {"zipPath": "'"$big"'", "targetAbsPath": "'"$vault/Big"'"}}' >&"${TOOL[1]}"
result=""
cancelled=0
wait_s="$(stretch 60)"
while IFS= read -r -t "$wait_s" line <&"${TOOL[0]}"; do
  case "$line" in
    '{"event":"import-zip:progress"'*)
      if [ "$cancelled" -eq 0 ]; then
        printf '%s\n' '{"emit": "import-zip:cancel", "payload": null}' >&"${TOOL[1]}"
        cancelled=1
      fi
      ;;
    '{"ok":'* | '{"err":'*)
      result="$line"
      break
      ;;
  esac
done
exec {TOOL[1]}>&-
wait "$TOOL_PID" || true
[ "$result" = '{"err":{"kind":"cancelled"},"code":"cancelled"}' ] || fail "cancel answer: $result"
[ ! -e "$vault/Big" ] || fail "the cancelled import left its folder"

# --- a hostile archive is refused before anything is written ---
evil="$home/out/evil.zip"
make_zip "$evil" "a.md=first" "../x=escaped"
out="$(ipc <<REQ
{"cmd": "import_zip_to_vault", "args": {"zipPath": "$evil", "targetAbsPath": "$vault/Evil"}}
REQ
)"
expect_answer 1 '{"err":{"kind":"zipSlip","path":"../x"},"code":"archive"}' "$out"
[ ! -e "$vault/Evil" ] || fail "the refused import created its folder"
[ ! -e "$vault/x" ] || fail "the refused import wrote outside its folder"

# --- entries that quote each other's headers, and names that meet once "\" reads as
# "/", are refused with nothing written ---
quoted="$home/out/quoted.zip"
python3 - "$quoted" <<'PY'
import random, struct, sys, zlib
# Stored entries whose local headers come one after another, then one kernel: each
# entry's data runs from its own header's end to the kernel's end.
random.seed(1)
kernel = bytes(random.randrange(256) for _ in range(64 * 1024))
count, tail, headers = 30, kernel, []
for i in reversed(range(count)):
    name = f"q{i}.bin".encode()
    crc = zlib.crc32(tail)
    h = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, crc, len(tail), len(tail),
                    len(name), 0) + name
    headers.insert(0, (h, name, crc, len(tail)))
    tail = h + tail
central, offset = b"", 0
for h, name, crc, size in headers:
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, crc, size, size,
                           len(name), 0, 0, 0, 0, 0, offset) + name
    offset += len(h)
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(tail), 0)
open(sys.argv[1], "wb").write(tail + central + end)
PY
slashes="$home/out/slashes.zip"
make_zip "$slashes" 'x/y.md=first' 'x\y.md=second'
out="$(ipc <<REQ
{"cmd": "import_zip_to_vault", "args": {"zipPath": "$quoted", "targetAbsPath": "$vault/Quoted"}}
{"cmd": "import_zip_to_vault", "args": {"zipPath": "$slashes", "targetAbsPath": "$vault/Slashes"}}
REQ
)"
expect_answer 1 '{"err":{"kind":"invalidZip","reason":"zip entries overlap: q0.bin holds bytes of q1.bin"},"code":"archive"}' "$out"
expect_answer 2 '{"err":{"kind":"invalidZip","reason":"zip entries x/y.md and x\\y.md would write the same file"},"code":"archive"}' "$out"
[ ! -e "$vault/Quoted" ] && [ ! -e "$vault/Slashes" ] || fail "a refused archive wrote into the vault"

# --- a plug-in: install from a ZIP, list, read a file, uninstall ---
plugin="$home/out/plugin.zip"
make_zip "$plugin" \
  'manifest.json={"id":"word-count","name":"Word Count","version":"1.2.0","minAppVersion":"1.0.0"}' \
  'main.js=export default function activate() {}' \
  'lib/=' 'lib/count.js=export const count = (t) => t.split(" ").length;'
out="$(ipc <<REQ
{"cmd": "install_plugin_from_zip", "args": {"zipPath": "$plugin", "vaultPath": "$vault"}}
{"cmd": "list_plugin_ids", "args": {"vaultPath": "$vault"}}
{"cmd": "read_plugin_file", "args": {"vaultPath": "$vault", "pluginId": "word-count", "fileName": "main.js"}}
{"cmd": "read_plugin_file", "args": {"vaultPath": "$vault", "pluginId": "word-count", "fileName": "../main.js"}}
{"cmd": "uninstall_plugin", "args": {"vaultPath": "$vault", "pluginId": "word-count"}}
{"cmd": "list_plugin_ids", "args": {"vaultPath": "$vault"}}
REQ
)"
installed="$vault/.quillory/plugins/word-count"
expect_answer 1 '{"ok":{"id":"word-count","name":"Word Count","version":"1.2.0","installedPath":"'"$installed"'"}}' "$out"
expect_answer 2 '{"ok":["word-count"]}' "$out"
expect_answer 3 '{"ok":"export default function activate() {}"}' "$out"
expect_answer 4 "{\"err\":\"invalid plugin file name: '../main.js'\",\"code\":\"other\"}" "$out"
expect_answer 5 '{"ok":null}' "$out"
expect_answer 6 '{"ok":[]}' "$out"
[ ! -e "$installed" ] || fail "uninstall left the plug-in folder"
# --- paths outside the vault and the tool's places are neither read nor written ---
mkdir -p "$home/secret"
printf 'not in the vault\n' >"$home/secret/s.md"
cp "$zip" "$home/unnamed.zip"
out="$(ipc <<REQ
{"cmd": "export_path_to_zip", "args": {"srcPath": "$home/secret", "destZipPath": "$home/out/secret.zip"}}
{"cmd": "import_zip_to_vault", "args": {"zipPath": "$zip", "targetAbsPath": "$home/outside"}}
{"cmd": "export_path_to_zip", "args": {"srcPath": "$vault/Notes", "destZipPath": "$home/unnamed-out.zip"}}
{"cmd": "import_zip_to_vault", "args": {"zipPath": "$home/unnamed.zip", "targetAbsPath": "$vault/Unnamed"}}
{"cmd": "install_plugin_from_zip", "args": {"zipPath": "$home/unnamed.zip", "vaultPath": "$vault"}}
REQ
)"
expect_answer 1 '{"err":{"kind":"io","reason":"Invalid path '"'$home/secret'"': outside the vault"},"code":"io"}' "$out"
answers "$out" | sed -n 2p | grep -qF '{"err":{"kind":"io","reason":"mkdir '"$home/outside"': Invalid path' ||
  fail "import outside the vault: $(answers "$out" | sed -n 2p)"
expect_answer 3 '{"err":{"kind":"destInvalid","reason":"destination outside the vault was not chosen in the save dialog: '"$home/unnamed-out.zip"'"},"code":"invalid_path"}' "$out"
expect_answer 4 '{"err":{"kind":"io","reason":"the archive was not chosen in the open dialog: '"$home/unnamed.zip"'"},"code":"not_chosen"}' "$out"
expect_answer 5 '{"err":"the archive was not chosen in the open dialog: '"$home/unnamed.zip"'","code":"not_chosen"}' "$out"
[ ! -e "$home/out/secret.zip" ] && [ ! -e "$home/outside" ] && [ ! -e "$home/unnamed-out.zip" ] &&
  [ ! -e "$vault/Unnamed" ] || fail "a path outside the vault was used"

# --- a locked vault: the ZIP commands refuse in their own form, the plug-in commands
# in theirs ---
# Only a database vault has a lock: the vault moves into its database first.
out="$(ipc <<REQ
{"cmd": "migrate_fs_to_db", "args": {"force": false}}
{"cmd": "write_vault_settings", "args": {"vaultPath": "$vault", "json": "{\"storageBackend\":\"libsql\"}"}}
REQ
)"
answers "$out" | sed -n 1p | grep -q '^{"ok":{"files_imported":' || fail "migration: $out"
out="$(ipc <<REQ
{"cmd": "lock_db"}
{"cmd": "export_path_to_zip", "args": {"srcPath": "$vault/Notes", "destZipPath": "$home/out/locked.zip"}}
{"cmd": "import_zip_to_vault", "args": {"zipPath": "$zip", "targetAbsPath": "$vault/Locked"}}
{"cmd": "list_plugin_ids", "args": {"vaultPath": "$vault"}}
REQ
)"
expect_answer 1 '{"ok":null}' "$out"
expect_answer 2 '{"err":{"kind":"io","reason":"Vault is locked"},"code":"locked"}' "$out"
expect_answer 3 '{"err":{"kind":"io","reason":"Vault is locked"},"code":"locked"}' "$out"
expect_answer 4 '{"err":"Vault is locked","code":"locked"}' "$out"
# Decoding comes first, as for every command.
out="$(ipc <<REQ
{"cmd": "lock_db"}
{"cmd": "export_path_to_zip", "args": {"srcPath": "$vault/Notes"}}
REQ
)"
expect_answer 2 '{"err":"invalid args `destZipPath` for command `export_path_to_zip`: command export_path_to_zip missing required key destZipPath","code":"invalid_args"}' "$out"
[ ! -e "$home/out/locked.zip" ] && [ ! -e "$home/out/locked.zip.part" ] || fail "a locked export wrote"
[ ! -e "$vault/Locked" ] || fail "a locked import wrote"
echo "zip_commands.sh: ok"
