#!/usr/bin/env bash
# The disk eraser's zero and random passes beside dd (same block size, synced)
# and shred -n1, and sectorprobe fill beside dd writing the same bytes, all on
# the same target: a loop device over an image file (a plain file where loop
# devices cannot be made). KESTRUN_BENCH_SCRUB_MIB sets its size (default 256),
# KESTRUN_BENCH_SCRUB_ROUNDS the rounds (default 3): each round times ours and
# the reference in turn, and the best time of each counts, so that a burst of
# other work on the machine does not decide a ratio.
set -euo pipefail
bin="${KESTRUN_BUILD:?}/bin"
# shellcheck source=lib/summary.sh
. "${KESTRUN_TOP:?}/bench/lib/summary.sh"
rounds=${KESTRUN_BENCH_SCRUB_ROUNDS:-3}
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
# The image starts sparse: its first writer would pay for the allocation of
# every block of the backing file. Allocate it untimed, as a real disk would be.
dd if=/dev/zero of="$target" bs=1048576 count="$mib" conv=fsync,notrunc >/dev/null 2>&1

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

# The smaller of two times.
least() { awk -v x="$1" -v y="$2" 'BEGIN { print (y == "" || x + 0 < y + 0) ? x : y }'; }

# o_nsa is four constant passes; nsa is two random passes and one zero pass.
count=$((bytes / block))
sectors=$((bytes / 512))
"$bin/sectorprobe" fill "$work/reference" "$sectors" >/dev/null
t_constant="" t_nsa="" t_dd_zero="" t_dd_random="" t_shred="" t_probe="" t_dd_same=""
for _ in $(seq "$rounds"); do
  t_constant=$(least "$(seconds scrub o_nsa)" "$t_constant")
  t_dd_zero=$(least "$(seconds dd if=/dev/zero of="$target" bs=$block count=$count conv=fsync,notrunc)" "$t_dd_zero")
  t_nsa=$(least "$(seconds scrub nsa)" "$t_nsa")
  t_shred=$(least "$(seconds shred -n1 "$target")" "$t_shred")
  t_dd_random=$(least "$(seconds dd if=/dev/urandom of="$target" bs=$block count=$count conv=fsync,notrunc)" "$t_dd_random")
  t_probe=$(least "$(seconds "$bin/sectorprobe" fill "$target" "$sectors")" "$t_probe")
  t_dd_same=$(least "$(seconds dd if="$work/reference" of="$target" bs=131072 conv=fsync,notrunc)" "$t_dd_same")
done
zero_pass=$(calc "$t_constant / 4")
random_pass=$(calc "($t_nsa - $zero_pass) / 2")
"$bin/sectorprobe" fill "$target" "$sectors" >/dev/null
"$bin/sectorprobe" check "$target" "$sectors" >/dev/null || { echo "sectorprobe check failed" >&2; exit 1; }

echo "best of $rounds rounds; ratio: our time / the reference's"
row "DiskScrub zero pass" "$zero_pass" "dd bs=$block conv=fsync /dev/zero" "$t_dd_zero"
row "DiskScrub random pass" "$random_pass" "shred -n1" "$t_shred"
row "DiskScrub random pass" "$random_pass" "dd bs=$block conv=fsync /dev/urandom" "$t_dd_random"
row "sectorprobe fill" "$t_probe" "dd of the same bytes, synced" "$t_dd_same"
# Throughput is the inverse of time: the zero pass's throughput against dd's.
summary "DiskScrub zero pass throughput" "${zero_pass}s" "dd bs=$block conv=fsync" "${t_dd_zero}s" \
  "$(calc "$t_dd_zero / $zero_pass")" ">= 0.95"
summary "DiskScrub random pass time" "${random_pass}s" "shred -n1" "${t_shred}s" "$(calc "$random_pass / $t_shred")" "<= 1.00"
