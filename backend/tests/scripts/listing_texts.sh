#!/usr/bin/env bash
# Listings and searches through the headless command tool carry each file's text,
# as plug-ins and the tool's users read them, unless the caller asks for none with
# "withTexts": false (the window's tree, switcher and search show names only); the
# entries are the same either way.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
mkdir -p "$vault/notes/sub"
printf 'alpha plan' >"$vault/notes/plan.md"
printf 'beta' >"$vault/notes/other.md"
answer() { printf '%s\n' "$2" | sed -n "$1p"; }
# The entries of answer N as "name size text" lines, sorted.
entries() { answer "$1" "$2" | jq -r '.ok.files[] | "\(.file_name) \(.size) \(.file_text)"' | sort; }

out="$(ipc <<REQ
{"cmd": "read_directory", "args": {"dir": "$vault/notes"}}
{"cmd": "read_directory", "args": {"dir": "$vault/notes", "withTexts": false}}
{"cmd": "read_directory", "args": {"dir": "$vault/notes", "withTexts": true}}
{"cmd": "find_files", "args": {"path": "$vault/", "name": "plan"}}
{"cmd": "find_files", "args": {"path": "$vault/", "name": "plan", "withTexts": false}}
{"cmd": "read_directory", "args": {"dir": "$vault/notes", "withTexts": "no"}}
{"cmd": "read_directory", "args": {"dir": "$vault/none", "withTexts": false}}
REQ
)"
with="$(printf 'other.md 4 beta\nplan.md 10 alpha plan\nsub 0 ')"
without="$(printf 'other.md 4 \nplan.md 10 \nsub 0 ')"
[ "$(entries 1 "$out" | sed 's/^sub [0-9]* /sub 0 /')" = "$with" ] ||
  fail "a listing carries the texts: $(answer 1 "$out")"
[ "$(entries 2 "$out" | sed 's/^sub [0-9]* /sub 0 /')" = "$without" ] ||
  fail "a listing without texts: $(answer 2 "$out")"
[ "$(entries 3 "$out")" = "$(entries 1 "$out")" ] || fail "withTexts true is the listing as it is"
[ "$(answer 4 "$out" | jq -r '.ok.files[0].file_text')" = "alpha plan" ] ||
  fail "a search carries the texts: $(answer 4 "$out")"
[ "$(answer 5 "$out" | jq -c '[.ok.files[] | [.file_name, .file_text]]')" = '[["plan.md",""]]' ] ||
  fail "a search without texts: $(answer 5 "$out")"
answer 6 "$out" | jq -e '.err | startswith("invalid args `withTexts`")' >/dev/null ||
  fail "a withTexts that is no boolean: $(answer 6 "$out")"
answer 7 "$out" | jq -e '.err | startswith("IO error")' >/dev/null ||
  fail "a missing folder without texts: $(answer 7 "$out")"
echo "listing_texts.sh: ok"
