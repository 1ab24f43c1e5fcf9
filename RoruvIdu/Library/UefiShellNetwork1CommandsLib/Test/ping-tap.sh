#!/usr/bin/env bash
# ping against the Linux kernel: each build's Shell, with the IPv4 driver
# of the same build on a TAP device, runs the scripts of tap/ inside a
# network namespace of its own, where the TAP device's end holds
# 192.0.2.1/24. What a script prints, with the round-trip times written as
# T, must equal its ".expected" file. Needs root; without it, or without
# ip or /dev/net/tun, the test says why and is skipped.
#
#   ping-tap.sh RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL
set -euo pipefail
skip() {
  echo "skipped: $1"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to make a network namespace and a TAP device"
command -v ip >/dev/null || skip "needs ip (iproute2)"
[ -r /dev/net/tun ] && [ -w /dev/net/tun ] || skip "needs /dev/net/tun"

runner=$1 runner32=$2
here=$(dirname "$0")
# shellcheck source=../../../../Test/Integration/check.sh
source "$here/../../../../Test/Integration/check.sh"

space=tessel-ping-$$
tap=tslp0
work=$(mktemp -d)
cleanup() {
  ip netns del "$space" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for entry in "host:$runner:$3" "x64:$runner:$4" "ia32:$runner32:$5"; do
  IFS=: read -r arch run shell <<<"$entry"
  for script in "$here"/tap/*.nsh; do
    name=$(basename "$script" .nsh)
    # A fresh namespace per run: no neighbour entry or route is left over.
    ip netns del "$space" 2>/dev/null || true
    ip netns add "$space"
    nsenter --net="/run/netns/$space" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 || true
    nsenter --net="/run/netns/$space" ip tuntap add dev "$tap" mode tap
    nsenter --net="/run/netns/$space" ip addr add 192.0.2.1/24 dev "$tap"
    nsenter --net="/run/netns/$space" ip link set "$tap" up
    fs="$work/$arch-$name"
    mkdir -p "$fs"
    cp "$script" "$fs/"
    out=$( ([ "$arch" = host ] || ulimit -s 128
            exec timeout 120 nsenter --net="/run/netns/$space" "$run" "$shell" --fs "$fs" --driver Ipv4Stack --tap "$tap" -- \
              -nostartup -noversion -nomap -exit "fs0:\\$name.nsh") 2>/dev/null | tr -d '\r' |
          sed -E -e 's/ time[0-9]+~[0-9]+ms$/ timeT/' -e 's/, time [0-9]+ms$/, time T/' \
                 -e 's/^(Rtt\(round trip time\)) .*$/\1 T/' || true)
    check "$arch: $name.nsh" "$(cat "$here/tap/$name.expected")" "$out"
  done
done
exit $failed
