#!/usr/bin/env bash
# The test application in one build: its console text, its load options and
# the runner's exit code for the statuses it returns.
#
#   hello.sh RUNNER IMAGE host|x64|ia32
set -euo pipefail
runner=$1 image=$2 arch=$3
case "$arch" in host) build=host ;; x64) build=X64 ;; ia32) build=IA32 ;; esac
name=$(basename "$image")
failed=0

check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") || true
    failed=1
  else
    echo "ok   $1"
  fi
}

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
set -e
exit $failed
