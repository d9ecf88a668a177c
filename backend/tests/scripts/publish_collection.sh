#!/usr/bin/env bash
# Publishes collections, unpublishes notes and opens the destination through the
# headless command tool, on a fresh home folder whose vault the global settings name:
# a collection with wikilinks among its notes and a draft (neighbours, backlink panels,
# no draft page, the run record), a bad slug in the last note, an empty collection;
# unpublishing in both layouts, a file the publisher did not write at the slug's path,
# a bad slug, a slug never published; damaged publisher settings; and the destination
# handed to a stand-in for the desktop's folder handler.
source "$(dirname "$0")/ipc_tool.bash"
source "$(dirname "$0")/publishing_vault.bash"
# settings DEST FLAT: a set_settings request.
settings() {
  printf '{"cmd": "local_html_set_settings", "args": {"settings": {"destination_path": "%s", "flat_layout": %s, "site_url": "https://example.org/"}}}\n' "$1" "$2"
}
# collection NOTES_JSON: a collection request; each note is [slug, title, date, tags,
# markdown], and notes with an image get one PNG.
collection() {
  python3 - "$1" <<'PY'
import json, sys
png = list(b"\x89PNG\r\n\x1a\n" + b"x" * 40)
notes = []
for slug, title, date, tags, md in json.loads(sys.argv[1]):
    note = {"slug": slug, "title": title, "date_iso": date, "excerpt": f"About {title}",
            "tags": tags, "source_md": md}
    if "![" in md:
        note["assets"] = {"pic.png": {"ext": "png", "bytes": png}}
    notes.append(note)
print(json.dumps({"cmd": "local_html_publish_collection", "args": {"userId": "u1", "notes": notes}}))
PY
}
unpublish() { printf '{"cmd": "local_html_unpublish", "args": {"slug": "%s"}}\n' "$1"; }
three='[["alpha", "Alpha", "2024-03-01", ["trips", "spring"], "See [[Beta]] and [[gamma|the third]].\n\nAlso [[Plans]]. ![p](pic.png)"],
        ["beta", "Beta", "2024-01-15", ["trips", "food"], "Back to [[alpha]]."],
        ["gamma", "Gamma", "2024-02-10", ["food"], "Nothing here but `[[Beta]]`."],
        ["plans", "Plans", "2024-04-01", ["draft"], "Not ready: [[Alpha]]."]]'
# Every place a publish writes, to show that a refusal wrote nothing.
snapshot() {
  (cd "$home" && find Sites -printf '%p %s %T@\n' | sort
   find vault/.quillory/published -printf '%p %s %T@\n' 2>/dev/null | sort)
}

for layout in flat nested; do
  dest="$home/Sites/$layout"
  if [ "$layout" = flat ]; then flat=true; page() { echo "$dest/$1.html"; }; href() { echo "./$1.html"; }
  else flat=false; page() { echo "$dest/$1/index.html"; }; href() { echo "../$1/"; }; fi

  # --- three notes and a draft: neighbours, panels, no draft page, the run record ---
  out="$( { settings "$dest" "$flat"; collection "$three"; } | ipc)"
  result="$(answer 2 "$out")"
  [ "$(jq -c '[.ok[].version_id | sub("-[0-9]+$"; "")]' <<<"$result")" = '["alpha","gamma","beta"]' ] ||
    fail "$layout: results: $result"
  [ "$(jq -r '.ok[0].size_bytes' <<<"$result")" = "$(stat -c %s "$(page alpha)")" ] || fail "$layout: size_bytes"
  [ ! -e "$(page plans)" ] || fail "$layout: the draft got a page"
  grep -qF "<a href=\"$(href plans)\">Plans</a>" "$(page alpha)" || fail "$layout: the link to the draft does not resolve"
  grep -qF "<a href=\"$(href beta)\">Beta</a>" "$(page alpha)" || fail "$layout: [[Beta]] is not a link"
  grep -qF "<a href=\"$(href gamma)\">the third</a>" "$(page alpha)" || fail "$layout: [[gamma|the third]]"
  grep -qF '<code>[[Beta]]</code>' "$(page gamma)" || fail "$layout: the wikilink in code did not stay as written"
  grep -qF "<nav class=\"post-nav\" aria-label=\"Post navigation\"><a class=\"prev\" href=\"$(href alpha)\"><span class=\"label\">&larr; Previous</span><span class=\"title\">Alpha</span></a><a class=\"next\" href=\"$(href beta)\"><span class=\"label\">Next &rarr;</span><span class=\"title\">Beta</span></a></nav>" "$(page gamma)" ||
    fail "$layout: gamma's neighbours"
  grep -qF '<span class="prev empty"></span>' "$(page alpha)" || fail "$layout: the newest note has a previous link"
  grep -qF '<span class="next empty"></span>' "$(page beta)" || fail "$layout: the oldest note has a next link"
  grep -qF "<aside class=\"backlinks\" aria-label=\"Notes that link here\"><h3 class=\"backlinks-title\">Notes that link here</h3><ul><li><a href=\"$(href beta)\"><span class=\"title\">Beta</span><span class=\"excerpt\">About Beta</span></a></li></ul></aside>" "$(page alpha)" ||
    fail "$layout: alpha's panel (the draft's link must not count)"
  grep -qF "<li><a href=\"$(href alpha)\"><span class=\"title\">Alpha</span>" "$(page gamma)" || fail "$layout: gamma's panel"
  [ "$(grep -o '<li><a href' "$(page beta)" | wc -l)" = 1 ] || fail "$layout: [[Beta]] in code counted as a backlink"
  jq -e '.slug_count == 3 and .slugs == ["alpha","beta","gamma"] and .publisher_id == "quillory-local-html-publisher"' \
    "$dest/.quillory/last-publish.json" >/dev/null || fail "$layout: last-publish.json: $(cat "$dest/.quillory/last-publish.json")"
  [ "$(jq -c '[.[].slug]' "$dest/.quillory/index-data.json")" = '["alpha","gamma","beta"]' ] || fail "$layout: site index"
  for s in alpha beta gamma; do
    jq -e '.publications | length == 1' "$manifests/$s.manifest.json" >/dev/null || fail "$layout: manifest of $s"
  done
  [ ! -e "$manifests/plans.manifest.json" ] || fail "$layout: the draft got a manifest"
  xmllint --noout "$dest/feed.xml" "$dest/sitemap.xml" || fail "$layout: feed or sitemap"
  [ -f "$dest/tags/trips.html" ] && [ -f "$dest/tags/food.html" ] && [ ! -e "$dest/tags/draft.html" ] || fail "$layout: tag pages"
  asset="$(ls "$(dirname "$(page alpha)")" | grep -E '^[0-9a-f]{16}\.png$')" || fail "$layout: alpha's image"

  # --- unpublish: only the page goes; manifest to a tombstone; index, feed, sitemap ---
  printf 'mine' >"$dest/notes.txt"
  out="$(unpublish gamma | ipc)"
  [ "$out" = '{"ok":null}' ] || fail "$layout: unpublish gamma: $out"
  [ ! -e "$(page gamma)" ] && [ ! -e "$dest/gamma" ] || fail "$layout: gamma's page stayed"
  [ -f "$(page alpha)" ] && [ -f "$(page beta)" ] && [ "$(cat "$dest/notes.txt")" = mine ] || fail "$layout: unpublish removed more"
  [ ! -e "$manifests/gamma.manifest.json" ] || fail "$layout: gamma's manifest stayed"
  ls "$manifests/.tombstones" | grep -qE '^gamma\.[0-9]+\.json$' || fail "$layout: no tombstone for gamma"
  [ "$(jq -c '[.[].slug]' "$dest/.quillory/index-data.json")" = '["alpha","beta"]' ] || fail "$layout: index after unpublish"
  ! grep -q gamma "$dest/feed.xml" "$dest/sitemap.xml" "$dest/index.html" || fail "$layout: gamma is still listed"
  ! grep -q gamma "$dest/tags/food.html" || fail "$layout: gamma is still on its tag page"
  jq -e '.slugs | index("gamma") == null' "$dest/.quillory/last-publish.json" >/dev/null || fail "$layout: run record"
  out="$(unpublish alpha | ipc)"
  [ "$out" = '{"ok":null}' ] || fail "$layout: unpublish alpha: $out"
  [ ! -e "$dest/tags/spring.html" ] && [ -f "$dest/tags/trips.html" ] || fail "$layout: tag pages after unpublishing alpha"
  # A slug that was never published: nothing to remove, the site pages still rewritten.
  rm "$dest/index.html"
  out="$(unpublish never | ipc)"
  [ "$out" = '{"ok":null}' ] && [ -f "$dest/index.html" ] || fail "$layout: unpublish of an unknown slug: $out"
  [ "$(jq -c '[.[].slug]' "$dest/.quillory/index-data.json")" = '["beta"]' ] || fail "$layout: index after unpublish never"
  if [ "$layout" = flat ]; then [ -f "$dest/$asset" ] || fail "flat: the shared image went with the page"
  else [ ! -e "$dest/alpha" ] || fail "nested: the page folder stayed"; fi

  # --- a file the publisher did not write at a slug's path survives ---
  if [ "$layout" = flat ]; then printf 'my page' >"$dest/theirs.html"; mine="$dest/theirs.html"
  else mkdir -p "$dest/theirs"; printf 'my page' >"$dest/theirs/index.html"; mine="$dest/theirs"; fi
  out="$(unpublish theirs | ipc)"
  grep -qF "\"err\":\"schema/validation error: $mine is not something the publisher wrote" <<<"$out" ||
    fail "$layout: unpublish over a foreign page: $out"
  [ -e "$mine" ] || fail "$layout: the foreign page went"
  [ "$(jq -c '[.[].slug]' "$dest/.quillory/index-data.json")" = '["beta"]' ] || fail "$layout: a refused unpublish changed the index"
done

dest="$home/Sites/flat"
# --- refusals change nothing ---
state="$(snapshot)"
bad='[["one", "One", "3", [], "x"], ["two", "Two", "2", [], "x"], ["Three", "Three", "1", [], "x"]]'
out="$( { settings "$dest" true; collection "$bad"; unpublish Be_ta; unpublish beta-; } | ipc)"
[ "$(answer 2 "$out")" = '{"err":"schema/validation error: slug contains illegal char '"'T'"' (allowed: a-z 0-9 -)","code":"other"}' ] ||
  fail "bad slug in the third note: $(answer 2 "$out")"
[ "$(answer 3 "$out")" = '{"err":"schema/validation error: slug contains illegal char '"'B'"' (allowed: a-z 0-9 -)","code":"other"}' ] ||
  fail "unpublish Be_ta: $(answer 3 "$out")"
answer 4 "$out" | grep -qF "slug must not start or end with '-'" || fail "unpublish beta-: $(answer 4 "$out")"
after="$(snapshot)"
[ "$after" = "$state" ] || fail "a refusal wrote: $(diff <(echo "$state") <(echo "$after") | head -5)"

# --- damaged settings: every run refuses them, naming the copy set aside, and writes
# nothing (the default folder included) ---
settings_file="$vault/.quillory/plugins/quillory-local-html-publisher/settings.json"
printf '{"destination_path": "%s", "flat_layout": tru' "$dest" >"$settings_file"
note='{"cmd": "local_html_publish_note", "args": {"userId": "u1", "note": {"slug": "late", "title": "Late", "date_iso": "1", "excerpt": "", "tags": [], "source_md": "x"}}}'
out="$( { collection '[["late", "Late", "1", [], "x"]]'; unpublish beta; echo "$note"; } | ipc)"
for n in 1 2 3; do
  answer "$n" "$out" | grep -qE "^\{\"err\":\"schema/validation error: publisher settings file $settings_file is damaged \(.+\); a copy was set aside as ${settings_file%/*}/\.bak/settings-corrupt-[0-9]+(-[0-9]+)?\.json\",\"code\":\"other\"\}$" ||
    fail "damaged settings, request $n: $(answer "$n" "$out")"
done
[ ! -e "$home/Documents" ] || fail "a run over damaged settings published to the default folder"
after="$(snapshot)"
[ "$after" = "$state" ] || fail "a run over damaged settings wrote: $(diff <(echo "$state") <(echo "$after") | head -5)"

# --- an empty collection still writes the site pages, with no note ---
empty="$home/Sites/empty"
out="$( { settings "$empty" true; collection '[]'; } | ipc)"
[ "$(answer 2 "$out")" = '{"ok":[]}' ] || fail "empty collection: $(answer 2 "$out")"
for f in index.html feed.xml sitemap.xml robots.txt 404.html; do [ -f "$empty/$f" ] || fail "empty: $f missing"; done
! grep -q '<li>' "$empty/index.html" || fail "empty: the home page lists notes"
jq -e '.slug_count == 0 and .slugs == []' "$empty/.quillory/last-publish.json" >/dev/null || fail "empty: run record"

# --- opening the destination: a stand-in handler for folders records its calls ---
apps="$home/.local/share/applications"
mkdir -p "$apps"
# Runs on until the test has its answer (the command must not wait for it), at the
# longest for as long as the test waits for anything.
cat >"$home/opener.sh" <<EOF
#!/bin/sh
exec >/dev/null 2>&1
echo "\$1" >>"$home/opened"
i=0; while [ ! -e "$home/release" ] && [ \$i -lt $(($(stretch "$SCRIPT_WAIT_S") * 20)) ]; do sleep 0.05; i=\$((i + 1)); done
[ -e "$home/release" ] || echo "waited for" >>"$home/opened"
EOF
chmod +x "$home/opener.sh"
printf '[Desktop Entry]\nType=Application\nName=Stand-in\nExec=%s %%f\nMimeType=inode/directory;\n' \
  "$home/opener.sh" >"$apps/stand-in.desktop"
printf '[Default Applications]\ninode/directory=stand-in.desktop\n' >"$home/.config/mimeapps.list"
open='{"cmd": "local_html_open_destination", "args": {}}'
printf 'x' >"$home/Sites/a-file"
out="$( { printf '{"cmd": "local_html_set_settings", "args": {"settings": {"destination_path": null}}}\n'; echo "$open"
          settings "$home/Sites/missing" true; echo "$open"; settings "$home/Sites/a-file" true; echo "$open"
          settings "$dest" true; echo "$open"; } | ipc)"
[ "$(answer 2 "$out")" = '{"err":"destination_path not set","code":"other"}' ] || fail "open without a destination: $(answer 2 "$out")"
[ "$(answer 4 "$out")" = "{\"err\":\"destination folder $home/Sites/missing does not exist; publish something first\",\"code\":\"other\"}" ] ||
  fail "open a missing folder: $(answer 4 "$out")"
[ "$(answer 6 "$out")" = "{\"err\":\"destination $home/Sites/a-file is not a folder\",\"code\":\"other\"}" ] || fail "open a file: $(answer 6 "$out")"
[ "$(answer 8 "$out")" = '{"ok":null}' ] || fail "open the folder: $(answer 8 "$out")"
wait_for "the folder handler to be started" test -s "$home/opened" || true
touch "$home/release"
[ "$(cat "$home/opened" 2>/dev/null)" = "$dest" ] || fail "the handler's calls: $(cat "$home/opened" 2>/dev/null)"
