#!/usr/bin/env bash
# ifconfig in the Shell of every build, over the Ipv4Stack driver of the
# same build on a NIC that reaches nobody, on virtual time: the messages
# and statuses of ifconfig.nsh, then a second run on the same variables
# file (and a second NIC) that must find the first run's settings again;
# and over Ip4ConfigLate, whose addresses apply late or never, the wait.
#
#   ifconfig-runs.sh RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL
set -euo pipefail
here=$(dirname "$0")

# shellcheck source=../../../../Test/Integration/check.sh
source "$here/../../../../Test/Integration/check.sh"

runner=$1 runner32=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/ifconfig/*.nsh "$work/"
for entry in "host:$runner:$3" "x64:$runner:$4" "ia32:$runner32:$5"; do
  IFS=: read -r arch run shell <<<"$entry"
  vars="$work/$arch.vars"
  rm -f "$vars"
  for step in "ifconfig:--nic --driver Ipv4Stack" "kept:--nic --nic --driver Ipv4Stack" "late:--driver Ip4ConfigLate"; do
    name=${step%%:*} options=${step#*:}
    # shellcheck disable=SC2086
    out=$( ([ "$arch" = host ] || ulimit -s 128
            exec timeout 120 "$run" "$shell" --fs "$work" --vars "$vars" --virtual-time $options -- \
              -nostartup -noversion -nomap -exit "fs0:\\$name.nsh") 2>/dev/null | tr -d '\r' || true)
    check "$arch: $name.nsh" "$(tr -d '\r' <"$here/ifconfig/$name.expected")" "$out"
  done
done
exit $failed
