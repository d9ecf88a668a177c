#!/usr/bin/env bash
# Bytes through the headless command tool: every byte value written by
# write_file_bytes lands in the file as that byte and comes back from
# read_file_bytes as the same array of numbers; arrays that are not bytes are
# refused with the element's message, and bytes written with spaces and line
# breaks inside the array read as the same bytes.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
all="$(seq -s, 0 255)"
spaced="$(seq -s ' , ' 255 -1 0)"
out="$(ipc <<REQ
{"cmd": "write_file_bytes", "args": {"filePath": "$vault/all.bin", "bytes": [$all]}}
{"cmd": "read_file_bytes", "args": {"filePath": "$vault/all.bin"}}
{"cmd": "write_file_bytes", "args": {"filePath": "$vault/down.bin", "bytes": [ $spaced ]}}
{"cmd": "read_file_bytes", "args": {"filePath": "$vault/down.bin"}}
{"cmd": "write_file_bytes", "args": {"filePath": "$vault/bad.bin", "bytes": [1, 256]}}
{"cmd": "write_file_bytes", "args": {"filePath": "$vault/bad.bin", "bytes": [1, -1]}}
{"cmd": "write_file_bytes", "args": {"filePath": "$vault/bad.bin", "bytes": [1.0]}}
{"cmd": "write_file_bytes", "args": {"filePath": "$vault/bad.bin", "bytes": [1, 2,]}}
{"cmd": "write_file_bytes", "args": {"filePath": "$vault/empty.bin", "bytes": []}}
REQ
)"
line() { printf '%s\n' "$out" | sed -n "$1p"; }
[ "$(line 1)" = '{"ok":true}' ] || fail "write of every byte value: $(line 1)"
cmp -s "$vault/all.bin" <(for i in $(seq 0 255); do printf "\\$(printf '%03o' "$i")"; done) ||
  fail "the file does not hold the bytes 0 to 255"
[ "$(line 2)" = "{\"ok\":[$all]}" ] || fail "read of every byte value: $(line 2 | cut -c1-80)"
[ "$(line 4)" = "{\"ok\":[$(seq -s, 255 -1 0)]}" ] || fail "bytes written with spaces: $(line 4 | cut -c1-80)"
expect_err() {  # expect_err LINE REASON
  [ "$(line "$1")" = "{\"err\":\"invalid args \`bytes\` for command \`write_file_bytes\`: $2\",\"code\":\"invalid_args\"}" ] ||
    fail "line $1: $(line "$1")"
}
expect_err 5 'invalid value: integer `256`, expected u8'
expect_err 6 'invalid value: integer `-1`, expected u8'
expect_err 7 'invalid type: floating point `1.0`, expected u8'
line 8 | grep -q '^{"err":"invalid request: ' || fail "a broken array is not refused as a request: $(line 8)"
[ ! -e "$vault/bad.bin" ] || fail "a refused write left a file"
[ "$(line 9)" = '{"ok":true}' ] && [ -f "$vault/empty.bin" ] && [ ! -s "$vault/empty.bin" ] ||
  fail "an empty array writes an empty file: $(line 9)"
echo "byte_arrays.sh: ok"
