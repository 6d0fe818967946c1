#!/usr/bin/env bash
# The disk eraser's zero and random passes beside dd (same block size, synced)
# and shred -n1, and sectorprobe fill beside dd writing the same bytes, all on
# the same target: a loop device over an image file (a plain file where loop
# devices cannot be made). KESTRUN_BENCH_SCRUB_MIB sets its size (default 256).
set -euo pipefail
bin="${KESTRUN_BUILD:?}/bin"
mib=${KESTRUN_BENCH_SCRUB_MIB:-256}
bytes=$((mib * 1048576))
block=65536

work=$(mktemp -d /var/tmp/kestrun-bench-scrub-XXXXXX)
dev=""
cleanup() {
  [ -n "$dev" ] && losetup -d "$dev" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
truncate -s "$bytes" "$work/disk.img"
target="$work/disk.img"
if [ "$(id -u)" -eq 0 ] && dev=$(losetup -f --show "$work/disk.img" 2>/dev/null); then
  target=$dev
  kind="loop device $dev"
else
  dev=""
  kind="plain file (no loop device here)"
fi
mkdir -p "$work/root"
echo "target: $kind, $mib MiB"

# Seconds taken by a command (which must succeed).
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
scrub() { KESTRUN_ROOT="$work/root" KESTRUN_LOG_FILE="$work/root/log" "$bin/DiskScrub" -T "$target" -b "$block" -m "$1"; }
row() { printf '%-34s %8ss   %-34s %8ss   ratio %s\n' "$1" "$2" "$3" "$4" "$(calc "$2 / $4")"; }

# o_nsa is four constant passes; nsa is two random passes and one zero pass.
t_constant=$(seconds scrub o_nsa)
zero_pass=$(calc "$t_constant / 4")
t_nsa=$(seconds scrub nsa)
random_pass=$(calc "($t_nsa - $zero_pass) / 2")
count=$((bytes / block))
t_dd_zero=$(seconds dd if=/dev/zero of="$target" bs=$block count=$count conv=fsync,notrunc)
t_dd_random=$(seconds dd if=/dev/urandom of="$target" bs=$block count=$count conv=fsync,notrunc)
t_shred=$(seconds shred -n1 "$target")

sectors=$((bytes / 512))
"$bin/sectorprobe" fill "$work/reference" "$sectors" >/dev/null
t_probe=$(seconds "$bin/sectorprobe" fill "$target" "$sectors")
t_dd_same=$(seconds dd if="$work/reference" of="$target" bs=131072 conv=fsync,notrunc)
"$bin/sectorprobe" check "$target" "$sectors" >/dev/null || { echo "sectorprobe check failed" >&2; exit 1; }

row "DiskScrub zero pass" "$zero_pass" "dd bs=$block conv=fsync /dev/zero" "$t_dd_zero"
row "DiskScrub random pass" "$random_pass" "shred -n1" "$t_shred"
row "DiskScrub random pass" "$random_pass" "dd bs=$block conv=fsync /dev/urandom" "$t_dd_random"
row "sectorprobe fill" "$t_probe" "dd of the same bytes, synced" "$t_dd_same"
