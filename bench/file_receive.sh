#!/usr/bin/env bash
# File update receive against nc, and the update checksum against cksum.
# The daemon runs in one network namespace on an interface named eth0, the PC
# side in another, joined by a veth pair. One file of 256 MiB
# (KESTRUN_BENCH_FILE_MB) is sent by the client (lanagent_client -c filesend: the
# whole exchange) to the daemon's receiver child, by the test peer (acp_peer
# stream, a bare sendfile) to the same receiver, and by the test peer to nc
# listening in the daemon's namespace; all three write into the same folder.
# Each time runs from the start of the transfer (the announcement accepted and
# the receiver running, or the peer's start) until the receiver has ended (its
# process is gone), the best of three rounds taken in turn. Prints both throughputs and their ratio
# (ours over nc's), then the checksum's throughput beside cksum's on the same
# file. Needs root.
set -euo pipefail
shopt -s inherit_errexit
bin=${KESTRUN_BUILD:?run through scripts/bench}/bin
mb=${KESTRUN_BENCH_FILE_MB:-256}
rounds=3
if [ "$(id -u)" -ne 0 ]; then
  echo "file_receive: needs root (network namespaces); skipped"
  exit 0
fi

# shellcheck source=lib/netpair.sh
. "${KESTRUN_TOP:?run through scripts/bench}/bench/lib/netpair.sh"
# shellcheck source=lib/summary.sh
. "$KESTRUN_TOP/bench/lib/summary.sh"
netpair "kf$$" 192.168.78
work=$(mktemp -d /tmp/kestrun-bench-pc-XXXXXX)
cleanup_dirs+=("$work")

# The appliance: an administrator, a product ID, a mounted /boot.
password=bench-admin-pw
mkdir -p "$root/etc" "$root/proc/kestrun" "$root/var/run" "$root/var/log" "$root/tmp" "$root/boot/fw"
echo "admin:x:52:52::/home:/bin/false" >"$root/etc/passwd"
echo "admin:$(openssl passwd -6 "$password"):19000:0:99999:7:::" >"$root/etc/shadow"
chmod 600 "$root/etc/shadow"
echo "PRODUCTID=0x00007E51" >"$root/proc/kestrun/firmware"
echo "/dev/md0 /boot ext3 rw 0 0" >"$root/proc/mounts"
KESTRUN_ROOT=$root KESTRUN_LOG_FILE=$root/var/log/syslog \
  ip netns exec "$nas" "$bin/lanagent_server" -f -i eth0 >/dev/null 2>&1 &
daemon=$!
disown  # ended with its namespace

head -c "$((mb << 20))" /dev/urandom >"$work/image.bin"
size=$((mb << 20))
mkdir -p "$work/pc/tmp"  # the client's own root (its appliance list)

peer() { ip netns exec "$pc" "$bin/acp_peer" "$1" -i eth0 -t "$nas_ip" -D "$nas_mac" "${@:2}"; }
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
now_ns() { date +%s%N; }

for _ in $(seq 50); do peer send -c 0x8040 -e 0xC040 -w 200 >/dev/null 2>&1 && break; sleep 0.1; done
# The test peer's own announcement; the client's password check just before it
# lets this PC send files.
checksum=$(ip netns exec "$pc" "$bin/acp_peer" sum -f "$work/image.bin" | sed -n 's/^checksum=\(0x[0-9a-f]*\).*/\1/p')
path_hex=$(printf '/boot/fw/image.bin' | od -An -tx1 | tr -d ' \n')
filesend="$(le32 0x7E51)$(le32 "$size")$(le32 "$checksum")$path_hex$(printf '%0*d' $((2 * (256 - 18))) 0)"

# Seconds (fractional) from the sender's start until process $1 has ended.
until_gone() {
  local pid=$1
  while [ -d "/proc/$pid" ] && ! grep -q ') Z ' "/proc/$pid/stat" 2>/dev/null; do :; done
}

ours_round() {
  rm -f "$root/boot/fw/image.bin"
  local t0 t1 client child=""
  ip netns exec "$pc" env KESTRUN_ROOT="$work/pc" "$bin/lanagent_client" -i eth0 -I "$nas_ip" -c filesend -q \
    -F "$work/image.bin" -D /boot/fw/image.bin -P - <<<"$password" >"$work/client.out" &
  client=$!
  # The transfer starts once the announcement is accepted: the receiver runs.
  while [ -z "$child" ] && kill -0 "$client" 2>/dev/null; do child=$(pgrep -P "$daemon" | head -1 || true); done
  t0=$(now_ns)
  if [ -n "$child" ]; then until_gone "$child"; fi
  t1=$(now_ns)
  wait "$client" || { echo "file_receive: the client failed: $(cat "$work/client.out")" >&2; exit 1; }
  local got
  got=$(stat -c %s "$root/boot/fw/image.bin")
  [ "$got" -eq "$size" ] || { echo "file_receive: received $got of $size bytes" >&2; exit 1; }
  echo $((t1 - t0))
}

peer_round() {
  local reply child t0 t1 got
  reply=$(peer send -c 0x8B10 -x "$filesend" -e 0xCB10 -w 5000)
  grep -q "result=0x00000000" <<<"$reply" ||
    { echo "file_receive: the file send was refused: $reply" >&2; exit 1; }
  child=$(pgrep -P "$daemon" | head -1)
  t0=$(now_ns)
  peer stream -p 22936 -f "$work/image.bin" >/dev/null
  until_gone "$child"
  t1=$(now_ns)
  got=$(stat -c %s "$root/boot/fw/file_receive.tmp")
  [ "$got" -eq "$size" ] || { echo "file_receive: received $got of $size bytes" >&2; exit 1; }
  # The failure verdict discards the received file.
  peer send -c 0x8B20 -r 1 -e 0xCB20 -w 15000 >/dev/null
  echo $((t1 - t0))
}

nc_round() {
  rm -f "$root/boot/fw/nc.bin"
  ip netns exec "$nas" nc -l -p 22940 >"$root/boot/fw/nc.bin" &
  local ncpid=$! t0 t1
  for _ in $(seq 200); do ip netns exec "$nas" ss -ltn | grep -q ':22940 ' && break; sleep 0.01; done
  t0=$(now_ns)
  peer stream -p 22940 -f "$work/image.bin" >/dev/null
  wait "$ncpid" || true
  t1=$(now_ns)
  local got
  got=$(stat -c %s "$root/boot/fw/nc.bin")
  [ "$got" -eq "$size" ] || { echo "file_receive: nc received $got of $size bytes" >&2; exit 1; }
  rm -f "$root/boot/fw/nc.bin"
  echo $((t1 - t0))
}

best() {
  local b="" t i
  for ((i = 0; i < rounds; i++)); do
    t=$("$@")
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}

# The three senders in turn, so that a busy machine weighs on all alike.
ours="" by_peer="" ref=""
for ((round = 0; round < rounds; round++)); do
  t=$(ours_round); if [ -z "$ours" ] || [ "$t" -lt "$ours" ]; then ours=$t; fi
  t=$(peer_round); if [ -z "$by_peer" ] || [ "$t" -lt "$by_peer" ]; then by_peer=$t; fi
  t=$(nc_round); if [ -z "$ref" ] || [ "$t" -lt "$ref" ]; then ref=$t; fi
done
awk -v a="$ours" -v p="$by_peer" -v b="$ref" -v mb="$mb" 'BEGIN {
  printf "file_receive: %d MiB over veth: lanagent_client to the receiver %.0f MB/s, nc %.0f MB/s, ratio %.2f\n",
    mb, mb * 1.048576 / (a / 1e9), mb * 1.048576 / (b / 1e9), b / a
  printf "file_receive: the same receiver fed by the bare test peer %.0f MB/s; client over peer %.2f\n",
    mb * 1.048576 / (p / 1e9), p / a }'
summary "file receive throughput" "$(awk -v a="$ours" -v mb="$mb" 'BEGIN { printf "%.0f MB/s", mb * 1.048576 / (a / 1e9) }')" \
  "nc into the same folder" "$(awk -v b="$ref" -v mb="$mb" 'BEGIN { printf "%.0f MB/s", mb * 1.048576 / (b / 1e9) }')" \
  "$(awk -v a="$ours" -v b="$ref" 'BEGIN { printf "%.2f", b / a }')" ">= 1.50"

# The checksum over the same (cached) file, beside cksum's CRC.
sum_us() { "$bin/acp_peer" sum -f "$work/image.bin" | sed -n 's/.* us=\([0-9]*\).*/\1/p'; }
cksum_ns() {
  local t0 t1
  t0=$(now_ns)
  cksum "$work/image.bin" >/dev/null
  t1=$(now_ns)
  echo $((t1 - t0))
}
ours_sum=$(best sum_us)
ref_sum=$(best cksum_ns)
awk -v a="$ours_sum" -v b="$ref_sum" -v mb="$mb" 'BEGIN {
  printf "file_receive: checksum of %d MiB: lanagent %.0f MB/s, cksum %.0f MB/s, ratio %.2f\n",
    mb, mb * 1.048576 / (a / 1e6), mb * 1.048576 / (b / 1e9), (b / 1e3) / a }'
