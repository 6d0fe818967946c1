#!/usr/bin/env bash
# The installed bash completions, loaded by bash-completion by the command's
# name as in an interactive shell, and called as it calls them: what each offers.
#   - kestrun_cmd's first word: exactly the entries the program's own usage
#     lists (the program judges the list taken from its table);
#   - lanagent_client: its commands after -c, this machine's interfaces after -i;
#   - confsmith: its services after -c.
# Usage: completion_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
DESTDIR=$tmp/root "$cmake" --install "$build" --component runtime >/dev/null
share=$tmp/root/usr/share/bash-completion
[ -d "$share/completions" ] || { echo "FAIL: no completions installed" >&2; exit 1; }

failures=0
# offer WORD... : the words the completion offers for the last word of the line.
offer() {
  BASH_COMPLETION_USER_DIR=$share bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    __load_completion "$1" || { echo "no completion loaded for $1" >&2; exit 1; }
    spec=$(complete -p "$1") || exit 1
    fn=$(sed -n "s/.* -F \([^ ]*\) .*/\1/p" <<<"$spec")
    [ -n "$fn" ] || { echo "no completion function in: $spec" >&2; exit 1; }
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' offer "$@" | sort
}
expect() {  # expect "WANTED WORDS" WORD... : the offer is exactly these words
  local want got
  want=$(tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort)
  shift
  got=$(offer "$@")
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$*' offers: ${got//$'\n'/ }; expected: ${want//$'\n'/ }" >&2
    failures=$((failures + 1))
  fi
}
contains() {  # contains "WORDS" WORD... : the offer holds each of these words
  local want=$1 got w
  shift
  got=$(offer "$@")
  for w in $want; do
    grep -qx -- "$w" <<<"$got" || { echo "FAIL: '$*' does not offer $w (offers: ${got//$'\n'/ })" >&2; failures=$((failures + 1)); }
  done
}

# kestrun_cmd: every entry its usage (without arguments, status 1) names, no other; a prefix narrows them.
entries=$({ "$build/bin/kestrun_cmd" 2>&1 || true; } | sed -n 's/^  \([a-z_]*\).*/\1/p' | sort -u | tr '\n' ' ')
[ "$(wc -w <<<"$entries")" -gt 20 ] || { echo "FAIL: kestrun_cmd's usage lists no entries: $entries" >&2; exit 1; }
expect "$entries" kestrun_cmd ''
expect "disk_readerrorcnt disk_signature diskname diskpath disktemp" kestrun_cmd dis
expect "" kestrun_cmd getkey ''  # files after the entry (the default completion)

# lanagent_client: the commands of its table, first and last rows included.
contains "discover ping cmd filesend firmup info_raid get_error_state" lanagent_client -i lo -c ''
expect "get_lvm_info_detail get_lvm_volume_info" lanagent_client -i lo -c get_lv
expect "on off" lanagent_client -c change_ip_if_set -J ''
# This machine's interfaces, all of them and no other word.
interfaces=$(ls /sys/class/net | tr '\n' ' ')
expect "$interfaces" lanagent_client -i ''
contains "lo" lanagent_client -i l

# confsmith: its services, every row of the table.
expect "samba sftp proftpd atalk syslog iscsi nfs lantern snmp dhcps" confsmith -c ''
expect "samba sftp snmp syslog" confsmith -d 1 -c s
expect "$interfaces" confsmith -m ''

if [ "$failures" -gt 0 ]; then
  echo "completion_test: $failures failure(s)" >&2
  exit 1
fi
echo "completion_test: kestrun_cmd, lanagent_client and confsmith offer what their tables hold"
