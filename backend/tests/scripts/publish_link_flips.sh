#!/usr/bin/env bash
# The picked destination is flipped, again and again while notes are published,
# collected and unpublished, between the real folder and a link to another
# program's folder (the two exchange names in one step) (its start-up entries, then a site of its own). Every answer is
# a publication or a refusal, and nothing at all changes where the links lead: no
# page, no record, no lock, no temporary file. Once the flips stop the site is whole.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/vault"
site="$home/Sites/blog"
mkdir -p "$vault" "$home/.config/Quillory" "$site"
printf '{"lastOpenedVault": "%s"}' "$vault" >"$home/.config/Quillory/settings.json"

note() { # note SLUG TAG: a publish request
  printf '{"cmd": "local_html_publish_note", "args": {"userId": "u", "note": {"slug": "%s", "title": "T", "date_iso": "2024-05-01", "excerpt": "", "tags": ["%s"], "source_md": "Hi"}}}\n' "$1" "$2"
}
requests() { # requests ROUND: notes, a collection and an unpublish, flat then nested
  for layout in true false; do
    printf '{"cmd": "local_html_set_settings", "args": {"settings": {"destination_path": "%s", "flat_layout": %s}}}\n' "$site" "$layout"
    for n in 0 1 2; do note "m$1-$n" "t$n"; done
    printf '{"cmd": "local_html_publish_collection", "args": {"userId": "u", "notes": [%s, %s]}}\n' \
      "$(note "c$1" t1 | jq -c .args.note)" "$(note "d$1" t2 | jq -c .args.note)"
    printf '{"cmd": "local_html_unpublish", "args": {"slug": "m%s-0"}}\n' "$1"
  done
}

# The pick (a place of the tool's, as a dialog's answer) is recorded; the runs below
# name no place and publish by the record alone.
places=("$home/Sites")
out="$(printf '{"cmd": "local_html_set_settings", "args": {"settings": {"destination_path": "%s"}}}\n' "$site" | ipc)"
[ "$out" = '{"ok":null}' ] || fail "picking the site: $out"
places=()

link_refusal='{"err":"schema/validation error: '"$site"' is a symbolic link; the publisher never writes through links","code":"other"}'
unpicked_refusal='{"err":"schema/validation error: the publishing destination '"$site"' that the vault'"'"'s settings name was not picked on this computer: pick the folder again in the folder dialog","code":"other"}'
for target in "$home/.config/autostart" "$home/other-site"; do
  mkdir -p "$target"
  printf '[Desktop Entry]\n' >"$target/theirs.desktop"
  printf 'their home page' >"$target/index.html"
  before="$(cd "$target" && find . -printf '%y %p %s %T@\n' | sort && sha256sum ./*)"
  ln -s "$target" "$home/Sites/link"
  # The flips: the real folder and the link exchange names in one step, and back.
  python3 - "$site" "$home/Sites/link" "$home/flips-stop" <<'PY' &
import ctypes, os, sys, time
site, link, stop = (p.encode() for p in sys.argv[1:])
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
def exchange():
    if libc.renameat2(AT_FDCWD, site, AT_FDCWD, link, RENAME_EXCHANGE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")
flips = 0
while not os.path.exists(stop) or flips < 200:
    exchange()
    time.sleep(0.0005)
    exchange()
    flips += 1
    time.sleep(0.0005)
PY
  flipper=$!
  for round in 1 2 3 4 5 6; do requests "$round"; done | ipc >"$home/answers" &
  first=$!
  for round in 7 8 9 10 11 12; do requests "$round"; done | ipc >"$home/answers2" &
  second=$!
  wait "$first" "$second"
  touch "$home/flips-stop"
  wait "$flipper"
  rm "$home/flips-stop" "$home/Sites/link"

  after="$(cd "$target" && find . -printf '%y %p %s %T@\n' | sort && sha256sum ./*)"
  [ "$after" = "$before" ] || fail "publishing wrote where the link leads ($target): $after"
  # Every answer is an answer: a publication, or one of the two refusals of the link
  # (found where the site is opened, or where the pick is checked), word for word.
  while IFS= read -r line; do
    [[ "$line" == '{"ok":'* ]] && continue
    case "$line" in
      "$link_refusal" | "$unpicked_refusal") ;;
      *) fail "an answer while flipping: $line" ;;
    esac
  done < <(cat "$home/answers" "$home/answers2")
  grep -q '"ok":{"url"' "$home/answers" "$home/answers2" || fail "no publish got through the flips"

  # The site is whole again: publishing into it works, the link in its place does not.
  out="$(note after t0 | ipc)"
  [[ "$out" == '{"ok":{"url":"file://'"$site"/after'"'* ]] || fail "publishing after the flips: $out"
  [ -f "$site/after/index.html" ] && [ -f "$site/index.html" ] || fail "the site after the flips"
  mv "$site" "$site.real"
  ln -s "$target" "$site"
  out="$(note linked t0 | ipc)"
  [[ "$out" == *'"err"'* ]] || fail "publishing through a link in the site's place: $out"
  rm "$site"
  mv "$site.real" "$site"
  [ "$(cd "$target" && find . -printf '%y %p %s %T@\n' | sort && sha256sum ./*)" = "$before" ] ||
    fail "a publish through the link wrote there"
done
echo "publish_link_flips.sh: ok"
