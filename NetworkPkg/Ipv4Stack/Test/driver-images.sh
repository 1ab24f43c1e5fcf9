#!/usr/bin/env bash
# The Ipv4Stack image of each build loaded as a resident driver (--driver)
# in the Shell of the same build. On a machine without a NIC it starts and
# installs its binding under its own name; with a NIC on a TAP device (in a
# network namespace of the script's own, which needs root) it is started on
# that controller, as the runner connects the NICs once the drivers run.
#
#   driver-images.sh RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL HOST_IP4 X64_IP4 IA32_IP4
set -euo pipefail
runner=$1 runner32=$2
runs=("host:$runner:$3:$6" "x64:$runner:$4:$7" "ia32:$runner32:$5:$8")

# shellcheck source=../../../Test/Integration/check.sh
source "$(dirname "$0")/../../../Test/Integration/check.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'drivers -sfo\r\n' >"$work/drivers.nsh"
ns=tessel-ip4d-$$
if [ "$(id -u)" = 0 ] && [ -w /dev/net/tun ] && command -v ip >/dev/null; then
  ip netns add "$ns"
  trap 'ip netns del "$ns" 2>/dev/null; rm -rf "$work"' EXIT
  nsenter --net="/run/netns/$ns" ip tuntap add dev tsl3 mode tap
  with_nic=1
else
  echo "skip a NIC on TAP: needs root, /dev/net/tun and ip (iproute2) for a network namespace"
  with_nic=0
fi

expected='ShellCommand,"drivers"
DriversInfo,"A","A","?","N","N","0","0","IP4 Network Service Driver","File(\Ipv4Stack)"'
started='ShellCommand,"drivers"
DriversInfo,"C","A","D","N","N","1","0","IP4 Network Service Driver","File(\Ipv4Stack)"'
for entry in "${runs[@]}"; do
  IFS=: read -r arch run shell driver <<<"$entry"
  out=$( ([ "$arch" = host ] || ulimit -s 128
          exec timeout 120 "$run" "$shell" --fs "$work" --virtual-time --driver "$driver" -- \
            -nostartup -noversion -nomap -exit 'fs0:\drivers.nsh') 2>&1 | tr -d '\r' |
        grep -v '^Shell> ' | sed -E 's/File\(\\Ipv4Stack\.(so|efi)\)/File(\\Ipv4Stack)/' || true)
  check "$arch: Ipv4Stack resident without a NIC" "$expected" "$out"
  [ "$with_nic" = 1 ] || continue
  out=$( ([ "$arch" = host ] || ulimit -s 128
          exec nsenter --net="/run/netns/$ns" timeout 120 "$run" "$shell" --fs "$work" --virtual-time --tap tsl3 \
            --driver "$driver" -- -nostartup -noversion -nomap -exit 'fs0:\drivers.nsh') 2>&1 | tr -d '\r' |
        grep -v '^Shell> ' | sed -E 's/File\(\\Ipv4Stack\.(so|efi)\)/File(\\Ipv4Stack)/' || true)
  check "$arch: Ipv4Stack started on a NIC" "$started" "$out"
done
exit $failed
