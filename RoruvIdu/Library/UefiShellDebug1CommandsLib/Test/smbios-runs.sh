#!/usr/bin/env bash
# smbiosview in the Shell of each build, on SMBIOS tables made here
# (smbios/make-tables.py) and handed to the runner with --smbios:
#   - the whole listing of each good table must agree with what dmidecode
#     decodes from the same dump (smbios/compare-dmidecode.py);
#   - each table's script must print its ".expected" text, with the
#     addresses and the checksums that depend on them masked.
#
#   smbios-runs.sh RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL
set -euo pipefail
runner=$1 runner32=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../../../Test/Integration/check.sh
source "$here/../../../../Test/Integration/check.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/smbios/make-tables.py" "$work"

# run_shell ARCH RUN SHELL DUMP FS SCRIPT: the script's output, carriage
# returns dropped.
run_shell() {
  ( [ "$1" = host ] || ulimit -s 128
    exec timeout 300 "$2" "$3" --smbios "$4" --fs "$5" --virtual-time -- -nostartup -noversion -nomap -exit "fs0:\\$6") 2>/dev/null |
    tr -d '\r' || true
}

mask() {
  sed -E 's/(Table Address: +0x|Addr=0x)[0-9A-F]+/\1ADDRESS/g; s/^(EPS Checksum: +0x|Inter Checksum: +0x)[0-9A-F]+/\1SUM/'
}

for entry in "host:$runner:$3" "x64:$runner:$4" "ia32:$runner32:$5"; do
  IFS=: read -r arch run shell <<<"$entry"
  fs="$work/$arch"
  mkdir -p "$fs"
  cp "$here"/smbios/*.nsh "$fs/"
  printf '@echo -off\nsmbiosview\n' >"$fs/all.nsh"
  for table in v27 v32 v23; do
    run_shell "$arch" "$run" "$shell" "$work/$table.bin" "$fs" all.nsh >"$fs/$table.all"
    check "$arch: $table agrees with dmidecode" "" \
      "$(python3 "$here/smbios/compare-dmidecode.py" "$fs/$table.all" "$work/$table.bin" 2>&1 || true)"
    # The first structure lies at the table's address.
    check "$arch: $table's first structure is at the table address" \
      "$(sed -n 's/^Table Address: *0x//p' "$fs/$table.all" | head -1)" \
      "$(sed -n 's/.*Addr=0x//p' "$fs/$table.all" | head -1)"
  done
  for table in v27 v32 v23 noend3 unterminated shortlen counts extra long2 long3; do
    script=$table.nsh
    [ -f "$fs/$script" ] || script=damaged.nsh
    check "$arch: $table" "$(tr -d '\r' <"$here/smbios/$table.expected")" \
      "$(run_shell "$arch" "$run" "$shell" "$work/$table.bin" "$fs" "$script" | mask)"
  done
  # The page break: ENTER shows the next page, Q breaks off the listing,
  # which ends the command with SHELL_NOT_FOUND (14).
  paged=$( ( [ "$arch" = host ] || ulimit -s 128
    exec timeout 300 "$run" "$shell" --smbios "$work/v27.bin" --virtual-time --keys '\rq' -- -nostartup -noversion -nomap \
      -exit smbiosview -b) 2>/dev/null | tr -d '\r'; echo "exit ${PIPESTATUS[0]}")
  check "$arch: paged listing broken off" "2 prompts, exit 14, no end banner" \
    "$(grep -c "Press ENTER to continue or 'Q' break" <<<"$paged") prompts, $(tail -1 <<<"$paged"), $(
      grep -q 'End-of-table' <<<"$paged" && echo end banner || echo no end banner)"
  # No table at all.
  check "$arch: no table" "Cannot get SMBIOS Table
status 0xE" "$( ( [ "$arch" = host ] || ulimit -s 128
    printf '@echo -off\nsmbiosview\necho status %%lasterror%%\n' >"$fs/none.nsh"
    exec timeout 300 "$run" "$shell" --fs "$fs" --virtual-time -- -nostartup -noversion -nomap -exit 'fs0:\none.nsh') 2>/dev/null |
    tr -d '\r' || true)"
done
# Dumps the runner cannot publish.
printf 'garbage' >"$work/bad.bin"
check "runner: a dump without an entry point" \
  "tessel-run: no SMBIOS entry point (\"_SM_\" or \"_SM3_\") at the start of $work/bad.bin" \
  "$("$runner" "$3" --smbios "$work/bad.bin" -- -nostartup -exit ver 2>&1 >/dev/null)"
check "runner: no dump" "tessel-run: cannot read the SMBIOS dump $work/none.bin" \
  "$("$runner" "$3" --smbios "$work/none.bin" -- -nostartup -exit ver 2>&1 >/dev/null)"
exit $failed
