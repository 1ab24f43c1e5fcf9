#!/usr/bin/env bash
# ping in the Shell of every build against the stand-in IPv4 service
# (PingPeer), on virtual time: the scripts of scripts/ through the script
# suite, then a run at the prompt that a Ctrl-C breaks, whose status the
# next line shows.
#
#   ping-runs.sh NSH_SUITE RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL
set -euo pipefail
suite=$1
shift
here=$(dirname "$0")

# shellcheck source=../../../../Test/Integration/check.sh
source "$here/../../../../Test/Integration/check.sh"

"$suite" "$@" "$here/scripts" || failed=1

runner=$1 runner32=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for entry in "host:$runner:$3" "x64:$runner:$4" "ia32:$runner32:$5"; do
  IFS=: read -r arch run shell <<<"$entry"
  keys='ping 192.0.2.1\r\{after:2500}^cecho status %lasterror%\rreset -s\r'
  out=$( ([ "$arch" = host ] || ulimit -s 128
          exec timeout 120 "$run" "$shell" --fs "$work" --virtual-time --keys "$keys" --driver PingPeer -- \
            -nostartup -noversion -nomap) 2>/dev/null | tr -d '\r' | sed -n '/^Shell> ping/,/^Shell> reset/p' || true)
  check "$arch: a break ends ping with SHELL_ABORTED" "$(cat "$here/break.expected")" "$out"
done
exit $failed
