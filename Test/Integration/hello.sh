#!/usr/bin/env bash
# The test application in one build: its console text, its load options and
# the runner's exit code for the statuses it returns.
#
#   hello.sh RUNNER IMAGE host|x64|ia32
set -euo pipefail
runner=$1 image=$2 arch=$3
case "$arch" in host) build=host ;; x64) build=X64 ;; ia32) build=IA32 ;; esac
name=$(basename "$image")

# shellcheck source=check.sh
source "$(dirname "$0")/check.sh"

out=$("$runner" "$image" -- one "two words")
check "console text and load options" "Hello from the test application ($build)
64-bit arithmetic: 106259090114523 193810 -81985529216486 -895 19088762088743 18446744073639596608
load options: [$name one \"two words\"]" "$out"

set +e
"$runner" "$image" -- exit 7 >/dev/null; code=$?
check "warning status 7 is exit code 7" 7 "$code"
"$runner" "$image" -- exit 114 >/dev/null; code=$?
check "error status 14 (not found) is exit code 14" 14 "$code"
"$runner" "$image" --no-such-option >/dev/null 2>&1; code=$?
check "an unknown runner option is a usage error" 2 "$code"
"$runner" /nonexistent/image.efi >/dev/null 2>&1; code=$?
[ "$code" -ne 0 ] && check "a missing image fails" ok ok || check "a missing image fails" ok "exit $code"

# Keys: scripted keys reach the image; when they run out the run ends.
out=$("$runner" "$image" --keys 'ab\{up}c\r' -- keys | tail -n 1)
check "scripted keys are read" "keys: [abAc]" "$out"
timeout 20 "$runner" "$image" --keys 'ab' -- keys >/dev/null 2>&1; code=$?
check "used-up keys end the run as a closed console" 0 "$code"

# Variables persist between runs with the same file; a damaged file is kept.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$runner" "$image" --vars "$work/vars" -- setvar Color blue >/dev/null; code=$?
check "a variable is set" 0 "$code"
out=$("$runner" "$image" --vars "$work/vars" -- getvar Color | tail -n 1)
check "the variable persists into the next run" "Color=blue" "$out"
printf 'not a variables file' >"$work/bad"
"$runner" "$image" --vars "$work/bad" >/dev/null 2>&1; code=$?
check "a damaged variables file stops the run" 254 "$code"
check "the damaged file is left as it was" "not a variables file" "$(cat "$work/bad")"
"$runner" "$image" --vars "$work/bad" --replace-damaged-vars >/dev/null 2>&1; code=$?
check "the damaged file can be set aside on request" "0 not a variables file" \
  "$code $(cat "$work/bad.damaged" 2>/dev/null)"
# A FIFO in place of the file is refused at once: nothing waits for a writer.
mkfifo "$work/fifo"
out=$(timeout 20 "$runner" "$image" --vars "$work/fifo" 2>&1 </dev/null >/dev/null); code=$?
check "a FIFO as the variables file is refused" \
  "254 tessel-run: the variables file $work/fifo is not a regular file (a FIFO); name a file, or a path where one can be made" \
  "$code $out"
set -e
exit $failed
