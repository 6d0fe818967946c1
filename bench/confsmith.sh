#!/usr/bin/env bash
# confsmith -c samba and -c proftpd on a large appliance and on one twice as large: 1,000 shares
# whose lists draw on 10,000 users and 1,000 groups (each share with its hidden,
# services and offline records; USB and mc shares on mounted disks), then twice
# that. The generator's growth (time at 2N over time at N, 2.0 for linear) is
# printed beside the growth of Samba's own parser (testparm) reading the same two
# files, and the two times of each size as a ratio.
# KESTRUN_BENCH_CONFSMITH_SHARES sets N (default 1000); users are 10 N, groups N.
set -euo pipefail
# shellcheck source=lib/summary.sh
. "${KESTRUN_TOP:?run through scripts/bench}/bench/lib/summary.sh"
bin=${KESTRUN_BUILD:?run through scripts/bench}/bin
shares=${KESTRUN_BENCH_CONFSMITH_SHARES:-1000}
rounds=5

work=$(mktemp -d /tmp/kestrun-bench-confsmith-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fakebin"
printf '#!/bin/sh\necho "Version 3.6.25"\n' >"$work/fakebin/smbd"
chmod +x "$work/fakebin/smbd"

# An appliance tree with n shares, 10 n users and n groups.
make_root() {
  local root=$1 n=$2
  mkdir -p "$root/etc/tavik" "$root/etc/samba" "$root/proc/sys/kernel" "$root/etc/proftpd" "$root/etc/pam.d" "$root/mnt"
  echo "bench-nas" >"$root/proc/sys/kernel/hostname"
  printf 'SERIES_NAME="Homarra"\nMAX_DISK_NUM=4\nMAX_USBDISK_NUM=2\nMAX_ARRAY_NUM=1\nSUPPORT_RAID=on\nSUPPORT_RECYCLE_ADMIN=on\n' \
    >"$root/etc/nas_feature"
  printf 'wg=BENCH\ndomain=off\ncodepage=CP1252\nsmb2=on\ninfo_visible=on\nrecycle_admin=on\nprinter_win=off\n' \
    >"$root/etc/tavik/info"
  printf '/dev/sdc1 /mnt/usbdisk1 vfat rw 0 0\n/dev/sdd1 /mnt/mc1 xfs rw 0 0\n' >"$root/proc/mounts"
  printf 'lantern_crawler_user=crawler\nlantern_password=x\n' >"$root/etc/tavik/lantern"
  awk -v n="$n" -v root="$root/etc/tavik" 'BEGIN {
    users = 10 * n
    for (u = 1; u <= users; u++) printf "user%05d<>x<>\n", u > (root "/userinfo")
    for (g = 1; g <= n; g++) printf "group%04d<>x<>\n", g > (root "/groupinfo")
    for (s = 1; s <= n; s++) {
      rw = ""; ro = ""
      for (k = 0; k < 6; k++) rw = rw (k ? "," : "") sprintf("user%05d", (s * 10 + k) % users + 1)
      for (k = 6; k < 10; k++) ro = ro (k > 6 ? "," : "") sprintf("user%05d", (s * 10 + k) % users + 1)
      rwg = sprintf("group%04d,BENCH+\"domain group %d\"", s, s)
      rog = sprintf("@group%04d", (s % n) + 1)
      name = sprintf("share%05d", s)
      printf "%s<>array1<>Share %d<>%s<>%s<>%s<>%s<>1<>0<>0<>0<><>%d<>%d<>0<>0<>0<>0<>\n", \
        name, s, rw, rwg, ro, rog, s % 7 == 0, s % 3 == 0 > (root "/shareinfo")
      printf "%s<>%s<><><><><><><>\n", name, (s % 5 == 0 ? "off" : "on") > (root "/shareinfo.hidden")
      printf "%s<>%s<>0<>%d<>off<><><>\n", name, (s % 4 == 0 ? "on" : "off"), s % 2 > (root "/shareinfo.vfs")
      printf "%s<>%s<>documents<><><><><><>\n", name, (s % 2 ? "on" : "off") > (root "/offlinefile")
    }
    # The system groups the FTP file expands: ten members each.
    printf "hdusers:x:100:user00001,user00002\n" > (root "/../group")
    for (g = 1; g <= n; g++) {
      m = ""
      for (k = 0; k < 10; k++) m = m (k ? "," : "") sprintf("user%05d", (g * 10 + k) % users + 1)
      printf "group%04d:x:%d:%s\n", g, 1000 + g, m > (root "/../group")
    }
    printf "usb1<>usbdisk1<>USB<>all<>all<>all<>all<>1<>0<>0<>0<><>0<>0<>0<>0<>0<>0<>\n" > (root "/usbshareinfo")
    printf "mc1<>mc1<>Media<>user00001<><><><>1<>0<>0<>0<><>0<>1<>0<>0<>0<>0<>\n" > (root "/mcshareinfo")
  }'
}

# The shortest of a few runs of a command, in seconds.
best() {
  local b="" t0 t1 t i
  for ((i = 0; i < rounds; i++)); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    t1=$(date +%s%N)
    t=$(((t1 - t0) / 1000))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  awk -v us="$b" 'BEGIN { printf "%.4f", us / 1e6 }'
}

generate() { PATH="$work/fakebin:$PATH" KESTRUN_ROOT="$1" KESTRUN_LOG_FILE="$1/log" "$bin/confsmith" -c samba; }
generate_ftp() { KESTRUN_ROOT="$1" KESTRUN_LOG_FILE="$1/log" "$bin/confsmith" -c proftpd; }
parse() { testparm -s -l "$1/etc/samba/smb.conf"; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

declare -A gen ref lines ftp ftp_lines
for n in "$shares" $((2 * shares)); do
  make_root "$work/n$n" "$n"
  gen[$n]=$(best generate "$work/n$n")
  # Over FTP too; the FTP server's user expressions cannot carry an account
  # name with a blank, so the domain groups lose theirs.
  sed -i 's/domain group /domaingroup/; s/^\([^<]*<>[^<]*<>[^<]*<>[^<]*<>[^<]*<>[^<]*<>[^<]*<>1<>0<>\)0/\11/' \
    "$work/n$n/etc/tavik/shareinfo"
  ftp[$n]=$(best generate_ftp "$work/n$n")
  ftp_lines[$n]=$(wc -l <"$work/n$n/etc/proftpd/proftpd.conf")
  lines[$n]=$(wc -l <"$work/n$n/etc/samba/smb.conf")
  if command -v testparm >/dev/null; then ref[$n]=$(best parse "$work/n$n"); else ref[$n]=""; fi
done

n1=$shares
n2=$((2 * shares))
for n in "$n1" "$n2"; do
  printf '%5d shares %6d users %5d groups: smb.conf %7d lines  confsmith %8ss' "$n" $((10 * n)) "$n" "${lines[$n]}" "${gen[$n]}"
  if [ -n "${ref[$n]}" ]; then
    printf '   testparm reading it %8ss   ratio %s\n' "${ref[$n]}" "$(calc "${gen[$n]} / ${ref[$n]}")"
  else
    printf '   (testparm not installed)\n'
  fi
done
printf 'growth from %d to %d shares: confsmith %sx' "$n1" "$n2" "$(calc "${gen[$n2]} / ${gen[$n1]}")"
[ -n "${ref[$n1]}" ] && printf ', testparm %sx' "$(calc "${ref[$n2]} / ${ref[$n1]}")"
printf ' (2.00 is linear)\n'
if [ -n "${ref[$n1]}" ]; then
  summary "confsmith -c samba, $n1 shares" "${gen[$n1]}s" "testparm reading the result" "${ref[$n1]}s" \
    "$(calc "${gen[$n1]} / ${ref[$n1]}")" "< 0.30"
fi
summary "confsmith growth, $n1 to $n2 shares" "$(calc "${gen[$n2]} / ${gen[$n1]}")x" "2.00x is linear" "-" \
  "$(calc "${gen[$n2]} / ${gen[$n1]}")" "<= 2.40"

# The FTP file of the same trees (group expansion from /etc/group included).
for n in "$n1" "$n2"; do
  printf '%5d shares %5d groups: proftpd.conf %7d lines  confsmith -c proftpd %8ss\n' "$n" "$n" "${ftp_lines[$n]}" "${ftp[$n]}"
done
printf 'growth from %d to %d shares: confsmith -c proftpd %sx (2.00 is linear)\n' "$n1" "$n2" \
  "$(calc "${ftp[$n2]} / ${ftp[$n1]}")"
summary "confsmith -c proftpd growth, $n1 to $n2 shares" "$(calc "${ftp[$n2]} / ${ftp[$n1]}")x" "2.00x is linear" "-" \
  "$(calc "${ftp[$n2]} / ${ftp[$n1]}")" "<= 2.40"
