#!/usr/bin/env bash
# The folder vault's metadata file under pressure: eight tool processes started at
# once on a fresh vault each set descriptions, and every acknowledged one is there
# for the next process; none of them set a copy of the new file aside. A metadata
# file that cannot be opened makes the metadata commands fail with the reason while
# the notes stay usable.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"

pids=()
for p in 1 2 3 4 5 6 7 8; do
  {
    for n in 1 2 3; do
      printf '{"cmd": "set_file_metadata", "args": {"filePath": "%s/p%s-%s.md", "description": "from %s"}}\n' \
        "$vault" "$p" "$n" "$p"
    done
  } | ipc >"$home/answers-$p" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a tool process failed"; done

acknowledged=0
reads=""
for p in 1 2 3 4 5 6 7 8; do
  for n in 1 2 3; do
    answer="$(sed -n "${n}p" "$home/answers-$p")"
    [ "$answer" = '{"ok":null}' ] || fail "process $p, write $n: $answer"
    acknowledged=$((acknowledged + 1))
    reads+='{"cmd": "get_file_metadata", "args": {"filePath": "'"$vault/p$p-$n.md"'"}}'$'\n'
  done
done
out="$(printf '%s' "$reads" | ipc)"
kept="$(printf '%s\n' "$out" | jq -r '.ok.description // "missing"' | sort | uniq -c | awk '{print $1 "x " $3}' | tr '\n' ' ')"
[ "$kept" = "3x 1 3x 2 3x 3 3x 4 3x 5 3x 6 3x 7 3x 8 " ] ||
  fail "of $acknowledged acknowledged writes the store kept: $kept"
[ -z "$(find "$vault/.quillory" -name 'metadata.db.bak.*')" ] || fail "a new metadata file was copied aside"

# A metadata file that cannot be opened: the metadata commands say why, files work.
other="$home/broken"
mkdir -p "$other/.quillory/metadata.db"
out="$(ipc --place="$other" <<REQ
{"cmd": "init_vault", "args": {"vaultPath": "$other"}}
{"cmd": "set_file_metadata", "args": {"filePath": "$other/a.md", "description": "lost?"}}
{"cmd": "get_file_metadata", "args": {"filePath": "$other/a.md"}}
{"cmd": "write_file", "args": {"filePath": "$other/a.md", "text": "still a note"}}
REQ
)"
line() { printf '%s\n' "$out" | sed -n "$1p"; }
[ "$(line 1)" = '{"ok":null}' ] || fail "init_vault: $(line 1)"
line 2 | grep -q '^{"err":"The item metadata file could not be opened: ' || fail "set: $(line 2)"
line 3 | grep -q '^{"err":"The item metadata file could not be opened: ' || fail "get: $(line 3)"
[ "$(line 4)" = '{"ok":true}' ] && [ "$(cat "$other/a.md")" = "still a note" ] ||
  fail "the notes of a vault with a broken metadata file: $(line 4)"
echo "metadata_store.sh: ok"
