#!/usr/bin/env bash
# The daemon's memory: resident and private (clean + dirty) memory of
# lanagent_server idle, after a warm-up of 1,000 mixed requests and after
# 100,000 more (discover, ping, interface list and detail, and four kinds of
# datagram it refuses) from the test peer in another network namespace. The
# private memory is what the daemon costs the board beyond the shared C and C++
# libraries. Needs root.
set -euo pipefail
top=${KESTRUN_TOP:?run through scripts/bench}
bin=${KESTRUN_BUILD:?run through scripts/bench}/bin
count=${DAEMON_MEMORY_COUNT:-100000}
if [ "$(id -u)" -ne 0 ]; then
  echo "daemon_memory: needs root (network namespaces); skipped"
  exit 0
fi

# shellcheck source=lib/netpair.sh
. "$top/bench/lib/netpair.sh"
# shellcheck source=lib/summary.sh
. "$top/bench/lib/summary.sh"
netpair "km$$" 192.168.78

nas_daemon

# "resident private" in KiB from the kernel's summary of the mappings.
memory() {
  awk '/^Rss:/ { rss = $2 } /^Private_(Clean|Dirty):/ { priv += $2 }
       END { print rss, priv }' "/proc/$daemon_pid/smaps_rollup"
}
mix() { ip netns exec "$pc" "$bin/acp_peer" mix -t "$nas_ip" -D "$nas_mac" -N "$1"; }

for _ in $(seq 50); do ip netns exec "$pc" "$bin/acp_peer" rtt -t "$nas_ip" -D "$nas_mac" -N 1 >/dev/null 2>&1 && break; sleep 0.1; done
read -r idle_rss idle_priv < <(memory)
mix 1000 >/dev/null || { echo "daemon_memory: the warm-up went unanswered" >&2; exit 1; }
read -r warm_rss warm_priv < <(memory)
out=$(mix "$count") || { echo "daemon_memory: $out" >&2; exit 1; }
read -r end_rss end_priv < <(memory)

printf 'daemon_memory: %-28s resident %6d KiB   private %5d KiB\n' "idle" "$idle_rss" "$idle_priv" \
  "after 1,000 requests" "$warm_rss" "$warm_priv" "after $count more" "$end_rss" "$end_priv"
echo "daemon_memory: $out"
growth=$((end_priv - warm_priv))
summary "lanagent_server private, idle" "$idle_priv KiB" "-" "-" "$(awk -v k="$idle_priv" 'BEGIN { printf "%.2f", k / 1024 }') MiB" "<= 1.00"
summary "lanagent_server private growth" "$growth KiB" "after $count requests" "-" "$growth" "<= 0"
