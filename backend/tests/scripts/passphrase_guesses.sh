#!/usr/bin/env bash
# Guessing the passphrase of an encrypted database vault through the headless tool is
# slow, whoever guesses: after five wrong passphrases in a row each further one waits
# before it is checked (the first wait doubling up to thirty times it, and staying
# there), twenty wrong ones take at least that long, and the right one still unlocks; after a lock the check
# against the passphrase the back-end keeps is counted the same way. The tool is started with
# a first wait of 2 ms so that the whole run takes seconds; a later run shows the
# default of one second. The count is kept for the database file across restarts and
# processes: guesses sent by processes started one after another, or side by side,
# wait as long as guesses sent by one.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
ms_now() { echo $(($(date +%s%N) / 1000000)); }

printf '%s\n' \
  '{"cmd":"write_file","args":{"filePath":"'"$vault"'/Secret.md","text":"Dear diary"}}' \
  '{"cmd":"migrate_fs_to_db","args":{"passphrase":"open sesame","force":false}}' \
  '{"cmd":"write_vault_settings","args":{"vaultPath":"'"$vault"'","json":"{\"storageBackend\":\"libsql\",\"encryptionEnabled\":true}"}}' |
  ipc >/dev/null

# Twenty wrong passphrases (each costs the key's derivation: a fifth of a second of
# a free core), the right one, then a lock and a run of wrong ones against what the
# back-end keeps once the database is open.
requests="$home/requests"
{
  for i in $(seq 1 20); do echo '{"cmd":"unlock_db","args":{"passphrase":"guess '"$i"'"}}'; done
  echo '{"cmd":"unlock_db","args":{"passphrase":"open sesame"}}'
  echo '{"cmd":"get_lock_status"}'
  echo '{"cmd":"read_file","args":{"filePath":"'"$vault"'/Secret.md"}}'
  echo '{"cmd":"lock_db"}'
  for i in $(seq 1 6); do echo '{"cmd":"unlock_db","args":{"passphrase":"again '"$i"'"}}'; done
  echo '{"cmd":"check_db_passphrase","args":{"passphrase":"open sesame"}}'
  echo '{"cmd":"unlock_db","args":{"passphrase":"open sesame"}}'
} >"$requests"
start="$(ms_now)"
answers="$(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" "$tool" --passphrase-wait-ms=2 \
  <"$requests" 2>/dev/null)"
elapsed=$(($(ms_now) - start))
line() { sed -n "$1p" <<<"$answers"; }
expect_line() {  # expect_line N WRONG_IN_A_ROW NEXT_WAIT
  local want='{"err":"Incorrect passphrase ('"$2"' wrong in a row: the next one is checked after '"$3"')","code":"wrong_passphrase"}'
  [ "$(line "$1")" = "$want" ] || fail "answer $1: expected $want, got $(line "$1")"
}

for i in 1 2 3 4; do
  [ "$(line "$i")" = '{"err":"Incorrect passphrase","code":"wrong_passphrase"}' ] || fail "guess $i: $(line "$i")"
done
expect_line 5 5 "2 ms"
expect_line 6 6 "4 ms"
expect_line 9 9 "32 ms"
expect_line 10 10 "60 ms"
expect_line 20 20 "60 ms"
[ "$(line 21)" = '{"ok":null}' ] || fail "the right passphrase after 20 wrong ones: $(line 21)"
[ "$(line 22)" = '{"ok":{"is_locked":false,"encryption_enabled":true}}' ] || fail "status: $(line 22)"
[ "$(line 23)" = '{"ok":"Dear diary"}' ] || fail "note after the unlock: $(line 23)"
[ "$(line 24)" = '{"ok":null}' ] || fail "lock: $(line 24)"
# The right one ended the run: five are free again, the sixth is slowed down, and the
# check of a passphrase counts like an unlock.
[ "$(line 29)" = '{"err":"Incorrect passphrase (5 wrong in a row: the next one is checked after 2 ms)","code":"wrong_passphrase"}' ] ||
  fail "fifth guess after the lock: $(line 29)"
expect_line 30 6 "4 ms"
[ "$(line 31)" = '{"ok":"unlocked"}' ] || fail "check: $(line 31)"
[ "$(line 32)" = '{"ok":null}' ] || fail "unlock after the lock: $(line 32)"

# The pauses before tries 6 to 21: 1+2+4+8+16 first waits, then 11 times thirty; then
# those of the sixth guess after the lock and of the check.
least=$(((1 + 2 + 4 + 8 + 16 + 11 * 30 + 1 + 2) * 2))
[ "$elapsed" -ge "$least" ] || fail "the guesses took $elapsed ms, less than the $least ms of pauses"

# By default the sixth wrong passphrase in a row waits a whole second.
{
  for i in $(seq 1 6); do echo '{"cmd":"unlock_db","args":{"passphrase":"guess '"$i"'"}}'; done
} >"$requests"
start="$(ms_now)"
answers="$(ipc <"$requests")"
elapsed=$(($(ms_now) - start))
expect_line 6 6 "2 s"
[ "$elapsed" -ge 1000 ] || fail "six wrong passphrases took $elapsed ms, less than a second"

# A restart does not start the count again: five wrong passphrases, each sent by a
# process of its own, leave the sixth process waiting the first pause; two started
# side by side take their turns one after the other, each waiting its own pause.
guess() {  # guess PASSPHRASE: one unlock by a process of its own, started afresh
  echo '{"cmd":"unlock_db","args":{"passphrase":"'"$1"'"}}' |
    env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" "$tool" --passphrase-wait-ms=300 2>/dev/null
}
wrong() {  # wrong N NEXT_WAIT: the answer to the Nth wrong passphrase in a row
  echo '{"err":"Incorrect passphrase ('"$1"' wrong in a row: the next one is checked after '"$2"')","code":"wrong_passphrase"}'
}
[ "$(guess "open sesame")" = '{"ok":null}' ] || fail "the right passphrase before the restarts"
for i in 1 2 3 4; do
  [ "$(guess "restart $i")" = '{"err":"Incorrect passphrase","code":"wrong_passphrase"}' ] ||
    fail "guess $i of its own process"
done
[ "$(guess "restart 5")" = "$(wrong 5 "300 ms")" ] || fail "the fifth process's guess"
start="$(ms_now)"
[ "$(guess "restart 6")" = "$(wrong 6 "600 ms")" ] || fail "the sixth process's guess"
elapsed=$(($(ms_now) - start))
[ "$elapsed" -ge 300 ] || fail "the sixth process checked after $elapsed ms, not after its pause"
start="$(ms_now)"
guess "side 1" >"$home/side1" &
guess "side 2" >"$home/side2" &
wait
elapsed=$(($(ms_now) - start))
[ "$(sort "$home/side1" "$home/side2")" = "$(printf '%s\n%s\n' "$(wrong 7 "1200 ms")" "$(wrong 8 "2400 ms")" | sort)" ] ||
  fail "two processes side by side: $(cat "$home/side1" "$home/side2")"
[ "$elapsed" -ge $((600 + 1200)) ] || fail "two processes side by side took $elapsed ms, less than their pauses"
[ "$(guess "open sesame")" = '{"ok":null}' ] || fail "the right passphrase after the restarts"
