#!/usr/bin/env bash
# The ZIP commands never cost the vault its data, through the headless command tool:
# an export refuses destinations among the vault's own files (settings, metadata,
# the database of a database vault, reached directly or through a link), inside
# the folder it exports, onto any file of the vault (a note, the plain copy a
# database vault leaves in its folder), onto a folder (the vault's own among them,
# leaving no ".part" beside it), into the application's own folders (the global
# settings with their plug-in approvals) and onto an existing file elsewhere, which
# only the save dialog's question may have replaced; so the vault still opens whole
# after a restart, and every refused destination is as it was; an import
# whose writes fail (here: a file-size limit) stops at the first failure with the
# system's text and removes the folder it made, instead of answering success with
# the rest listed as skipped; in a database vault nothing of it stays.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
hidden="$vault/.quillory"
mkdir -p "$vault/notes/sub" "$home/out"
printf 'alpha' >"$vault/notes/a.md"
printf 'beta' >"$vault/notes/sub/b.md"
ln -s "$hidden" "$home/out/hidden-link"
answer() { printf '%s\n' "$2" | grep -E '^\{"(ok|err)":' | sed -n "$1p"; }
export_to() {  # export_to SRC DEST: the request
  printf '{"cmd": "export_path_to_zip", "args": {"srcPath": "%s", "destZipPath": "%s"}}\n' "$1" "$2"
}
# Every answer must be a refusal of the destination that names it.
expect_refused() {  # expect_refused LABEL OUTPUT DEST...
  local label="$1" out="$2" n=0
  shift 2
  for dest in "$@"; do
    n=$((n + 1))
    local got
    got="$(answer "$n" "$out")"
    [ "$(jq -r .err.kind <<<"$got")" = destInvalid ] || fail "$label: $dest: $got"
    jq -r .err.reason <<<"$got" | grep -qF "$dest" || fail "$label: the reason does not name $dest: $got"
  done
}
# The notes and settings byte for byte; the databases, which opening them may touch,
# must still be databases (an archive would begin "PK").
digests() {
  (cd "$vault" && find . -type f ! -name '*.db' ! -name '*-shm' ! -name '*-wal' -print0 |
    sort -z | xargs -0 sha256sum)
  for db in "$hidden"/*.db; do head -c 15 "$db"; echo; done
}

# --- folder vault ---
printf '{"cmd": "get_startup_error"}\n' | ipc >/dev/null
printf '{"lastOpenedVault": "%s", "approvedPlugins": []}' "$vault" >"$home/.config/Quillory/settings.json"
printf 'not an archive' >"$home/out/old.zip"
printf 'top' >"$vault/top.md"
outside_digests() { sha256sum "$home/.config/Quillory/settings.json" "$home/out/old.zip"; }
before="$(digests)"
before_outside="$(outside_digests)"
dests=("$hidden/settings.json" "$hidden/metadata.db" "$hidden/metadata.db-wal"
  "$home/out/hidden-link/settings.json" "$vault/notes/a.md" "$vault/notes/sub/new.zip"
  "$vault/top.md" "$vault" "$vault/notes" "$home/.config/Quillory/settings.json"
  "$home/.config/Quillory/new.zip" "$home/out/old.zip")
out="$(for d in "${dests[@]}"; do export_to "$vault/notes" "$d"; done | ipc)"
expect_refused folder "$out" "${dests[@]}"
[ "$(digests)" = "$before" ] || fail "folder: a refused export changed the vault"
[ "$(outside_digests)" = "$before_outside" ] || fail "folder: a refused export changed a file elsewhere"
leftovers="$(find "$home" -name '*.part')"
[ -z "$leftovers" ] || fail "refused exports left: $leftovers"
[ ! -e "$home/.config/Quillory/new.zip" ] || fail "an archive went into the application's own folder"
# A file outside the vault is no source: the answer says so rather than "not found".
printf 'secret' >"$home/secret.md"
got="$(export_to "$home/secret.md" "$home/out/secret.zip" | ipc --place="$home/out/secret.zip")"
[ "$got" = '{"err":{"kind":"io","reason":"Invalid path '"'$home/secret.md'"': outside the vault"},"code":"io"}' ] ||
  fail "a source outside the vault: $got"
out="$(export_to "$vault/notes/sub" "$vault/notes/sub.zip" | ipc)"
[ "$(answer 1 "$out" | jq -r .ok.filesExported)" = 1 ] || fail "export beside the folder: $out"

# --- database vault: the database, its journal and the settings are refused; the
# vault opens whole after a restart ---
out="$(ipc <<REQ
{"cmd": "migrate_fs_to_db", "args": {"force": false}}
{"cmd": "write_vault_settings", "args": {"vaultPath": "$vault", "json": "{\"storageBackend\":\"libsql\"}"}}
REQ
)"
answer 1 "$out" | grep -q '"ok"' || fail "migration: $out"
dests=("$hidden/quillory.db" "$hidden/quillory.db-wal" "$hidden/quillory.db-shm"
  "$hidden/settings.json" "$home/out/hidden-link/quillory.db" "$vault/notes/a.md" "$vault")
before="$(digests)"
out="$( { printf '{"cmd": "get_storage_info"}\n'; for d in "${dests[@]}"; do export_to "$vault/notes" "$d"; done; } | ipc)"
[ "$(answer 1 "$out" | jq -r .ok.name)" = libsql ] || fail "not a database vault: $(answer 1 "$out")"
out="$(printf '%s\n' "$out" | sed 1d)"
expect_refused database "$out" "${dests[@]}"
[ "$(digests)" = "$before" ] || fail "database: a refused export changed the vault's folder"
[ -z "$(find "$home" -name '*.part')" ] || fail "database: refused exports left a .part file"
out="$(printf '{"cmd": "read_file", "args": {"filePath": "%s"}}\n' "$vault/notes/sub/b.md" | ipc)"
[ "$out" = '{"ok":"beta"}' ] || fail "database vault after the refused exports: $out"

# --- import: the first failed write ends it and takes the new folder away ---
python3 - "$home/in.zip" <<'PY'
import random, sys, zipfile
random.seed(7)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("first.md", "small")
    # Past the limit below, and too varied for the archive's ratio check.
    z.writestr("big.bin", bytes(random.getrandbits(8) for _ in range(200_000)))
    for i in range(5):
        z.writestr(f"later{i}.md", "small")
PY
places=("$home/in.zip")
import='{"cmd": "import_zip_to_vault", "args": {"zipPath": "'"$home/in.zip"'", "targetAbsPath": "'"$vault/Imported"'"}}'
list_root='{"cmd": "read_directory", "args": {"dir": "'"$vault"'"}}'
# The database vault's import is one transaction: the failed write takes all of it
# back, the folder and the note written before it too. Files may grow to 128 KiB
# (the database's log among them); a write past that fails with EFBIG, not a signal.
out="$( (trap '' XFSZ; ulimit -f 128; printf '%s\n%s\n' "$import" "$list_root" | ipc) )"
got="$(answer 1 "$out")"
[ "$(jq -r .err.kind <<<"$got")" = io ] || fail "database import past the limit: $got"
[ "$(answer 2 "$out" | jq -c '[.ok.files[].file_name] | sort')" = '["notes","top.md"]' ] ||
  fail "the failed database import left something: $(answer 2 "$out")"
out="$(printf '%s\n' "$list_root" | ipc)"
[ "$(answer 1 "$out" | jq -c '[.ok.files[].file_name] | sort')" = '["notes","top.md"]' ] ||
  fail "after a restart the failed database import shows: $out"

printf '{}' >"$hidden/settings.json"  # back to the folder vault
out="$( (trap '' XFSZ; ulimit -f 128; printf '%s\n' "$import" | ipc) )"
got="$(answer 1 "$out")"
[ "$(jq -r .err.kind <<<"$got")" = io ] || fail "import past the limit: $got"
jq -r .err.reason <<<"$got" | grep -qF "big.bin: IO error: File too large (os error 27)" ||
  fail "import past the limit: the reason: $got"
[ ! -e "$vault/Imported" ] || fail "the failed import left its folder: $(ls -A "$vault/Imported")"
out="$(printf '%s\n' "$import" | ipc)"
[ "$(answer 1 "$out" | jq -r '.ok.filesImported, (.ok.skipped | length)' | tr '\n' ' ')" = "7 0 " ] ||
  fail "the same import without a limit: $out"
echo "zip_vault_safety.sh: ok"
