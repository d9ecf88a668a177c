# Shared start of the script tests that publish notes; sourced after ipc_tool.bash,
# never run on its own. Gives a vault that the global settings name ($vault), its
# manifests folder ($manifests), a folder for destinations ($home/Sites), which every
# `ipc` run names as a place of the tool's (as a user who picked it would), and
# `answer N OUTPUT`, the Nth answer line of OUTPUT.
command -v xmllint >/dev/null || fail "xmllint is missing (Debian package libxml2-utils)"

vault="$home/vault"
mkdir -p "$vault" "$home/.config/Quillory" "$home/Sites"
printf '{"lastOpenedVault": "%s"}' "$vault" >"$home/.config/Quillory/settings.json"
manifests="$vault/.quillory/published"

answer() { printf '%s\n' "$2" | sed -n "$1p"; }
places=("$home/Sites")
