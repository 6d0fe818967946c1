#!/usr/bin/env bash
# A fleet of simulated appliances: N network namespaces, each with a real
# lanagent_server over its own small simulated root (its /bin/hostname prints
# its own name), all on one bridge with the PC's namespace. For each N of
# KESTRUN_BENCH_FLEET_N (default "50 250 1000"; a size whose daemons cannot all
# be started is reported and the larger ones skipped):
#   - discover, several runs: the time from the broadcast to the last appliance
#     listed, and the appliances listed over those started (every one, every run);
#   - the client's peak memory in a fleet update of every appliance (--all, a
#     64 KiB file, 64 at once);
# and at 50 appliances a fleet update of a 16 MiB file (8 at once) against 50
# single updates of the same file one after another. Needs root.
set -euo pipefail
shopt -s inherit_errexit
top=${KESTRUN_TOP:?run through scripts/bench}
bin=${KESTRUN_BUILD:?run through scripts/bench}/bin
sizes=${KESTRUN_BENCH_FLEET_N:-50 250 1000}
if [ "$(id -u)" -ne 0 ]; then
  echo "fleet: needs root (network namespaces); skipped"
  exit 0
fi
# shellcheck source=lib/summary.sh
. "$top/bench/lib/summary.sh"

tag="kfl$$"
sw="$tag-sw"
pc="$tag-pc"
pc_ip=192.168.99.250
password=fleet-bench-pw
work=$(mktemp -d /tmp/kestrun-bench-fleet-XXXXXX)
started=0

# Appliance i (from 1) at 192.168.96.0/22.
ip_of() { echo "192.168.$((96 + $1 / 256)).$(($1 % 256))"; }
ns_of() { echo "$tag-$1"; }

teardown() {
  local i p
  for ((i = 1; i <= started; i++)); do
    for p in $(ip netns pids "$(ns_of "$i")" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    echo "netns del $(ns_of "$i")"
  done | ip -force -batch - 2>/dev/null || true
  started=0
  rm -rf "$work/nas"
}
cleanup() {
  teardown
  for p in $(ip netns pids "$pc" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
  ip netns del "$pc" 2>/dev/null || true
  ip netns del "$sw" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The switch and the PC.
ip netns add "$sw"
ip -n "$sw" link add br0 type bridge
ip -n "$sw" link set br0 up
ip netns add "$pc"
ip link add "${tag}p" netns "$pc" type veth peer name "${tag}P" netns "$sw"
ip -n "$pc" link set "${tag}p" name eth0
ip -n "$pc" addr add "$pc_ip/22" dev eth0
ip -n "$pc" link set lo up
ip -n "$pc" link set eth0 up
ip -n "$sw" link set "${tag}P" master br0 up
mkdir -p "$work/pc/tmp"

# The appliance's tree, copied for each one.
tmpl="$work/template"
mkdir -p "$tmpl/etc/tavik" "$tmpl/proc/kestrun" "$tmpl/var/run" "$tmpl/var/log" "$tmpl/tmp" "$tmpl/mnt/data" "$tmpl/bin"
echo "admin:x:52:52::/home:/bin/false" >"$tmpl/etc/passwd"
echo "admin:$(openssl passwd -6 "$password"):19000:0:99999:7:::" >"$tmpl/etc/shadow"
chmod 600 "$tmpl/etc/shadow"
printf 'PRODUCTNAME=FLEET-1\nVERSION=1.00\nPRODUCTID=0x00007E51\n' >"$tmpl/proc/kestrun/firmware"
: >"$tmpl/etc/kestrun.conf"

# Starts appliances 1..n (those not yet running); sets started to how many run.
start_fleet() {
  local n=$1 i ns from=$((started + 1))
  for ((i = from; i <= n; i++)); do echo "netns add $(ns_of "$i")"; done | ip -batch - || return 1
  for ((i = from; i <= n; i++)); do
    echo "link add ${tag}a$i netns $(ns_of "$i") type veth peer name ${tag}b$i netns $sw"
  done | ip -batch - || return 1
  for ((i = from; i <= n; i++)); do echo "link set ${tag}b$i master br0 up"; done | ip -n "$sw" -batch - || return 1
  for ((i = from; i <= n; i++)); do
    ns=$(ns_of "$i")
    ip -n "$ns" -batch - <<EOF || return 1
link set ${tag}a$i name eth0
addr add $(ip_of "$i")/22 dev eth0
link set lo up
link set eth0 up
EOF
    local root="$work/nas/$i"
    mkdir -p "$work/nas"
    cp -a "$tmpl" "$root"
    printf 'workingmode=0\nmy_ipaddress=%s\nmy_subnetmask=255.255.252.0\n' "$(ip_of "$i")" >"$root/etc/tavik/info"
    printf '#!/bin/sh\necho fl-%04d\n' "$i" >"$root/bin/hostname"
    chmod 755 "$root/bin/hostname"
    KESTRUN_ROOT=$root KESTRUN_LOG_FILE=$root/var/log/syslog \
      ip netns exec "$ns" "$bin/lanagent_server" -i eth0 >/dev/null 2>&1 || return 1
    started=$i
  done
  for ((i = 1; i <= n; i++)); do
    local t
    for t in $(seq 200); do [ -s "$work/nas/$i/var/run/lanagent_server-eth0.pid" ] && break; sleep 0.05; done
    [ -s "$work/nas/$i/var/run/lanagent_server-eth0.pid" ] || return 1
  done
}

client() {
  ip netns exec "$pc" env KESTRUN_ROOT="$work/pc" "$bin/lanagent_client" -i eth0 "$@"
}

# One discover: prints "listed seconds" (seconds from the start to the last
# appliance listed); the losses the client reports go to $work/discover.err.
discover_once() {
  local t0
  t0=$(date +%s.%N)
  # Line-buffered, so that each line is stamped when the client prints it.
  stdbuf -oL ip netns exec "$pc" env KESTRUN_ROOT="$work/pc" "$bin/lanagent_client" -i eth0 -c discover -s \
    2>"$work/discover.err" | perl -MTime::HiRes=time -ne 'printf "%.6f %s", time, $_' >"$work/discover.out" || true
  awk -v t0="$t0" '
    $2 ~ /^total:/ { sub("total:", "", $2); total = $2 }
    $3 ~ /^fl-/ { last = $1 }
    END { printf "%d %.3f\n", total, (last ? last - t0 : 0) }' "$work/discover.out"
}

# The client's peak memory (KiB) in a fleet update of every appliance.
fleet_memory() {
  head -c 65536 /dev/urandom >"$work/small.bin"
  ip netns exec "$pc" env KESTRUN_ROOT="$work/pc" /usr/bin/time -f '%M' -o "$work/time.out" \
    "$bin/lanagent_client" -i eth0 -c filesend --all -J 64 -q -F "$work/small.bin" -D /mnt/data/small.bin \
    -P - <<<"$password" >"$work/fleet-all.out" 2>&1 || true
  local installed
  installed=$(sed -n 's/.*: \([0-9]*\) of \([0-9]*\) appliances installed.*/\1/p' "$work/fleet-all.out")
  echo "$(tail -1 "$work/time.out") ${installed:-0}"
}

# At 50: one fleet update against single updates one after another.
update_race() {
  local n=50 i t0 t1 fleet single targets=""
  head -c $((16 << 20)) /dev/urandom >"$work/image.bin"
  for ((i = 1; i <= n; i++)); do targets+="${targets:+,}$(ip_of "$i")"; done
  t0=$(date +%s%N)
  client -c filesend -I "$targets" -q -F "$work/image.bin" -D /mnt/data/image.bin -P - <<<"$password" \
    >"$work/fleet.out" 2>&1 || { echo "fleet: the fleet update failed:"; tail -5 "$work/fleet.out"; } >&2
  t1=$(date +%s%N)
  fleet=$((t1 - t0))
  for ((i = 1; i <= n; i++)); do rm -f "$work/nas/$i/mnt/data/image.bin"; done
  t0=$(date +%s%N)
  for ((i = 1; i <= n; i++)); do
    client -I "$(ip_of "$i")" -c filesend -q -F "$work/image.bin" -D /mnt/data/image.bin -P - <<<"$password" \
      >"$work/single.out" 2>&1 || { echo "fleet: a single update failed: $(tail -1 "$work/single.out")" >&2; }
  done
  t1=$(date +%s%N)
  single=$((t1 - t0))
  local ok=0
  for ((i = 1; i <= n; i++)); do cmp -s "$work/image.bin" "$work/nas/$i/mnt/data/image.bin" && ok=$((ok + 1)); done
  awk -v f="$fleet" -v s="$single" -v ok="$ok" 'BEGIN {
    printf "fleet: 16 MiB to 50 appliances: one fleet update %.1f s, 50 single updates %.1f s, ratio %.3f (%d installed by the singles)\n",
      f / 1e9, s / 1e9, f / s, ok }'
  summary "fleet update, 16 MiB to 50 appliances" "$(awk -v f="$fleet" 'BEGIN { printf "%.1f s", f / 1e9 }')" \
    "50 single updates in turn" "$(awk -v s="$single" 'BEGIN { printf "%.1f s", s / 1e9 }')" \
    "$(awk -v f="$fleet" -v s="$single" 'BEGIN { printf "%.3f", f / s }')" "<= 0.25"
}

for n in $sizes; do
  t0=$(date +%s)
  if ! start_fleet "$n"; then
    echo "fleet: could start only $started of $n appliances here; $n and larger skipped"
    break
  fi
  # A daemon writes its pid file before it opens its sockets: the fleet is
  # ready once a discover lists every one (a few tries at most).
  for ((r = 0; r < 10; r++)); do
    read -r listed _ < <(discover_once)
    [ "$listed" -ge "$n" ] && break
    sleep 1
  done
  echo "fleet: $n appliances started in $(($(date +%s) - t0)) s ($listed answered the warm-up discover)"
  runs=5
  [ "$n" -ge 1000 ] && runs=3
  worst=$n slowest=0 lines=""
  for ((r = 0; r < runs; r++)); do
    read -r listed secs < <(discover_once)
    lines+=" $listed/${secs}s"
    [ "$listed" -lt "$worst" ] && worst=$listed
    slowest=$(awk -v a="$slowest" -v b="$secs" 'BEGIN { print (b > a ? b : a) }')
    [ -s "$work/discover.err" ] && echo "fleet: the client said: $(cat "$work/discover.err")"
  done
  echo "fleet: discover of $n appliances, listed/time to the last:$lines"
  summary "fleet discover, $n appliances (worst of $runs)" "$worst of $n listed, last after ${slowest} s" "-" "-" \
    "$(awk -v w="$worst" -v n="$n" 'BEGIN { printf "%.3f", w / n }')" ">= 1.00"
  read -r kib installed < <(fleet_memory)
  echo "fleet: update of all $n appliances (--all, 64 KiB, 64 at once): $installed installed, client peak memory $kib KiB"
  summary "client memory, fleet update of $n appliances" "$((kib / 1024)) MiB ($installed installed)" "-" "-" \
    "$(awk -v k="$kib" 'BEGIN { printf "%.2f", k / 1024 }')" "< 8"
  if [ "$n" -eq 50 ] || { [ "$n" -gt 50 ] && [ -z "${raced:-}" ]; }; then
    update_race
    raced=1
  fi
done
