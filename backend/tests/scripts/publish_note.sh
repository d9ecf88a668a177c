#!/usr/bin/env bash
# Publishes notes as pages of a static site through the headless command tool, on a
# fresh home folder whose vault the global settings name, into destinations outside
# it, in the flat and the nested layout: the page, its content-named asset, the site
# index and the site pages with their shapes; ordering, tag pages that go, a kept
# home page; refusals that write nothing; a damaged index, files the publisher did
# not write, a linked tags folder, and two publishing processes at once.
source "$(dirname "$0")/ipc_tool.bash"
source "$(dirname "$0")/publishing_vault.bash"
# settings DEST FLAT [EXTRA_JSON_MEMBERS]: a set_settings request.
settings() {
  printf '{"cmd": "local_html_set_settings", "args": {"settings": {"destination_path": "%s", "flat_layout": %s, "site_title": "Trips", "site_url": "https://example.org/trips/"%s}}}\n' \
    "$1" "$2" "${3:-}"
}
# publish SLUG DATE TAGS_JSON [MARKDOWN] [EXT]: a publish request for a note with one
# PNG asset, referenced from the Markdown as img/a.png.
publish() {
  python3 - "$@" <<'PY'
import json, struct, sys, zlib
slug, date, tags = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
md = sys.argv[4] if len(sys.argv) > 4 else "Hello"
ext = sys.argv[5] if len(sys.argv) > 5 else "png"
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 0, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(b"\x00\x80\x80\x80" * 2)) + chunk(b"IEND", b""))
note = {"slug": slug, "title": 'Tom & "Jerry"', "date_iso": date, "excerpt": "A trip",
        "tags": tags, "author": "Ann", "source_md": md,
        "assets": {"img/a.png": {"ext": ext, "bytes": list(png)}}}
print(json.dumps({"cmd": "local_html_publish_note", "args": {"userId": "u1", "note": note}}))
PY
}
note_md='# Tom

## Getting there

Map: ![map](img/a.png) and <img src="img/a.png" alt="again">

```mermaid
graph TD; A-->B
```

Inline math $e^{i\pi}+1=0$ here.

## Back home
'
# A listing of every place a publish writes (the destinations, the vault's notes and
# manifests), to show that a refusal wrote nothing. The tool's own start-up keeps
# the vault's metadata beside them, so the vault's hidden folder itself is left out.
snapshot() {
  (cd "$home" && find Sites vault -path vault/.quillory -prune -o -printf '%p %s %T@\n' | sort
   find vault/.quillory/published -printf '%p %s %T@\n' 2>/dev/null | sort)
}
# The style sheet inside a page's style element.
page_style() {
  python3 -c 'import sys; t=open(sys.argv[1],newline="").read(); print(t.split("<style>",1)[1].split("</style>",1)[0], end="")' "$1"
}

for layout in flat nested; do
  dest="$home/Sites/$layout"
  if [ "$layout" = flat ]; then flat=true; page="$dest/trip.html"; dir="$dest"; url="file://$dest/trip.html"
  else flat=false; page="$dest/trip/index.html"; dir="$dest/trip"; url="file://$dest/trip"; fi

  # --- one note: page, asset, index, site pages ---
  out="$( { settings "$dest" "$flat"; publish trip 1714521600 '["Travel","Q&A"]' "$note_md";
            echo '{"cmd": "publish_theme_css", "args": {}}'; } | ipc)"
  answer 1 "$out" | grep -qx '{"ok":null}' || fail "$layout: settings: $(answer 1 "$out")"
  result="$(answer 2 "$out")"
  [ "$(jq -r .ok.url <<<"$result")" = "$url" ] || fail "$layout: publish answer: $result"
  jq -e '.ok.version_id | test("^trip-[0-9]+$")' <<<"$result" >/dev/null || fail "$layout: version: $result"
  [ "$(jq .ok.size_bytes <<<"$result")" = "$(stat -c %s "$page")" ] || fail "$layout: size_bytes"
  asset="$(ls "$dir" | grep -E '^[0-9a-f]{16}\.png$')" || fail "$layout: no content-named asset in $dir"
  grep -q "<img src=\"./$asset\" alt=\"map\" loading=\"lazy\" decoding=\"async\" width=\"3\" height=\"2\" />" "$page" ||
    fail "$layout: the Markdown image does not name the asset with its size"
  grep -q "<img src=\"./$asset\" alt=\"again\" loading=\"lazy\"" "$page" || fail "$layout: the img element was not rewritten"
  grep -q '<title>Tom &amp; &quot;Jerry&quot;</title>' "$page" || fail "$layout: title not escaped"
  grep -q 'mermaid.min.js" integrity="sha384-' "$page" || fail "$layout: no pinned Mermaid loader"
  grep -q 'katex.min.js" integrity="sha384-' "$page" || fail "$layout: no pinned KaTeX loader"
  grep -q '<nav class="toc"' "$page" || fail "$layout: no table of contents"
  python3 -c 'import sys; t=open(sys.argv[1]).read(); print(t.split("<script type=\"application/ld+json\">",1)[1].split("</script>",1)[0])' "$page" |
    jq -e '.headline == "Tom & \"Jerry\"" and .author.name == "Ann" and (.mainEntityOfPage | startswith("https://example.org/trips/trip"))' >/dev/null ||
    fail "$layout: the JSON-LD does not parse or does not hold the note"
  [ "$(jq -r .ok <<<"$(answer 3 "$out")")" = "$(page_style "$page")" ] ||
    fail "$layout: publish_theme_css differs from the page's style sheet"
  jq -e 'length == 1 and .[0].slug == "trip" and .[0].title == "Tom & \"Jerry\"" and .[0].author == "Ann"' \
    "$dest/.quillory/index-data.json" >/dev/null || fail "$layout: site index"
  jq -e '.publications | length == 1 and .[0].publisher_id == "quillory-local-html-publisher"' \
    "$manifests/trip.manifest.json" >/dev/null || fail "$layout: manifest"
  for f in index.html feed.xml sitemap.xml robots.txt 404.html tags/travel.html tags/q-a.html; do
    [ -f "$dest/$f" ] || fail "$layout: $f missing"
  done
  xmllint --noout "$dest/feed.xml" "$dest/sitemap.xml" || fail "$layout: feed or sitemap is not well-formed XML"
  grep -q '<pubDate>Wed, 01 May 2024 00:00:00 +0000</pubDate>' "$dest/feed.xml" || fail "$layout: feed date"
  grep -q "<link>https://example.org/trips/trip" "$dest/feed.xml" || fail "$layout: feed links are not absolute"
  grep -q '<lastmod>2024-05-01</lastmod>' "$dest/sitemap.xml" || fail "$layout: sitemap date"
  grep -qx 'Sitemap: https://example.org/trips/sitemap.xml' "$dest/robots.txt" || fail "$layout: robots.txt"
  grep -q '1 note tagged <code>Q&amp;A</code>' "$dest/tags/q-a.html" || fail "$layout: tag page"
  grep -q 'content="noindex"' "$dest/404.html" || fail "$layout: 404 page"

  # --- the asset is written once; three notes sort newest first by number ---
  before="$(stat -c %Y.%y "$dir/$asset")"
  sleep 0.05
  out="$( { publish trip 1714521600 '["Travel"]' "$note_md"; publish old 900000000 '[]';
            publish mid 1000000000 '["Q&A"]'; } | ipc)"
  [ "$(printf '%s\n' "$out" | grep -c '^{"ok":')" = 3 ] || fail "$layout: republish: $out"
  [ "$(stat -c %Y.%y "$dir/$asset")" = "$before" ] || fail "$layout: the unchanged asset was written again"
  [ "$(jq -c '[.[].slug]' "$dest/.quillory/index-data.json")" = '["trip","mid","old"]' ] ||
    fail "$layout: index order $(jq -c '[.[].slug]' "$dest/.quillory/index-data.json")"
  order="$(grep -o '<li><a href="[^"]*"' "$dest/index.html" | tr '\n' ' ')"
  [[ "$order" == *trip*mid*old* ]] || fail "$layout: home page order: $order"

  # --- a tag no note carries loses its page; auto_index off keeps index.html ---
  out="$( { publish mid 1000000000 '[]'; } | ipc)"
  [ ! -e "$dest/tags/q-a.html" ] || fail "$layout: the page of an unused tag stayed"
  [ -e "$dest/tags/travel.html" ] || fail "$layout: a used tag page went"
  cp "$dest/index.html" "$home/index-before.html"
  out="$( { settings "$dest" "$flat" ', "auto_index": false'; publish old 900000000 '["New"]'; } | ipc)"
  answer 2 "$out" | grep -q '^{"ok":' || fail "$layout: publish with auto_index off: $out"
  cmp -s "$dest/index.html" "$home/index-before.html" || fail "$layout: index.html changed with auto_index off"
  [ -e "$dest/tags/new.html" ] || fail "$layout: tag pages are still written with auto_index off"
done

dest="$home/Sites/flat"
# --- refusals: nothing is written anywhere, not even into a destination inside the
# vault that the user chose ---
mkdir -p "$vault/Inside"
state="$(snapshot)"
out="$( { publish My-Note 1 '[]'; publish index 1 '[]'; publish ok 1 '[]' Hello 'png"x';
          settings "$vault/Inside" true; publish inside 1 '[]'; settings "$dest" true; } |
          ipc --place="$vault/Inside")"
expect() { answer "$1" "$out" | grep -qF "$2" || fail "refusal $1: $(answer "$1" "$out")"; }
expect 1 '{"err":"schema/validation error: slug contains illegal char '"'M'"' (allowed: a-z 0-9 -)","code":"other"}'
expect 2 '{"err":"schema/validation error: slug '"'index'"' is reserved","code":"other"}'
expect 3 '{"err":"schema/validation error: asset extension \"png\\\"x\" must be 1 to 16 ASCII letters or digits","code":"other"}'
expect 5 '{"err":"schema/validation error: '
[ -z "$(ls -A "$vault/Inside")" ] || fail "a refused destination inside the vault got files"
after="$(snapshot)"
[ "$after" = "$state" ] || fail "a refused publish wrote: $(diff <(echo "$state") <(echo "$after") | head -5)"

# --- a damaged site index is set aside and replaced ---
printf '[{"slug": "trip", oops' >"$dest/.quillory/index-data.json"
cp "$dest/.quillory/index-data.json" "$home/damaged-index.json"
out="$(publish trip 1714521600 '["Travel"]' | ipc 2>&1)"
answer 1 "$out" | grep -q '^{"ok":' || fail "publish over a damaged index: $out"
copy="$(ls "$dest"/.quillory/index-data-corrupt-*.json)" || fail "the damaged index was not set aside"
cmp -s "$copy" "$home/damaged-index.json" || fail "the set-aside index differs from the damaged one"
jq -e 'length == 1 and .[0].slug == "trip"' "$dest/.quillory/index-data.json" >/dev/null ||
  fail "the replaced index: $(cat "$dest/.quillory/index-data.json")"

# --- what the publisher did not write fails clearly and stays ---
own="$home/Sites/own"
mkdir -p "$own/trip"
printf 'my own home page' >"$own/index.html"
printf 'my own file' >"$own/trip/notes.txt"
out="$( { settings "$own" true; publish trip 1 '[]'; settings "$own" false; publish trip 1 '[]'; } | ipc)"
answer 2 "$out" | grep -qF "$own/index.html is not something the publisher wrote" ||
  fail "foreign index.html: $(answer 2 "$out")"
answer 4 "$out" | grep -qF "$own/trip is not something the publisher wrote" ||
  fail "foreign folder at the slug: $(answer 4 "$out")"
[ "$(cat "$own/index.html")" = "my own home page" ] && [ "$(cat "$own/trip/notes.txt")" = "my own file" ] ||
  fail "files the publisher did not write were changed"
[ ! -e "$own/trip.html" ] && [ "$(ls "$own/trip")" = notes.txt ] || fail "a refused publish wrote a page"

# --- a linked tags folder is refused ---
linked="$home/Sites/linked"
mkdir -p "$linked" "$home/elsewhere"
ln -s "$home/elsewhere" "$linked/tags"
out="$( { settings "$linked" true; publish trip 1 '["Travel"]'; } | ipc)"
answer 2 "$out" | grep -q "symbolic link.*$linked/tags\|$linked/tags.*symbolic link" ||
  fail "linked tags: $(answer 2 "$out")"
[ -z "$(ls -A "$home/elsewhere")" ] || fail "a page was written through the linked tags folder"

# --- two processes publishing into one destination at once both land ---
both="$home/Sites/both"
settings "$both" true | ipc >/dev/null
publish one 1 '["a"]' | ipc >"$home/one.out" &
publish two 2 '["b"]' | ipc >"$home/two.out" &
wait
grep -q '^{"ok":' "$home/one.out" && grep -q '^{"ok":' "$home/two.out" ||
  fail "concurrent publishes: $(cat "$home/one.out" "$home/two.out")"
[ "$(jq -c '[.[].slug] | sort' "$both/.quillory/index-data.json")" = '["one","two"]' ] ||
  fail "the index after concurrent publishes: $(cat "$both/.quillory/index-data.json")"
grep -q './one.html' "$both/index.html" && grep -q './two.html' "$both/index.html" ||
  fail "the home page after concurrent publishes lacks a note"
