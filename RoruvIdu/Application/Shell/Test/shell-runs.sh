#!/usr/bin/env bash
# The Shell image of every build through the runner, as a user drives it:
# the same typed session gives the same text on each, and shell variables
# kept non-volatile outlive the run.
#
#   shell-runs.sh RUNNER RUNNER32 HOST_IMAGE X64_IMAGE IA32_IMAGE
set -euo pipefail
runner=$1 runner32=$2
images=("host:$runner:$3" "x64:$runner:$4" "ia32:$runner32:$5")

# shellcheck source=../../../../Test/Integration/check.sh
source "$(dirname "$0")/../../../../Test/Integration/check.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

keys='nothing\rprobe-status 2\rprobe-getenv lasterror\rprobe-args -x "a b" %lasterror% c\rprobe-exit 0\r'
expected="UEFI Interactive Shell v2.2
Marlin
UEFI v2.70 (Tessel Firmware, 0x00010000)
Shell> nothing
'nothing' is not recognized as an internal or external command, operable program, or script file.
Shell> probe-status 2
Shell> probe-getenv lasterror
lasterror=0x2
Shell> probe-args -x \"a b\" %lasterror% c
flag -x
[a b][0x0][c]
Shell> probe-exit 0"

for entry in "${images[@]}"; do
  IFS=: read -r arch run image <<<"$entry"
  set +e
  out=$(timeout 60 "$run" "$image" --keys "$keys" -- -nostartup 2>&1)
  code=$?
  set -e
  check "$arch: a typed session" "$expected" "$out"
  check "$arch: the exit request ends the run with its code" 0 "$code"

  vars="$work/vars-$arch"
  timeout 60 "$run" "$image" --vars "$vars" --keys 'probe-setenv -nv colour blue\rprobe-setenv shade dark\rprobe-exit 0\r' \
    -- -nostartup >/dev/null 2>&1 || true
  out=$(timeout 60 "$run" "$image" --vars "$vars" --keys 'probe-getenv colour\rprobe-getenv shade\rprobe-exit 0\r' \
    -- -nostartup -noversion 2>&1 | tr -d '\r')
  check "$arch: a kept variable outlives the run, a volatile one does not" "Shell> probe-getenv colour
colour=blue
Shell> probe-getenv shade
shade is not set
Shell> probe-exit 0" "$out"

  set +e
  timeout 60 "$run" "$image" -- -noversion -exit probe-exit 9 >/dev/null 2>&1
  code=$?
  set -e
  check "$arch: -exit hands back the exit code" 9 "$code"
done
exit $failed
