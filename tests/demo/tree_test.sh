#!/usr/bin/env bash
# The demo's appliance tree (scripts/demo.d/tree.sh) against the programs'
# own expectations: every fixed path by which a program, script or the library
# starts another names that program in the tree (the install layout check,
# paths only), and the feature setter, which runs /usr/local/bin/putfeat and
# /usr/local/bin/showfeat, works there.
# Usage: tree_test.sh BIN_DIR
set -euo pipefail
bin=$(cd "${1:?usage: tree_test.sh BIN_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
command -v mkenvimage >/dev/null || { echo "SKIP: mkenvimage (u-boot-tools) is not installed"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/appliance

# shellcheck source=../../scripts/demo.d/tree.sh
. "$top/scripts/demo.d/tree.sh"
make_tree "$root" "$bin"

"$top/tests/install/check_layout.sh" "$root" --sources "$top" --paths-only

export KESTRUN_ROOT=$root KESTRUN_LOG_FILE=$tmp/log
[ "$("$bin/kestrun_cmd" feature MAX_DISK_NUM)" = 2 ] || { echo "FAIL: MAX_DISK_NUM is not 2 before" >&2; exit 1; }
"$bin/kestrun_cmd" setfeature MAX_DISK_NUM 4 || { echo "FAIL: setfeature failed in the demo's tree" >&2; exit 1; }
[ "$("$bin/kestrun_cmd" feature MAX_DISK_NUM)" = 4 ] || { echo "FAIL: MAX_DISK_NUM did not become 4" >&2; exit 1; }
grep -qx 'MAX_DISK_NUM=4' "$root/etc/nas_feature" || { echo "FAIL: the feature file was not rewritten" >&2; exit 1; }
echo "setfeature works in the demo's tree"
