#!/usr/bin/env bash
# A file past the text limit (64 MiB) is never read whole: opening or reading it is
# refused at once as too large, a search skips it, and a note beside it opens and
# saves as ever; an archive export streams such a file in pieces, telling its
# progress, and stops when the user cancels it, leaving no archive behind. A folder
# past the export's bound fails before anything is read. The tool's memory stays far
# below the size of the files.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
out_dir="$home/out"
mkdir -p "$vault/notes" "$vault/media" "$out_dir"
printf '# Plan\n\nfirst step\n' >"$vault/notes/plan.md"
truncate -s 2G "$vault/notes/big.md"
head -c 1000 /dev/urandom >"$vault/media/head.bin"
truncate -s 80M "$vault/media/head.bin"
places=("$out_dir")
line() { printf '%s\n' "$out" | sed -n "$1p"; }

too_large="Too large to open here: $vault/notes/big.md holds 2147483648 bytes, more than the 64 MiB a file may hold to be read whole"
requests="$home/requests"
cat >"$requests" <<REQ
{"cmd": "read_file", "args": {"filePath": "$vault/notes/big.md"}}
{"cmd": "read_file_bytes", "args": {"filePath": "$vault/notes/big.md"}}
{"cmd": "read_file", "args": {"filePath": "$vault/notes/plan.md"}}
{"cmd": "write_file", "args": {"filePath": "$vault/notes/plan.md", "text": "# Plan\n\nsecond step\n"}}
{"cmd": "find_files", "args": {"path": "$vault", "name": "step", "withTexts": false}}
{"cmd": "export_path_to_zip", "args": {"srcPath": "$vault/notes", "destZipPath": "$out_dir/notes.zip"}}
{"cmd": "export_path_to_zip", "args": {"srcPath": "$vault/media", "destZipPath": "$out_dir/media.zip"}}
{"cmd": "read_file", "args": {"filePath": "$vault/notes/plan.md"}}
REQ
out="$(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" /usr/bin/time -f 'peak %M' -o "$home/peak" \
  "$tool" "${places[@]/#/--place=}" <"$requests" 2>/dev/null | grep -v '^{"event"')"
[ "$(line 1)" = "{\"err\":\"$too_large\",\"code\":\"too_large\"}" ] || fail "reading the huge note: $(line 1)"
[ "$(line 2)" = "{\"err\":\"$too_large\",\"code\":\"too_large\"}" ] || fail "reading its bytes: $(line 2)"
[ "$(line 3)" = '{"ok":"# Plan\n\nfirst step\n"}' ] || fail "the note beside it: $(line 3)"
[ "$(line 4)" = '{"ok":true}' ] || fail "saving the note beside it: $(line 4)"
[ "$(line 5 | jq -r '[.ok.files[].file_name] | join(" ")')" = "plan.md" ] || fail "the search: $(line 5)"
[ "$(line 6)" = '{"err":{"kind":"tooLarge"},"code":"archive"}' ] || fail "exporting a folder past the bound: $(line 6)"
[ "$(line 7 | jq -r .ok.filesExported)" = 1 ] || fail "exporting the large file: $(line 7)"
[ "$(line 8)" = '{"ok":"# Plan\n\nsecond step\n"}' ] || fail "the note after all that: $(line 8)"
[ ! -e "$out_dir/notes.zip" ] && [ ! -e "$out_dir/notes.zip.part" ] || fail "the refused export left a file"
python3 - "$out_dir/media.zip" "$vault/media/head.bin" <<'PY' || fail "the streamed archive does not hold the file"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    info = z.getinfo("media/head.bin")
    assert info.file_size == 80 * 1024 * 1024, info.file_size
    with z.open(info) as got, open(sys.argv[2], "rb") as want:
        while True:
            a, b = got.read(1 << 20), want.read(1 << 20)
            assert a == b
            if not a:
                break
PY
peak="$(sed -n 's/^peak //p' "$home/peak")"
[ "$peak" -lt $((400 * 1024)) ] || fail "the tool's memory peaked at $peak KiB"

# The user's cancel, once the export of a file of 400 MB has told its first progress:
# it stops, and its archive goes. The tool is driven a line at a time.
mkdir "$vault/video"
truncate -s 400M "$vault/video/long.bin"
python3 - "$tool" "$home" "$vault/video" "$out_dir/video.zip" <<'PY' || fail "the cancelled export"
import json, os, subprocess, sys
tool, home, src, dest = sys.argv[1:]
env = {k: v for k, v in os.environ.items() if k not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME")}
env["HOME"] = home
p = subprocess.Popen([tool, f"--place={os.path.dirname(dest)}"], stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
p.stdin.write(json.dumps({"cmd": "export_path_to_zip", "args": {"srcPath": src, "destZipPath": dest}}) + "\n")
p.stdin.flush()
progress = []
while True:
    line = json.loads(p.stdout.readline())
    if line.get("event") == "export-zip:progress":
        progress.append(line["payload"])
        if len(progress) == 1:
            p.stdin.write(json.dumps({"emit": "export-zip:cancel", "payload": None}) + "\n")
            p.stdin.flush()
        continue
    break
p.stdin.close()
p.wait()
assert line == {"err": {"kind": "cancelled"}, "code": "cancelled"}, line
first = progress[0]
assert first["total"] == 2 * 400 * 1024 * 1024 and first["currentFile"] == "video/long.bin", first
assert not os.path.exists(dest) and not os.path.exists(dest + ".part"), os.listdir(os.path.dirname(dest))
PY
echo "huge_files.sh: ok"
