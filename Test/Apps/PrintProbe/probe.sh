#!/usr/bin/env bash
# The print probe in every build: the same console and debug-port bytes, and
# the way each image stops on a failed assertion.
#
#   probe.sh RUNNER64 RUNNER32 HOST_IMAGES X64_IMAGES IA32_IMAGES
set -uo pipefail
runner64=$1 runner32=$2
declare -A dirs=([host]=$3 [x64]=$4 [ia32]=$5)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=../../Integration/check.sh
source "$(dirname "$0")/../../Integration/check.sh"

expected_console="probe -7  BEEF|12  | 8BE4DF61-93CA-11D2-AA0D-00E098032B8C Not Found
Boot000A 1,234,567
-9223372036854775808
00 zero 1"
expected_debug=$(printf 'PrintProbe: started -42 FF\r\n' | od -An -c)
assert_line='^ASSERT Test/Apps/PrintProbe/PrintProbe\.cpp\([0-9]+\): probe assertion'

for arch in host x64 ia32; do
  runner=$runner64
  [ "$arch" = ia32 ] && runner=$runner32
  ext=efi
  [ "$arch" = host ] && ext=so
  probe=${dirs[$arch]}/PrintProbe.$ext
  probe_break=${dirs[$arch]}/PrintProbeBreak.$ext

  out=$("$runner" "$probe" --debug "$work/debug"); code=$?
  check "$arch: console text" "$expected_console" "$out"
  check "$arch: exit code" 0 "$code"
  check "$arch: debug port bytes" "$expected_debug" "$(od -An -c "$work/debug")"

  # Breakpoint stop: resumed under "return", ended under "stop".
  out=$("$runner" "$probe_break" --assert return --debug "$work/debug" -- assert 2>/dev/null); code=$?
  check "$arch: breakpoint assertion resumes" "resumed / 21" "$out / $code"
  tr -d '\r' < "$work/debug" | grep -Eq "$assert_line\$" && line=found || line=missing
  check "$arch: assertion line on the debug port" found "$line"
  "$runner" "$probe_break" --assert stop -- assert >/dev/null 2>&1; code=$?
  check "$arch: breakpoint assertion stops the run" 170 "$code"

  # Spin stop: a PE image never returns from it; the host build's stand-in
  # is the breakpoint hook.
  out=$("$runner" "$probe" --assert return -- assert 2>/dev/null); code=$?
  if [ "$arch" = host ]; then
    check "$arch: spinning assertion maps to the hook" "resumed / 21" "$out / $code"
  else
    check "$arch: spinning assertion never resumes" " / 170" "$out / $code"
  fi
done
exit $failed
