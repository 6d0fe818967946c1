#!/usr/bin/env bash
# Runs the programs of an installed tree (an unpacked package) with that tree as
# their root (KESTRUN_ROOT), under qemu-arm when the tree is the appliance's:
# their version texts and start names, showfeat on a feature store made by
# putfeat, confsmith on a small settings tree, and a library entry through
# kestrun_cmd. Nothing reaches the machine's own files or system log.
# Usage: smoke.sh ROOT DEB_ARCH VERSION
set -uo pipefail
root=$(cd "${1:?usage: smoke.sh ROOT DEB_ARCH VERSION}" && pwd)
arch=${2:?} version=${3:?}
top=$(cd "$(dirname "$0")/../.." && pwd)
case $root in /) echo "smoke: refusing to run with / as the root" >&2; exit 2 ;; esac

triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
libdir=$root/usr/lib/$triplet
# The tree's library is found by the loader as on the appliance, from its folder.
case $arch in
  "$(dpkg --print-architecture)") runner=(env "LD_LIBRARY_PATH=$libdir") ;;
  armhf) runner=(qemu-arm -E "LD_LIBRARY_PATH=$libdir") ;;
  *) echo "smoke: no way to run $arch programs here" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
export KESTRUN_ROOT=$root KESTRUN_LOG_FILE=$work/syslog PATH="$work/bin:$PATH"

failures=0
# check NAME STATUS PATTERN PROGRAM ARGS...: runs the installed program and
# compares its status and output (a grep -E pattern of one line; empty: any).
check() {
  local what=$1 status=$2 pattern=$3
  shift 3
  local rc=0
  "${runner[@]}" "$root$1" "${@:2}" >"$work/out" 2>&1 </dev/null || rc=$?
  if [ "$rc" -ne "$status" ] || { [ -n "$pattern" ] && ! grep -qE "$pattern" "$work/out"; }; then
    echo "FAIL: $what: status $rc (expected $status), output:" >&2
    sed 's/^/    /' "$work/out" >&2
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

# Version texts, each program started under the name the system uses.
check "lanagent_server -v" 0 '^lanagent_server version 2\.48\(BUILD:' /usr/local/sbin/lanagent_server -v
check "lanagent_client -h" 255 '^Usage: ' /usr/local/sbin/lanagent_client -h
check "putfeat -v" 0 '^putfeat 2\.00 \(Oct 28 2013 16:04:44\)$' /usr/local/bin/putfeat -v
check "showfeat -v" 0 '^showfeat 2\.00 \(Oct 28 2013 16:04:44\)$' /usr/local/bin/showfeat -v
check "panelctl usage" 0 '^Usage: panelctl ver\.1\.14\(Oct 28 2013\) OPTION$' /usr/local/sbin/panelctl
check "DiskScrub banner" 255 '^1\.04 \(BUILD DATE:' /usr/local/sbin/DiskScrub
check "sleepwarden -V" 0 '^sleepwarden: Ver\.1\.4$' /usr/local/sbin/sleepwarden -V
check "kestrun_cmd version" 0 "^kestrun_cmd ${version//./\\.}\$" /usr/local/sbin/kestrun_cmd version

# confsmith on a small settings tree: the SMB configuration it writes is the
# one its tests expect of the same settings.
fixture=$top/tests/confsmith/fixtures/user_mode
cp -r "$fixture/root/." "$root/"
mkdir -p "$root/etc/samba"
printf '#!/bin/sh\ncat %q\n' "$fixture/smbd_version" >"$work/bin/smbd"
chmod +x "$work/bin/smbd"
check "confsmith -c samba" 0 '^file:/etc/samba/smb\.conf$' /usr/local/sbin/confsmith -c samba
for pair in smb.conf:/etc/samba/smb.conf pam_smb.conf:/etc/pam_smb.conf; do
  expected=$fixture/expected/${pair%%:*} written=$root${pair#*:}
  if ! cmp -s "$expected" "$written"; then
    echo "FAIL: confsmith wrote ${pair#*:} unlike the expected text:" >&2
    diff "$expected" "$written" | head -20 >&2
    failures=$((failures + 1))
  fi
done

# The feature store: a blank flash area, its checksums set by putfeat, three
# features written, then listed by showfeat into the feature file that the
# library reads.
mkdir -p "$root/boot"
head -c 65536 /dev/zero >"$root/boot/nas_feature"
check "putfeat --fix-crc" 0 '' /usr/local/bin/putfeat --fix-crc
check "putfeat KEYWORD=VALUE" 0 '' /usr/local/bin/putfeat MAX_DISK_NUM=4 SERIES_NAME=KS-4200 SUPPORT_RAID=on
check "showfeat SERIES_NAME" 0 '^SERIES_NAME="KS-4200"$' /usr/local/bin/showfeat SERIES_NAME
"${runner[@]}" "$root/usr/local/bin/showfeat" >"$root/etc/nas_feature" 2>"$work/err" ||
  { echo "FAIL: showfeat into /etc/nas_feature: $(cat "$work/err")" >&2; failures=$((failures + 1)); }
check "kestrun_cmd feature MAX_DISK_NUM" 0 '^4$' /usr/local/sbin/kestrun_cmd feature MAX_DISK_NUM
check "kestrun_cmd feature SUPPORT_RAID" 0 '^1$' /usr/local/sbin/kestrun_cmd feature SUPPORT_RAID

if [ "$failures" -gt 0 ]; then
  echo "smoke: $failures check(s) failed" >&2
  exit 1
fi
echo "smoke: the installed programs ran"
