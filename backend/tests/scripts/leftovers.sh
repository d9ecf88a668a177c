#!/usr/bin/env bash
# Opening a vault clears what killed writes and migrations left behind, by our own
# name patterns and only when untouched for an hour; a user's look-alike files and
# fresh leftovers stay.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
hidden="$vault/.quillory"
mkdir -p "$vault/notes" "$hidden/backups"
old=(
  "$vault/notes/.plan.md.tmp-0123456789abcdef"
  "$hidden/.settings.json.tmp-89abcdef01234567"
  "$hidden/quillory.db.migrating"
  "$hidden/quillory.db.migrating-wal"
  "$hidden/metadata.db.bak.1797328800.part"
  "$hidden/backups/quillory-20261201.db.part"
)
kept=(
  "$vault/notes/plan.md"
  "$vault/notes/.plan.md.tmp-user-notes"
  "$hidden/backups/quillory-20261201.db"
)
for f in "${old[@]}" "${kept[@]}"; do printf 'x' >"$f"; touch -d '2 hours ago' "$f"; done
fresh="$vault/notes/.other.md.tmp-fedcba9876543210"
printf 'x' >"$fresh"

out="$(printf '%s\n' '{"cmd": "get_startup_error"}' | ipc)"
[ "$out" = '{"ok":null}' ] || fail "start-up: $out"
for f in "${old[@]}"; do [ ! -e "$f" ] || fail "left behind: $f"; done
for f in "${kept[@]}" "$fresh"; do [ -e "$f" ] || fail "removed: $f"; done

# A vault opened by init_vault is cleared the same way.
other="$home/other"
mkdir -p "$other/a"
printf 'x' >"$other/a/.n.md.tmp-0123456789abcdef"
touch -d '2 hours ago' "$other/a/.n.md.tmp-0123456789abcdef"
out="$(printf '%s\n' '{"cmd": "init_vault", "args": {"vaultPath": "'"$other"'"}}' | ipc)"
[ "$out" = '{"ok":null}' ] || fail "init_vault: $out"
[ ! -e "$other/a/.n.md.tmp-0123456789abcdef" ] || fail "init_vault left the leftover"
echo "leftovers.sh: ok"
