# Sourced by the benchmark scripts: two network namespaces "$nas" and "$pc",
# each with an interface eth0 of one veth pair (the appliance at .2, the PC at
# .10 of the given /24 prefix), a temporary folder "$root" for the simulated
# appliance, and their removal (with whatever runs inside) when the script ends.
# Usage: netpair TAG PREFIX   (for example: netpair kb$$ 192.168.77)
# Sets nas, pc, root, nas_ip, pc_ip and nas_mac. Extra folders to remove at the
# end go into the array cleanup_dirs. nas_daemon then starts lanagent_server.
cleanup_dirs=()
netpair() {
  local tag=$1 prefix=$2
  nas="$tag-nas"
  pc="$tag-pc"
  nas_ip="$prefix.2"
  pc_ip="$prefix.10"
  root=$(mktemp -d /tmp/kestrun-bench-XXXXXX)
  trap netpair_cleanup EXIT
  ip netns add "$nas"
  ip netns add "$pc"
  ip link add "${tag}a" netns "$nas" type veth peer name "${tag}b" netns "$pc"
  ip -n "$nas" link set "${tag}a" name eth0
  ip -n "$pc" link set "${tag}b" name eth0
  ip -n "$nas" addr add "$nas_ip/24" dev eth0
  ip -n "$pc" addr add "$pc_ip/24" dev eth0
  local ns
  for ns in "$nas" "$pc"; do
    ip -n "$ns" link set lo up
    ip -n "$ns" link set eth0 up
  done
  nas_mac=$(ip netns exec "$nas" cat /sys/class/net/eth0/address)
}

netpair_cleanup() {
  local ns p
  for ns in "$nas" "$pc"; do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$root" "${cleanup_dirs[@]}"
}

# Starts lanagent_server (from "$bin") on eth0 of "$nas" over the simulated
# appliance in "$root", in the background as the appliance runs it; sets
# daemon_pid once the pid file is there.
nas_daemon() {
  mkdir -p "$root/var/run" "$root/var/log" "$root/etc/tavik"
  KESTRUN_ROOT=$root KESTRUN_LOG_FILE=$root/var/log/syslog \
    ip netns exec "$nas" "$bin/lanagent_server" -i eth0 >/dev/null 2>&1
  local pidfile="$root/var/run/lanagent_server-eth0.pid" _
  for _ in $(seq 100); do [ -s "$pidfile" ] && break; sleep 0.05; done
  daemon_pid=$(cat "$pidfile")
}
