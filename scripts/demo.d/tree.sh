# shellcheck shell=bash
# The simulated appliance's file system, made by the demo (sourced; bash).
#
# make_tree ROOT BIN makes under ROOT what the box's programs find on a real
# appliance: board driver files, the firmware description, settings with two
# shares, accounts, the feature store and its feature file, the disk settings,
# the watch list of procwarden and the programs where the install table puts
# them (/usr/local/sbin and /usr/local/bin). Nothing
# here runs a daemon; the box's boot script does (demo.d/boot).

# Fixture accounts: the administrator (lets a PC send files) and one share user.
demo_admin_pw=demo-admin
demo_user=mira
demo_user_pw=mira-pass-7

# The install table (cmake/Install.cmake) says where each program lives and
# under which other names it starts; the programs run one another by those
# paths, so the box has each built program there, and its start names beside
# it (links into the build, whose start-name links keep the name).
tree_install_table="$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../cmake/Install.cmake"

link_programs() {
  local root=$1 bin=$2 what path names dir name
  while IFS='|' read -r what path names; do
    what=${what//[\" ]/} path=${path// /}
    [ -n "$what" ] && [ "${path#/}" != "$path" ] && [ -f "$bin/$what" ] || continue
    dir=$root${path%/*}
    mkdir -p "$dir"
    ln -sfn "$bin/$what" "$dir/${path##*/}"
    for name in $names; do
      name=${name//\"/}
      if [ -n "$name" ] && [ -e "$bin/$name" ]; then ln -sfn "$bin/$name" "$dir/$name"; fi
    done
  done < <(sed -n '/^set(KESTRUN_INSTALL_TABLE/,/^)/{/^ *"/p}' "$tree_install_table")
  return 0
}

make_tree() {
  local root=$1 bin=$2
  mkdir -p "$root"/{etc/tavik,etc/init.d,etc/samba,etc/proftpd/locale,etc/pam.d,etc/logrotate.d,etc/sleepwarden} \
           "$root"/{bin,sbin,usr/local/sbin,usr/local/bin,boot,tmp,dev,home,mnt/array1,mnt/usbdisk1} \
           "$root"/var/{run,log/samba,tmp,tun,lock,lib/samba/private,cache/samba,lib/nfs} \
           "$root"/run/samba \
           "$root"/proc/kestrun/gpio/{led,fan,switch,power_control} "$root"/sys/class/kestrun/u-boot
  chmod 1777 "$root/tmp" "$root/var/tmp"

  # ---- the board: firmware description, CPU state, LEDs, fan and power rails
  cat >"$root/proc/kestrun/firmware" <<'EOT'
PRODUCTNAME=KS-4200/R1
VERSION=1.34
SUBVERSION=FLASH 0.08
PRODUCTID=0x00007E51
BUILDDATE=2026/11/02 10:20:30
EOT
  cat >"$root/etc/homarra_release" <<'EOT'
VERSION=1.34
SUBVERSION=HDD 1.34
BUILDDATE=2026/11/02 10:20:30
EOT
  echo normal_state >"$root/proc/kestrun/cpu_status"
  local led
  for led in power info alarm eth func; do echo off >"$root/proc/kestrun/gpio/led/$led"; done
  for led in power info alarm func; do echo off >"$root/proc/kestrun/gpio/led/${led}_blink"; done
  echo on >"$root/proc/kestrun/gpio/led/power"
  : >"$root/proc/kestrun/gpio/fan/control"
  : >"$root/proc/kestrun/gpio/switch/sw_control"
  : >"$root/proc/kestrun/gpio/power_control/hdd"
  : >"$root/proc/kestrun/gpio/power_control/usb"

  # ---- settings: host, network, shares, NFS, disks
  cat >"$root/etc/tavik/info" <<'EOT'
hostname=KS-DEMO
workingmode=0
wg=WORKGROUP
string=Demo appliance
smb2=on
my_ipaddress=192.168.77.2
my_subnetmask=255.255.255.0
enet_port_1_ip_address=192.168.77.2
my_dns1=192.168.77.1
EOT
  # name<>volume<>comment<>users<>groups<>read-only users<>read-only groups<>SMB<>AFP<>FTP<>...
  cat >"$root/etc/tavik/shareinfo" <<EOT
public<>array1<>Everyone's files<>all<>all<>all<>all<>1<>0<>1<>0<><>0<>0<>0<>0<>0<>0<>
studio<>array1<>${demo_user}'s studio<>${demo_user}<><><><>1<>0<>1<>0<><>0<>0<>0<>0<>0<>0<>
EOT
  # name<>trash<>NFS<>search index<>...: the public share is also exported over NFS
  echo 'public<>off<>1<>0<>off<><><>' >"$root/etc/tavik/shareinfo.vfs"
  printf 'nfs_networkaddress=192.168.77.0\nnfs_subnetmask=24\n' >"$root/etc/tavik/nfs_info"
  printf 'array1=raid1\ndisk1=array1\ndisk2=array1\nusb_disk1=usbdisk1\n' >"$root/etc/tavik/diskinfo"
  echo KS-DEMO >"$root/etc/hostname"
  printf '127.0.0.1\tlocalhost\n192.168.77.2\tKS-DEMO\n' >"$root/etc/hosts"
  # The mount table the management service reads (the volumes themselves are
  # tmpfs mounts the boot script makes at these places).
  printf 'rootfs / rootfs rw 0 0\n/dev/md0 /boot ext3 rw 0 0\n/dev/md2 /mnt/array1 tmpfs rw 0 0\n/dev/sdc1 /mnt/usbdisk1 tmpfs rw 0 0\n' \
    >"$root/proc/mounts"
  : >"$root/dev/disk1"
  : >"$root/dev/disk2"

  # ---- accounts (real password hashes; the SMB server keeps its own copy)
  cat >"$root/etc/passwd" <<EOT
root:x:0:0:root:/root:/bin/sh
admin:x:52:52:admin:/home:/bin/false
guest:x:98:98:guest:/home:/bin/false
nobody:x:99:99:nobody:/home:/bin/false
${demo_user}:x:1000:1000:${demo_user}:/home:/bin/sh
EOT
  cat >"$root/etc/group" <<EOT
root:x:0:
admin:x:52:
guest:x:98:
nobody:x:99:
nogroup:x:65534:
hdusers:x:1000:${demo_user}
EOT
  {
    echo "root:*:19000:0:99999:7:::"
    echo "admin:$(openssl passwd -6 "$demo_admin_pw"):19000:0:99999:7:::"
    echo "${demo_user}:$(openssl passwd -6 "$demo_user_pw"):19000:0:99999:7:::"
  } >"$root/etc/shadow"
  chmod 600 "$root/etc/shadow"
  # The share accounts have no login shell; the FTP server accepts only
  # accounts whose shell is listed here, so the appliance lists /bin/false.
  printf '/bin/sh\n/bin/bash\n/bin/false\n' >"$root/etc/shells"
  printf '%s\n' "$demo_user_pw" >"$root/etc/tavik/.demo_user_pw"  # for the boot script's smbpasswd
  chmod 600 "$root/etc/tavik/.demo_user_pw"

  # ---- the feature store: erased flash with a boot loader environment;
  # putfeat writes the model's features, showfeat lists them as the feature file
  head -c 65536 /dev/zero | tr '\0' '\377' >"$root/boot/nas_feature"
  printf 'baudrate=115200\nbootdelay=3\n' | mkenvimage -s 8192 -o "$root/tmp/env.img" -
  dd if="$root/tmp/env.img" of="$root/boot/nas_feature" conv=notrunc status=none
  rm -f "$root/tmp/env.img"
  echo 0x0 >"$root/sys/class/kestrun/u-boot/env_offset"
  echo 0x2000 >"$root/sys/class/kestrun/u-boot/env_size"
  KESTRUN_ROOT="$root" "$bin/putfeat" -f PID=0x7E51 SERIES_NAME=Homarra PRODUCT_NAME=KS-4200/R1 \
    MAX_DISK_NUM=2 MAX_USBDISK_NUM=2 MAX_ARRAY_NUM=1 SUPPORT_RAID=on DEVICE_NETWORK_PRIMARY=eth0 >/dev/null
  KESTRUN_ROOT="$root" "$bin/showfeat" >"$root/etc/nas_feature"

  # ---- the programs, where the appliance keeps them (links into the build)
  link_programs "$root" "$bin"
  local p
  # Outside tools the management service runs: fakes that only note their call.
  printf '#!/bin/sh\necho KS-DEMO\n' >"$root/bin/hostname"
  for p in etc/init.d/networking.sh etc/init.d/smb.sh etc/init.d/atalk.sh sbin/dhcpcd; do
    printf '#!/bin/sh\necho "%s $*" >>/var/log/tool-calls\n' "/$p" >"$root/$p"
  done
  chmod 755 "$root/bin/hostname" "$root"/etc/init.d/*.sh "$root/sbin/dhcpcd"

  # ---- housekeeping: the system log is a watched log; procwarden's watch list
# (the boot script adds the daemons it starts after procwarden)
  printf '/var/log/messages {\n  size 20M\n}\n' >"$root/etc/logrotate.d/syslog"
  : >"$root/var/log/messages"
  cat >"$root/var/run/procwarden.list" <<'EOT'
# PIDFILE PROGRAM INTERVAL START-COMMAND
/var/run/alarmkeeper.pid /usr/local/sbin/alarmkeeper 10 /usr/local/sbin/alarmkeeper
/var/run/panelctl.pid /usr/local/sbin/panelctl 10 /usr/local/sbin/panelctl -p
/var/tun/logsized.pid /usr/local/sbin/logsized 10 /usr/local/sbin/logsized
EOT
  chmod 644 "$root/var/run/procwarden.list"

  # The kernel's network files are those of the box's own namespaces.
  ln -s /proc/self/net "$root/proc/net"
  ln -s /sys/class/net "$root/sys/class/net"
}
