#!/usr/bin/env bash
# A vault's publisher settings come with the vault: a destination they name counts
# only when this install recorded it from the user's pick (or it is the default, or
# picked in this run). A copied vault whose settings name another program's folders
# publishes, collects, unpublishes and opens nothing there, and the refusal names the
# path and asks for it to be picked again, while the settings and the status still
# say what the file holds. A folder picked for the vault is recorded and serves at
# later starts, for that vault only (not a copy of it, nor another vault put at its
# path), and only while it leads where it led.
source "$(dirname "$0")/ipc_tool.bash"
vault="$home/Documents/Quillory"
publisher="$vault/.quillory/plugins/quillory-local-html-publisher"
mkdir -p "$publisher" "$home/.config/autostart" "$home/.ssh"
printf 'keep' >"$home/.ssh/authorized_keys"
line() { printf '%s\n' "$out" | sed -n "$1p"; }
carried() { # carried DEST: the vault's own file names DEST, as a copied vault's would
  printf '{"destination_path":"%s","flat_layout":true,"schema_version":1}' "$1" >"$publisher/settings.json"
}
note='{"slug": "n", "title": "N", "date_iso": "2024-05-01", "excerpt": "", "tags": [], "source_md": "Hi"}'
publish_requests() {
  printf '{"cmd": "local_html_publish_note", "args": {"userId": "u", "note": %s}}\n' "$note"
  printf '{"cmd": "local_html_publish_collection", "args": {"userId": "u", "notes": [%s]}}\n' "$note"
  printf '{"cmd": "local_html_unpublish", "args": {"slug": "n"}}\n'
  printf '{"cmd": "local_html_open_destination"}\n'
  printf '{"cmd": "local_html_get_settings"}\n'
  printf '{"cmd": "local_html_status"}\n'
}
snapshot() { (cd "$home" && find .config/autostart .ssh -printf '%p %s %T@\n' | sort); }
refused() { # refused DEST: the refusal of every use of DEST
  echo "the publishing destination $1 that the vault's settings name was not picked on this computer: pick the folder again in the folder dialog"
}

for dest in "$home/.config/autostart" "$home/.ssh" "$home/.config"; do
  carried "$dest"
  before="$(snapshot)"
  out="$(publish_requests | ipc)"
  for n in 1 2 3 4; do
    [[ "$(line "$n")" == *"$(refused "$dest")"* ]] || fail "use $n of $dest: $(line "$n")"
  done
  [ "$(line 5 | jq -r .ok.destination_path)" = "$dest" ] || fail "the settings of $dest: $(line 5)"
  [ "$(line 6 | jq -r .ok.account_summary)" = "Publishing to $dest" ] ||
    fail "the status of $dest: $(line 6)"
  [ "$(snapshot)" = "$before" ] || fail "something was written into $dest"
done

# Picked (a place of the tool's, as a dialog's answer): recorded, and it serves at a
# later start without the pick.
site="$home/Sites/blog"
mkdir -p "$home/Sites"
places=("$home/Sites")
out="$(ipc <<REQ
{"cmd": "local_html_set_settings", "args": {"settings": {"destination_path": "$site", "flat_layout": true}}}
REQ
)"
[ "$out" = '{"ok":null}' ] || fail "picking the site: $out"
places=()
out="$(publish_requests | sed -n 1p | ipc)"
[ "$(line 1 | jq -r .ok.url)" != null ] || fail "publishing into the picked folder: $out"
[ -f "$site/n.html" ] || fail "the page is not in the picked folder"

# The same settings in a copy of the vault name a folder nobody picked for it.
copy="$home/copy"
cp -r "$vault" "$copy"
out="$(publish_requests | sed -n 1p | ipc --vault="$copy")"
[[ "$(line 1)" == *"$(refused "$site")"* ]] || fail "the copied vault published: $out"

# A link put in the picked folder's place leads elsewhere: not the folder picked.
mv "$site" "$home/Sites/old"
ln -s "$home/.config/autostart" "$site"
before="$(snapshot)"
out="$(publish_requests | sed -n 1p | ipc)"
[[ "$(line 1)" == *"$(refused "$site")"* ]] || fail "publishing through a link in its place: $out"
[ "$(snapshot)" = "$before" ] || fail "something was written through the link"

# The default destination needs no pick.
carried "$home/Documents/blog"
out="$(publish_requests | sed -n 1p | ipc)"
[ "$(line 1 | jq -r .ok.url)" != null ] || fail "publishing into the default folder: $out"

# A pick belongs to the vault it was made for, not to its path: with the vault moved
# away, neither a copy of it (its own folder and all) nor another vault put at its
# path publishes, unpublishes or opens there, and the site keeps its page.
rm "$site"
mv "$home/Sites/old" "$site"
carried "$site"
out="$(publish_requests | sed -n 1p | ipc)"
[ "$(line 1 | jq -r .ok.url)" != null ] || fail "publishing into the picked folder again: $out"
site_snapshot() { (cd "$site" && find . -printf '%p %s %T@\n' | sort); }
mv "$vault" "$home/moved-vault"
for kind in copy other; do
  if [ "$kind" = copy ]; then
    cp -a "$home/moved-vault" "$vault"
  else
    rm -rf "$vault"
    mkdir -p "$publisher"
    carried "$site"
  fi
  before="$(site_snapshot)"
  out="$(publish_requests | ipc)"
  for n in 1 2 3 4; do
    [[ "$(line "$n")" == *"the publishing destination $site was picked for another vault that was at $vault: pick the folder again in the folder dialog"* ]] ||
      fail "use $n by the $kind vault at the vault's path: $(line "$n")"
  done
  [ "$(site_snapshot)" = "$before" ] || fail "the $kind vault at the vault's path changed the site"
  rm -rf "$vault"
done
mv "$home/moved-vault" "$vault"
out="$(publish_requests | sed -n 3p | ipc)"
[ "$(line 1)" = '{"ok":null}' ] || fail "the vault back at its path unpublishing: $out"
[ ! -e "$site/n.html" ] || fail "the page stayed after its unpublish"

# A record from before records named their vault counts for no vault.
records="$home/.config/Quillory/publish-destinations.json"
jq 'map_values(map(del(.vault)))' "$records" >"$home/old-records.json"
mv "$home/old-records.json" "$records"
out="$(publish_requests | sed -n 1p | ipc)"
[[ "$(line 1)" == *"the publishing destination $site was picked before this install recorded which vault it was picked for: pick the folder again"* ]] ||
  fail "an old record: $out"
echo "publish_destination_picks.sh: ok"
