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

# shellcheck source=lib/netpair.sh
. "$top/bench/lib/netpair.sh"
netpair "kb$$" 192.168.77

mkdir -p "$root/var/run" "$root/var/log" "$root/etc"
KESTRUN_ROOT=$root KESTRUN_LOG_FILE=$root/var/log/syslog \
  ip netns exec "$nas" "$bin/lanagent_server" -i eth0 >/dev/null 2>&1
ip netns exec "$nas" socat UDP4-LISTEN:22940,reuseaddr PIPE >/dev/null 2>&1 &
disown  # ended with its namespace

peer() { ip netns exec "$pc" "$bin/acp_peer" rtt -t "$nas_ip" -D "$nas_mac" -c 0x8040 "$@"; }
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
