#!/usr/bin/env bash
# confsmith -c atalk and -c sftp on an appliance and on one twice as large.
#   AFP: 10 N shares (lists of ten users, a local and a domain group each, USB
#   and mc shares on mounted disks); the volume list grows with the shares, so
#   its time should double (2.00 is linear).
#   SFTP: N/4 shares, N/4 users and N/40 groups: every user and group section
#   lists every share, so the file grows as sections times shares; the time's
#   growth is set against the file's growth in lines (1.00 is linear in the
#   output).
# KESTRUN_BENCH_CONFSMITH_SHARES sets N (default 1000).
set -euo pipefail
# shellcheck source=lib/summary.sh
. "${KESTRUN_TOP:?run through scripts/bench}/bench/lib/summary.sh"
# shellcheck source=lib/best.sh
. "$KESTRUN_TOP/bench/lib/best.sh"
bin=${KESTRUN_BUILD:?run through scripts/bench}/bin
shares=${KESTRUN_BENCH_CONFSMITH_SHARES:-1000}
rounds=5

work=$(mktemp -d /tmp/kestrun-bench-afp-sftp-XXXXXX)
trap 'rm -rf "$work"' EXIT

# An appliance tree with n shares, u users and g groups.
make_root() {
  local root=$1 n=$2 u=$3 g=$4
  mkdir -p "$root/etc/tavik" "$root/etc/atalk" "$root/etc/pam.d" "$root/proc/sys/kernel" "$root/tmp"
  echo "bench-nas" >"$root/proc/sys/kernel/hostname"
  printf 'SERIES_NAME="Homarra"\nMAX_DISK_NUM=4\nMAX_USBDISK_NUM=2\nMAX_ARRAY_NUM=1\nSUPPORT_RAID=on\nSUPPORT_LVM=on\nMOUNT_LVM_BASE=/mnt\n' \
    >"$root/etc/nas_feature"
  printf 'wg=BENCH\ndomain=off\ncodepage=CP1252\ninfo_visible=on\n' >"$root/etc/tavik/info"
  printf 'array1=raid5\ndisk1=array1\ndisk2=array1\ndisk3=normal\ndisk4=mc\n' >"$root/etc/tavik/diskinfo"
  printf '/dev/md0 /mnt/array1 xfs rw 0 0\n/dev/sdc1 /mnt/disk3 ext3 rw 0 0\n/dev/sdd1 /mnt/usbdisk1 vfat rw 0 0\n/dev/sde1 /mnt/disk4 xfs rw 0 0\n/dev/mapper/vg-lvm1 /mnt/lvm1 xfs rw 0 0\n' \
    >"$root/proc/mounts"
  printf '/dev/lvm1<>vg<>1<>\n/dev/lvm2<>vg<>2<>\n' >"$root/tmp/lvlist"
  awk -v n="$n" -v users="$u" -v groups="$g" -v root="$root/etc/tavik" 'BEGIN {
    for (i = 1; i <= users; i++) printf "user%05d<>x<>\n", i > (root "/userinfo")
    for (i = 1; i <= groups; i++) printf "group%04d<>x<>\n", i > (root "/groupinfo")
    for (s = 1; s <= n; s++) {
      rw = ""; ro = ""
      for (k = 0; k < 6; k++) rw = rw (k ? "," : "") sprintf("user%05d", (s * 10 + k) % users + 1)
      for (k = 6; k < 10; k++) ro = ro (k > 6 ? "," : "") sprintf("user%05d", (s * 10 + k) % users + 1)
      rwg = sprintf("@group%04d,BENCH+\"domain group %d\"", s % groups + 1, s)
      rog = sprintf("@group%04d", (s + 1) % groups + 1)
      printf "share%05d<>%s<>Share %d<>%s<>%s<>%s<>%s<>1<>1<>1<>0<><>%d<>0<>0<>0<>0<>%d<>\n", \
        s, (s % 3 ? "array1" : "disk3"), s, rw, rwg, ro, rog, s % 7 == 0, s % 5 != 0 > (root "/shareinfo")
    }
    printf "usb1<>usbdisk1<>USB<>all<>all<>all<>all<>1<>1<>1<>0<><>0<>0<>0<>0<>0<>1<>\n" > (root "/usbshareinfo")
    printf "mc1<>disk4<>Media<>user00001<><><>@group0001<>1<>1<>1<>0<><>0<>1<>0<>0<>0<>1<>\n" > (root "/mcshareinfo")
  }'
}

generate() { KESTRUN_ROOT="$1" KESTRUN_LOG_FILE="$1/log" "$bin/confsmith" -c "$2"; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

declare -A afp sftp afp_lines sftp_lines
for n in "$shares" $((2 * shares)); do
  make_root "$work/afp$n" $((10 * n)) 10000 1000
  afp[$n]=$(best generate "$work/afp$n" atalk)
  afp_lines[$n]=$(wc -l <"$work/afp$n/etc/atalk/AppleVolumes.default")
  make_root "$work/sftp$n" $((n / 4)) $((n / 4)) $((n / 40 > 0 ? n / 40 : 1))
  sftp[$n]=$(best generate "$work/sftp$n" sftp)
  sftp_lines[$n]=$(wc -l <"$work/sftp$n/etc/sftponly_config")
done

n1=$shares
n2=$((2 * shares))
for n in "$n1" "$n2"; do
  printf '%6d shares: AppleVolumes.default %6d lines  confsmith -c atalk %8ss\n' $((10 * n)) "${afp_lines[$n]}" "${afp[$n]}"
  printf '%5d shares %5d users: sftponly_config %8d lines  confsmith -c sftp %8ss\n' $((n / 4)) $((n / 4)) \
    "${sftp_lines[$n]}" "${sftp[$n]}"
done
afp_growth=$(calc "${afp[$n2]} / ${afp[$n1]}")
sftp_growth=$(calc "${sftp[$n2]} / ${sftp[$n1]}")
sftp_output=$(calc "${sftp_lines[$n2]} / ${sftp_lines[$n1]}")
sftp_per_line=$(calc "$sftp_growth / $sftp_output")
printf 'growth from %d to %d shares: confsmith -c atalk %sx (2.00 is linear)\n' $((10 * n1)) $((10 * n2)) "$afp_growth"
printf 'growth of the SFTP file %sx, of its time %sx: %s per line (1.00 is linear in the output)\n' \
  "$sftp_output" "$sftp_growth" "$sftp_per_line"
summary "confsmith -c atalk growth, $((10 * n1)) to $((10 * n2)) shares" "${afp_growth}x" "2.00x is linear" "-" "$afp_growth" "<= 2.40"
summary "confsmith -c sftp growth per output line" "${sftp_per_line}x" "1.00x is linear" "-" "$sftp_per_line" "<= 1.20"
