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
# shellcheck source=lib/summary.sh
. "$top/bench/lib/summary.sh"
netpair "kb$$" 192.168.77

nas_daemon
ip netns exec "$nas" socat UDP4-LISTEN:22940,reuseaddr PIPE >/dev/null 2>&1 &
disown  # ended with its namespace

peer() { ip netns exec "$pc" "$bin/acp_peer" rtt -t "$nas_ip" -D "$nas_mac" -c 0x8040 "$@"; }
# Warm up both (ARP entries, caches), then measure.
for _ in $(seq 50); do peer -N 10 >/dev/null 2>&1 && break; sleep 0.1; done
for _ in $(seq 50); do peer -p 22940 -N 10 >/dev/null 2>&1 && break; sleep 0.1; done

# Rounds of both in turn; the best of each, so that a burst of other work on
# the machine does not decide the ratio.
rounds=${ACP_PING_ROUNDS:-3}
mean() { peer "$@" -N "$count" | sed -n 's/.*mean_us=\([0-9.]*\).*/\1/p'; }
ours="" echo_us=""
for _ in $(seq "$rounds"); do
  a=$(mean)
  b=$(mean -p 22940)
  if [ -z "$a" ] || [ -z "$b" ]; then
    echo "acp_ping: a round trip failed (lanagent: '${a}', socat: '${b}')" >&2
    exit 1
  fi
  ours=$(awk -v x="$a" -v y="$ours" 'BEGIN { print (y == "" || x < y) ? x : y }')
  echo_us=$(awk -v x="$b" -v y="$echo_us" 'BEGIN { print (y == "" || x < y) ? x : y }')
done
ratio=$(awk -v a="$ours" -v b="$echo_us" 'BEGIN { printf "%.2f", a / b }')
awk -v a="$ours" -v b="$echo_us" -v n="$count" -v r="$rounds" -v q="$ratio" 'BEGIN {
  printf "acp_ping: best of %d rounds of %d round trips: lanagent ping %.1f us, socat UDP echo %.1f us, ratio %s\n", r, n, a, b, q }'
summary "acp_ping round trip" "$ours us" "socat UDP echo" "$echo_us us" "$ratio" "<= 1.30"
