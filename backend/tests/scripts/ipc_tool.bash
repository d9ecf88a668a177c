# Shared start of the script tests that drive the headless command tool; sourced,
# never run on its own. Expects the build folder as $1. Gives a fresh home folder
# ($home, removed on exit), the tool ($tool), `fail MESSAGE`, `ipc [OPTION]...`,
# which runs the tool under that home with the requests on standard input, naming
# each folder of the array $places (empty at first) as a place of the tool's (further
# options go to the tool as they stand), `has_line TEXT LINE`, and the tests' deadlines
# (`wait_for`, `stretch`: ../deadline.bash).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../deadline.bash"
build="$1"
tool="$build/backend/src/app/quillory-ipc"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

fail() { echo "$(basename "$0"): $*" >&2; exit 1; }
places=()
ipc() {
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" "$tool" "${places[@]/#/--place=}" "$@" \
    2>/dev/null
}
# True when TEXT has LINE as one of its lines. Not `printf | grep -q` under pipefail:
# grep stops reading at its first match, and a longer text's last write then fails
# the pipeline, now and then, on a busy machine.
has_line() { grep -qxF -- "$2" <<<"$1"; }
