#!/usr/bin/env bash
# Installs the build into a throwaway root and checks the tree against the paths
# its programs use (check_layout.sh); then shows that the check notices a
# program installed away from the path its callers use.
# Usage: install_layout_test.sh CMAKE BUILD_DIR README
set -euo pipefail
cmake=$1 build=$2 readme=$3
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

DESTDIR=$tmp/root "$cmake" --install "$build" >/dev/null
top=$(cd "$here/../.." && pwd)
"$here/check_layout.sh" "$tmp/root" --sources "$top" --dev --readme "$readme"

# The front panel tool moved from where the status monitor, the management
# service and the library start it.
mv "$tmp/root/usr/local/sbin/panelctl" "$tmp/root/usr/local/bin/panelctl"
if "$here/check_layout.sh" "$tmp/root" --sources "$top" 2>"$tmp/err"; then
  echo "FAIL: a moved panelctl passed the check" >&2
  exit 1
fi
grep -q 'starts /usr/local/sbin/panelctl, but the tree has panelctl at /usr/local/bin/panelctl' "$tmp/err" || {
  cat "$tmp/err" >&2
  exit 1
}
echo "a moved panelctl is caught"
