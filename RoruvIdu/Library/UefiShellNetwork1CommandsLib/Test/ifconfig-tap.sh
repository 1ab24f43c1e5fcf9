#!/usr/bin/env bash
# ifconfig in the Shell of every build over a TAP device, the Linux kernel
# as the peer in a network namespace of this test's own (the kernel at
# 192.0.2.1/24; nothing leaves the namespace): after a static address is
# set the kernel pings it, and after "dhcp" the address dnsmasq leased (run
# in the namespace with a configuration of its own, no system service) is
# listed and answers the kernel's ping. Needs root: skipped (77) without.
#
#   ifconfig-tap.sh RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL
set -euo pipefail
here=$(dirname "$0")
for need in ip ping dnsmasq; do
  command -v "$need" >/dev/null || { echo "skipped: needs $need"; exit 77; }
done
if [ "$(id -u)" -ne 0 ] || [ ! -w /dev/net/tun ]; then
  echo "skipped: needs root and /dev/net/tun to make a network namespace and a TAP device"
  exit 77
fi

# shellcheck source=../../../../Test/Integration/check.sh
source "$here/../../../../Test/Integration/check.sh"

ns=tessel-ifc-$$
tap=tsl2
work=$(mktemp -d)
dnsmasq_pid=
cleanup() {
  [ -n "$dnsmasq_pid" ] && kill "$dnsmasq_pid" 2>/dev/null
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$here"/ifconfig/tap-*.nsh "$work/"
in_ns() { nsenter --net="/run/netns/$ns" "$@"; }

ip netns add "$ns"
in_ns sysctl -qw net.ipv6.conf.default.disable_ipv6=1
in_ns ip tuntap add dev $tap mode tap
in_ns ip addr add 192.0.2.1/24 dev $tap
in_ns ip link set $tap up
in_ns ip link set lo up

# The Shell runs NAME.nsh in the background; its output goes to OUT.
start_shell() {
  local run=$1 shell=$2 arch=$3 name=$4 out=$5
  ( [ "$arch" = host ] || ulimit -s 128
    exec nsenter --net="/run/netns/$ns" timeout 60 "$run" "$shell" --fs "$work" --vars "$work/$arch-$name.vars" --tap $tap \
      --driver Ipv4Stack -- -nostartup -noversion -nomap -exit "fs0:\\$name.nsh" ) >"$out" 2>/dev/null &
  shell_pid=$!
}
# The kernel's ping of ADDRESS, retried while the Shell comes up.
kernel_pings() {
  for _ in 1 2 3 4 5 6 7 8; do
    in_ns ping -n -c 2 -i 0.2 -W 1 "$1" >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  return 1
}

runner=$1 runner32=$2
leases="$work/leases"
for entry in "host:$runner:$3" "x64:$runner:$4" "ia32:$runner32:$5"; do
  IFS=: read -r arch run shell <<<"$entry"

  start_shell "$run" "$shell" "$arch" tap-static "$work/static.out"
  sleep 1
  if kernel_pings 192.0.2.2; then pinged=yes; else pinged=no; fi
  wait "$shell_pid" || true
  check "$arch: the kernel pings the static address" yes "$pinged"
  check "$arch: ifconfig -s static succeeds" "status 0x0" "$(tr -d '\r' <"$work/static.out" | grep '^status')"
  in_ns ip neigh flush dev $tap

  : >"$leases"
  in_ns dnsmasq --keep-in-foreground --conf-file=/dev/null --port=0 --user=root --interface=$tap --bind-interfaces \
    --dhcp-authoritative --no-ping --dhcp-range=192.0.2.50,192.0.2.59,255.255.255.0,1h --dhcp-option=3,192.0.2.1 \
    --dhcp-option=6,192.0.2.53 --dhcp-leasefile="$leases" --pid-file= >/dev/null 2>&1 &
  dnsmasq_pid=$!
  sleep 0.5
  start_shell "$run" "$shell" "$arch" tap-dhcp "$work/dhcp.out"
  leased=
  for _ in $(seq 50); do
    leased=$(awk '{print $3}' "$leases" | head -1)
    [ -n "$leased" ] && break
    sleep 0.1
  done
  if [ -n "$leased" ] && kernel_pings "$leased"; then pinged=yes; else pinged=no; fi
  wait "$shell_pid" || true
  kill "$dnsmasq_pid" 2>/dev/null; wait "$dnsmasq_pid" 2>/dev/null || true
  dnsmasq_pid=
  listed=$(tr -d '\r' <"$work/dhcp.out")
  check "$arch: dnsmasq leased an address" yes "$([ -n "$leased" ] && echo yes || echo no)"
  check "$arch: the kernel pings the leased address" yes "$pinged"
  check "$arch: ifconfig -s dhcp succeeds" "status 0x0" "$(grep '^status' <<<"$listed")"
  check "$arch: ifconfig -l shows the lease" \
    "$(printf 'policy       : dhcp\nipv4 address : %s\nsubnet mask  : 255.255.255.0\ndefault gateway: 192.0.2.1\n     192.0.2.53' "$leased")" \
    "$(grep -E '^(policy|ipv4 address|subnet mask|default gateway|     192)' <<<"$listed" | head -5)"
  in_ns ip neigh flush dev $tap
done
exit $failed
