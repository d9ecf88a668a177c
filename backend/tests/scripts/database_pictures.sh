#!/usr/bin/env bash
# Pictures through the move of a folder vault into its database and back, plain and
# encrypted: every picture file goes in at its own vault path with its bytes, so the
# same link shows the same picture once the folder copies are gone; other files stay
# in the folder only; the export to folders writes the pictures out again unchanged.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
originals="$home/originals"
mkdir -p "$vault/.quillory" "$vault/trips" "$originals"

# The pictures a folder vault holds, by their vault paths: pasted ones under
# "_images" and others beside the notes, any type and letter case.
pictures=("_images/2024-05-01/0123456789abcdef.png" "trips/Cat photo.JPG" "trips/map.webp"
  "sketch.svg" "trips/scans/page.bmp" "trips/anim.gif")
python3 - "$originals" "${pictures[@]}" <<'PY'
import os, sys
root = sys.argv[1]
for n, path in enumerate(sys.argv[2:]):
    os.makedirs(os.path.dirname(os.path.join(root, path)) or root, exist_ok=True)
    # Every byte value, so nothing text-shaped survives by luck.
    with open(os.path.join(root, path), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + bytes(range(256)) + bytes([n]) * 100)
PY
put_pictures() { cp -r "$originals/." "$vault/"; }
remove_pictures() { for p in "${pictures[@]}"; do rm "$vault/$p"; done; }
printf '# Trip\n\n![](/_images/2024-05-01/0123456789abcdef.png) ![](Cat%%20photo.JPG)\n' \
  >"$vault/trips/trip.md"
printf 'plain text\n' >"$vault/trips/list.txt"
printf '%%PDF-1.4\n' >"$vault/trips/ticket.pdf"
settings() { # settings BACKEND ENCRYPTED
  printf '{"storageBackend":"%s","encryptionEnabled":%s}' "$1" "$2" >"$vault/.quillory/settings.json"
}

# The requests that read each picture back, and the check of their answers against
# the original files.
read_requests() {
  for p in "${pictures[@]}"; do
    printf '{"cmd":"read_file_bytes","args":{"filePath":"%s/%s"}}\n' "$vault" "$p"
  done
}
check_read() { # check_read ANSWERS
  python3 - "$originals" "$1" "${pictures[@]}" <<'PY' || fail "pictures read back wrong"
import json, sys
root, answers, paths = sys.argv[1], sys.argv[2].splitlines(), sys.argv[3:]
assert len(answers) == len(paths), answers
for path, line in zip(paths, answers):
    got = json.loads(line)
    want = list(open(f"{root}/{path}", "rb").read())
    assert got.get("ok") == want, f"{path}: {line[:120]}"
PY
}
check_export() { # check_export FOLDER
  for p in "${pictures[@]}"; do
    cmp -s "$originals/$p" "$1/$p" || fail "export: $p differs or is missing"
  done
  [ ! -e "$1/trips/list.txt" ] && [ ! -e "$1/trips/ticket.pdf" ] ||
    fail "export wrote a file that never went into the database"
}

migrated='{"ok":{"files_imported":7,"dirs_imported":5}}'
exported='{"ok":{"files_exported":7,"dirs_exported":4}}'

# 1. Plain: migrate, take the folder's pictures away, read them from the database.
put_pictures
settings filesystem false
out="$(ipc <<<'{"cmd":"migrate_fs_to_db","args":{"force":false}}')"
[ "$out" = "$migrated" ] || fail "plain migration: $out"
remove_pictures
settings libsql false
out="$(
  {
    read_requests
    printf '{"cmd":"read_file","args":{"filePath":"%s/trips/list.txt"}}\n' "$vault"
    printf '{"cmd":"read_file_bytes","args":{"filePath":"%s/trips/ticket.pdf"}}\n' "$vault"
    printf '{"cmd":"export_db_to_fs","args":{"targetDir":"%s/plain-out"}}\n' "$home"
  } | ipc --place="$home/plain-out"
)"
check_read "$(head -n "${#pictures[@]}" <<<"$out")"
line() { sed -n "$1p" <<<"$out"; }
[ "$(line 7)" = "{\"err\":\"Not found: $vault/trips/list.txt\",\"code\":\"not_found\"}" ] ||
  fail "a plain-text file went in: $(line 7)"
[ "$(line 8)" = "{\"err\":\"file not found or empty: $vault/trips/ticket.pdf\",\"code\":\"message\"}" ] ||
  fail "a PDF went in: $(line 8)"
[ "$(line 9)" = "$exported" ] ||
  fail "plain export: $(line 9)"
check_export "$home/plain-out"

# 2. Encrypted: the same vault, back in folders, into a passphrase-protected database.
put_pictures
settings filesystem false
out="$(ipc <<<'{"cmd":"migrate_fs_to_db","args":{"passphrase":"open sesame","force":true}}')"
[ "$out" = "$migrated" ] || fail "encrypted migration: $out"
remove_pictures
settings libsql true
# The pictures are in the encrypted file, but not as their plain bytes.
python3 -c 'import sys; sys.exit(bytes(range(256)) in open(sys.argv[1], "rb").read())' \
  "$vault/.quillory/quillory.db" || fail "a picture stands unencrypted in the database"
out="$(
  {
    printf '{"cmd":"read_file_bytes","args":{"filePath":"%s/sketch.svg"}}\n' "$vault"
    printf '{"cmd":"unlock_db","args":{"passphrase":"open sesame"}}\n'
    read_requests
    printf '{"cmd":"export_db_to_fs","args":{"targetDir":"%s/encrypted-out"}}\n' "$home"
  } | ipc --place="$home/encrypted-out"
)"
[ "$(head -n 1 <<<"$out")" = '{"err":"Vault is locked","code":"locked"}' ] || fail "locked read: $(head -n 1 <<<"$out")"
[ "$(sed -n 2p <<<"$out")" = '{"ok":null}' ] || fail "unlock: $(sed -n 2p <<<"$out")"
check_read "$(sed -n "3,$((2 + ${#pictures[@]}))p" <<<"$out")"
[ "$(tail -n 1 <<<"$out")" = "$exported" ] ||
  fail "encrypted export: $(tail -n 1 <<<"$out")"
check_export "$home/encrypted-out"
echo "database_pictures.sh: ok"
