#!/usr/bin/env bash
# What publishing runs leave and read, through the headless command tool: files and
# folders named like the leftovers of killed runs (staging folders, temporary files in
# the destination and among the vault's manifests) stay unless a run of ours recorded
# them, links too; a site index that is a link to a file outside is never read, so the
# file is not copied into the site; an index that is a folder is named in the error;
# every damaged settings file gets its own set-aside copy; system folders are refused
# with everything below them, but for /var/www and the user's own tree.
source "$(dirname "$0")/ipc_tool.bash"
source "$(dirname "$0")/publishing_vault.bash"
dest="$home/Sites/blog"
settings_req='{"cmd": "local_html_set_settings", "args": {"settings": {"destination_path": "'"$dest"'", "flat_layout": false}}}'
note_req() {  # note_req SLUG
  printf '{"cmd": "local_html_publish_note", "args": {"userId": "u1", "note": {"slug": "%s", "title": "T", "date_iso": "1", "excerpt": "", "tags": ["trip"], "source_md": "x"}}}\n' "$1"
}
out="$( { echo "$settings_req"; note_req alpha; note_req beta; } | ipc)"
[ "$(answer 3 "$out" | cut -c1-6)" = '{"ok":' ] || fail "first publish: $out"

# --- what no killed run of ours recorded stays, however it is named: a user's
# folders and files named like staging folders and temporary files, and links ---
temp=".index.html.tmp-0123456789abcdef"
kept=("$dest/.staging/alpha-1714521600-0123abcd/index.html"
  "$dest/.staging/beta-old-1714521600-89abcdef/index.html"
  "$dest/$temp" "$dest/tags/.trip.html.tmp-0123456789abcdef"
  "$dest/.quillory/.index-data.json.tmp-fedcba9876543210"
  "$manifests/.alpha.manifest.json.tmp-00112233445566ff"
  "$dest/.staging/my-notes/keep.txt" "$dest/mine.txt" "$home/precious/$temp")
for f in "${kept[@]}"; do mkdir -p "$(dirname "$f")"; printf 'x' >"$f"; done
touch -d '2 hours ago' "${kept[@]}"
ln -s "$home/precious" "$dest/.staging/gamma-1-00000000"
ln -s "$home/precious/$temp" "$dest/.sources-link.tmp-0123456789abcdef"
out="$(note_req alpha | ipc)"
[ "$(answer 1 "$out" | cut -c1-6)" = '{"ok":' ] || fail "publish beside look-alikes: $out"
out="$(note_req beta | ipc)"
[ "$(answer 1 "$out" | cut -c1-6)" = '{"ok":' ] || fail "a second start: $out"
for f in "${kept[@]}"; do [ "$(cat "$f")" = x ] || fail "removed or changed: $f"; done
[ -L "$dest/.staging/gamma-1-00000000" ] && [ -L "$dest/.sources-link.tmp-0123456789abcdef" ] ||
  fail "a link was removed"
[ -f "$dest/alpha/index.html" ] && [ -f "$dest/beta/index.html" ] || fail "a page went"

# --- an index that is a link to an outside file is not read, nor copied aside ---
printf 'TOP SECRET' >"$home/secret.txt"
rm "$dest/.quillory/index-data.json"
ln -s "$home/secret.txt" "$dest/.quillory/index-data.json"
out="$(note_req beta | ipc)"
answer 1 "$out" | grep -q '"ok"' || fail "publish with a linked index: $out"
! grep -rqF 'TOP SECRET' "$dest" || fail "the linked file was copied into the site: $(grep -rlF 'TOP SECRET' "$dest")"
[ -L "$dest/.quillory/index-data.json" ] && [ "$(cat "$home/secret.txt")" = 'TOP SECRET' ] ||
  fail "the link or its file changed"

# --- an index that is a folder: the error names it ---
rm "$dest/.quillory/index-data.json"
mkdir "$dest/.quillory/index-data.json"
out="$(printf '{"cmd": "local_html_unpublish", "args": {"slug": "beta"}}\n' | ipc)"
[ "$out" = "{\"err\":\"io error: cannot read the site index $dest/.quillory/index-data.json: Is a directory (os error 21)\",\"code\":\"other\"}" ] ||
  fail "unpublish over a folder index: $out"
rmdir "$dest/.quillory/index-data.json"

# --- damaged settings: each load sets its own copy aside, also within one second ---
settings_file="$vault/.quillory/plugins/quillory-local-html-publisher/settings.json"
for n in 1 2 3 4; do
  printf '{"broken": %s' "$n" >"$settings_file"
  printf '{"cmd": "local_html_get_settings"}\n' | ipc >/dev/null
done
copies="$(for f in "${settings_file%/*}"/.bak/settings-corrupt-*.json; do cat "$f"; echo; done | sort | tr '\n' ' ')"
[ "$(ls "${settings_file%/*}/.bak" | wc -l)" = 4 ] &&
  [ "$copies" = '{"broken": 1 {"broken": 2 {"broken": 3 {"broken": 4 ' ] ||
  fail "set-aside copies: $(ls "${settings_file%/*}/.bak") holding $copies"

# --- system folders with everything below them; /var/www and the home tree pass ---
validate() { printf '{"cmd": "local_html_validate_destination", "args": {"dest": "%s"}}\n' "$1"; }
out="$(for d in /usr/share/x /etc/nginx /run/x /var/lib/site /var/www/blog "$home/Sites/x"; do validate "$d"; done | ipc)"
n=0
for top in /usr /etc /run /var; do
  n=$((n + 1))
  [ "$(answer "$n" "$out")" = "{\"ok\":{\"kind\":\"refuse\",\"message\":\"destination cannot be inside system path '$top'\"}}" ] ||
    fail "below $top: $(answer "$n" "$out")"
done
[ "$(answer 5 "$out")" = '{"ok":{"kind":"ok"}}' ] || fail "/var/www/blog: $(answer 5 "$out")"
[ "$(answer 6 "$out")" = '{"ok":{"kind":"ok"}}' ] || fail "below home: $(answer 6 "$out")"
echo "publish_leftovers.sh: ok"
