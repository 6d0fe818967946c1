#!/usr/bin/env bash
# ACP ping round trip against a plain UDP echo over the same veth pair.
# The daemon runs in one network namespace on an interface named eth0, the test
# peer in another; the reference is socat echoing datagrams in the daemon's
# namespace. Prints both mean round trips and their ratio. Needs root.
set -euo pipefail
top=${KESTRUN_TOP:?run through scripts/bench}
bin=${KESTRUN_BUILD:?run through scripts/bench}/bin
count=${ACP_PING_COUNT:-3000}
if [ "$(id -u)" -ne 0 ]; then
  echo "acp_ping: needs root (network namespaces); skipped"
  exit 0
fi

tag="kb$$"
nas="$tag-nas"
pc="$tag-pc"
root=$(mktemp -d /tmp/kestrun-bench-XXXXXX)
cleanup() {
  for ns in "$nas" "$pc"; do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$root"
}
trap cleanup EXIT

ip netns add "$nas"
ip netns add "$pc"
ip link add "${tag}a" netns "$nas" type veth peer name "${tag}b" netns "$pc"
ip -n "$nas" link set "${tag}a" name eth0
ip -n "$pc" link set "${tag}b" name eth0
ip -n "$nas" addr add 192.168.77.2/24 dev eth0
ip -n "$pc" addr add 192.168.77.10/24 dev eth0
for ns in "$nas" "$pc"; do
  ip -n "$ns" link set lo up
  ip -n "$ns" link set eth0 up
done
nas_mac=$(ip netns exec "$nas" cat /sys/class/net/eth0/address)

mkdir -p "$root/var/run" "$root/var/log" "$root/etc"
KESTRUN_ROOT=$root KESTRUN_LOG_FILE=$root/var/log/syslog \
  ip netns exec "$nas" "$bin/lanagent_server" -i eth0 >/dev/null 2>&1
ip netns exec "$nas" socat UDP4-LISTEN:22940,reuseaddr PIPE >/dev/null 2>&1 &
disown  # ended with its namespace

peer() { ip netns exec "$pc" "$bin/acp_peer" rtt -t 192.168.77.2 -D "$nas_mac" -c 0x8040 "$@"; }
# Warm up both (ARP entries, caches), then measure.
for _ in $(seq 50); do peer -N 10 >/dev/null 2>&1 && break; sleep 0.1; done
for _ in $(seq 50); do peer -p 22940 -N 10 >/dev/null 2>&1 && break; sleep 0.1; done

ours=$(peer -N "$count" | sed -n 's/.*mean_us=\([0-9.]*\).*/\1/p')
echo_us=$(peer -p 22940 -N "$count" | sed -n 's/.*mean_us=\([0-9.]*\).*/\1/p')
if [ -z "$ours" ] || [ -z "$echo_us" ]; then
  echo "acp_ping: a round trip failed (lanagent: '${ours}', socat: '${echo_us}')" >&2
  exit 1
fi
awk -v a="$ours" -v b="$echo_us" -v n="$count" 'BEGIN {
  printf "acp_ping: %d round trips: lanagent ping %.1f us, socat UDP echo %.1f us, ratio %.2f\n", n, a, b, a / b }'
