#!/usr/bin/env bash
# Starting removes only what a killed run of ours recorded in its journal (the kill
# scripts show those go) and, in the vault's own folder, what killed migrations and
# backups left there under our own names once untouched for an hour. A user's folder
# named like an import's staging folder, with a note in it, and files named like
# temporary siblings stay at any age, over any number of starts, in the vault the tool
# opens and in one init_vault opens.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
hidden="$vault/.quillory"
other="$home/other"
mkdir -p "$vault/notes" "$hidden/backups" "$other/a"
own=(
  "$hidden/quillory.db.migrating"
  "$hidden/quillory.db.migrating-wal"
  "$hidden/metadata.db.bak.1797328800.part"
  "$hidden/backups/quillory-20261201.db.part"
)
kept=(
  "$vault/notes/plan.md"
  "$vault/notes/.plan.md.tmp-0123456789abcdef"
  "$vault/.quillory-import-0123456789abcdef/mine.md"
  "$vault/notes/.quillory-import-fedcba9876543210/deep/n.md"
  "$hidden/backups/quillory-20261201.db"
  "$other/a/.n.md.tmp-0123456789abcdef"
  "$other/.quillory-import-00112233445566ff/theirs.md"
)
for f in "${own[@]}" "${kept[@]}"; do
  mkdir -p "$(dirname "$f")"
  printf 'x' >"$f"
  touch -d '2 hours ago' "$f"
done
fresh="$hidden/quillory.db.migrating-shm"
printf 'x' >"$fresh"

for start in 1 2; do
  out="$(printf '%s\n' '{"cmd": "get_startup_error"}' | ipc)"
  [ "$out" = '{"ok":null}' ] || fail "start $start: $out"
done
out="$(printf '%s\n' '{"cmd": "init_vault", "args": {"vaultPath": "'"$other"'"}}' | ipc --place="$other")"
[ "$out" = '{"ok":null}' ] || fail "init_vault: $out"
for f in "${own[@]}"; do [ ! -e "$f" ] || fail "left behind: $f"; done
for f in "${kept[@]}" "$fresh"; do [ "$(cat "$f")" = x ] || fail "removed or changed: $f"; done
# Each run's journal goes with it.
[ -z "$(ls -A "$home/.config/Quillory/journal")" ] ||
  fail "journals left behind: $(ls -A "$home/.config/Quillory/journal")"
echo "leftovers.sh: ok"
