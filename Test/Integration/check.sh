# Sourced by the integration scripts: one way to compare and report.
#   check NAME EXPECTED ACTUAL   prints "ok" or "FAIL" with a diff; a failure
#                                makes the script's final `exit $failed` fail.
failed=0

check() {
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") || true
    failed=1
  else
    echo "ok   $1"
  fi
}
