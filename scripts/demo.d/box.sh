# shellcheck shell=bash
# The box and the PC: namespaces the demo makes and removes (sourced; bash, root).
#
# The box runs in a user namespace whose root is an unprivileged range of host
# user IDs (box_uid_base and up), with its own mount, process and network
# namespaces: what it mounts, signals or binds stays in it. The PC is a plain
# network namespace. A virtual cable (veth pair) joins the two; nothing else of
# this machine's network changes.

box_uid_base=410000
box_uid_count=65536

# wait_own_ns PID KIND: until the process has a namespace of that kind other
# than this shell's (at most five seconds).
wait_own_ns() {
  local ours
  ours=$(readlink "/proc/self/ns/$2")
  for _ in $(seq 100); do
    [ "$(readlink "/proc/$1/ns/$2" 2>/dev/null)" != "$ours" ] && return 0
    sleep 0.05
  done
  return 1
}

# box_start ROOT WORK BOOT: starts the box's process 1 (the boot script); sets
# box_pid to the host PID that holds the box's namespaces as soon as it exists,
# so that a failure from there on still leaves the box to the clean-up.
box_start() {
  local root=$1 work=$2 boot=$3 pid
  # Everything of the tree belongs to the box's root (host IDs of the range).
  chown -R "$box_uid_base:$box_uid_base" "$root"
  # The user namespace is made by a process of the unprivileged user; once its ID
  # map is written, it goes on to make the other namespaces as the box's root.
  setpriv --reuid="$box_uid_base" --regid="$box_uid_base" --clear-groups -- \
    unshare --user -- /bin/sh -c \
    'while [ ! -e "$1/mapped" ]; do sleep 0.05; done
     exec unshare --mount --net --pid --uts --ipc --fork --kill-child --mount-proc "$2" "$3" "$1"' \
    sh "$work" "$boot" "$root" >"$work/boot.log" 2>&1 </dev/null &
  pid=$!
  # shellcheck disable=SC2034  # the caller's variable
  box_pid=$pid
  wait_own_ns "$pid" user  # its ID map can be written only once it has left ours
  echo "0 $box_uid_base $box_uid_count" >"/proc/$pid/uid_map"
  echo "0 $box_uid_base $box_uid_count" >"/proc/$pid/gid_map"
  touch "$work/mapped"
  wait_own_ns "$pid" net
}

# net_start BOXPID PCNS: the PC's namespace and the cable; the box's end is
# its eth0 (192.168.77.2), the PC's its eth0 (192.168.77.10).
net_start() {
  local box=$1 pc=$2
  ip netns add "$pc"
  # Made inside the PC's namespace with its other end in the box's: the cable
  # never appears in this machine's own network. Addresses locally administered.
  ip -n "$pc" link add eth0 address 02:4b:53:00:77:10 type veth \
    peer name eth0 address 02:4b:53:00:77:02 netns "$box"
  nsenter -t "$box" -n ip addr add 192.168.77.2/24 dev eth0
  ip -n "$pc" addr add 192.168.77.10/24 dev eth0
  nsenter -t "$box" -n sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip netns exec "$pc" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  nsenter -t "$box" -n ip link set lo up
  nsenter -t "$box" -n ip link set eth0 up
  ip -n "$pc" link set lo up
  ip -n "$pc" link set eth0 up
}

# box_init BOXPID: the host PID of the box's process 1 (the boot script).
box_init() {
  local init
  read -r init _ <"/proc/$1/task/$1/children" 2>/dev/null
  echo "${init:-$1}"
}

# in_box BOXPID COMMAND...: runs a command inside the box, as its root.
in_box() {
  local box=$1
  shift
  nsenter -t "$(box_init "$box")" -U -m -n -p -u -- "$@"
}

# box_stop BOXPID PCNS: ends the box (its process 1 takes every process of the
# box with it; the mounts go with the mount namespace) and removes the PC.
box_stop() {
  local box=$1 pc=$2
  if [ -n "$box" ] && kill -0 "$box" 2>/dev/null; then
    # The kernel ends every process of a process namespace with its process 1.
    kill -KILL "$(box_init "$box")" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$box" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$box" 2>/dev/null || true
  fi
  if [ -n "$pc" ] && [ -e "/run/netns/$pc" ]; then
    ip netns pids "$pc" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$pc" 2>/dev/null || true
  fi
  return 0
}
