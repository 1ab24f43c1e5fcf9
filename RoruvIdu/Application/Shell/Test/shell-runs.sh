#!/usr/bin/env bash
# The Shell image of every build through the runner, as a user drives it:
# the same typed session gives the same text on each, shell variables kept
# non-volatile outlive the run, the mappings of a machine are named alike on
# every run, and files the shell writes are what the host expects.
#
#   shell-runs.sh RUNNER RUNNER32 HOST_IMAGE X64_IMAGE IA32_IMAGE
# The probe images carry test commands; the Shell images and the test
# application lie beside them.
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
    -- -nostartup -noversion 2>/dev/null | tr -d '\r')
  check "$arch: a kept variable outlives the run, a volatile one does not" "Shell> probe-getenv colour
colour=blue
Shell> probe-getenv shade
shade is not set
Shell> probe-exit 0" "$out"

  # A machine of two folders and a disk: its mappings, twice.
  mkdir -p "$work/one-$arch" "$work/two-$arch"
  truncate -s 1M "$work/disk-$arch.img"
  machine=(--fs "$work/one-$arch" --fs "$work/two-$arch" --disk "$work/disk-$arch.img")
  first=$(timeout 60 "$run" "$image" "${machine[@]}" --keys 'probe-maps\rprobe-exit 0\r' -- -nostartup -noversion 2>&1)
  second=$(timeout 60 "$run" "$image" "${machine[@]}" --keys 'probe-maps\rprobe-exit 0\r' -- -nostartup -noversion 2>&1)
  check "$arch: the same machine has the same mappings on every run" "$first" "$second"
  names=$(grep -o '^[A-Za-z0-9]*:' <<<"$first" | tr '\n' ' ')
  check "$arch: file systems with consistent names, then block devices" \
    "FS0: HD0a65535a1: FS1: HD0b65535a1: BLK0: " "$names"

  # Files written through the shell, as the host sees them.
  timeout 60 "$run" "$image" --fs "$work/one-$arch" \
    --keys 'fs0:\rprobe-write wide.txt "wide text"\rprobe-write dir\\narrow.txt narrow -a\rprobe-exit 0\r' \
    -- -nostartup -noversion >/dev/null 2>&1 || true
  check "$arch: a text file is UCS-2 with its byte-order mark" \
    "Unicode text, UTF-16, little-endian text, with no line terminators" \
    "$(file -b "$work/one-$arch/wide.txt")"
  check "$arch: its text" "wide text" "$(iconv -f UTF-16 -t UTF-8 "$work/one-$arch/wide.txt")"
  check "$arch: an ASCII file in a directory the shell made" "ASCII text, with no line terminators narrow" \
    "$(file -b "$work/one-$arch/dir/narrow.txt") $(cat "$work/one-$arch/dir/narrow.txt")"

  # The Shell itself: an application with its words, its exit status in
  # "lasterror", redirection into files, and a script with arguments.
  dir=$(dirname "$image") ext=${image##*.}
  mkdir -p "$work/run-$arch"
  cp "$dir/ShellArgsApp.$ext" "$work/run-$arch/args.efi"
  printf 'echo first %%1 %%2\r\n@echo quiet\r\necho -off\r\necho after off\r\n' >"$work/run-$arch/s.nsh"
  out=$(timeout 60 "$run" "$dir/Shell.$ext" --fs "$work/run-$arch" \
    --keys 'fs0:\rargs a "b c"\rargs exit 7\recho %lasterror%\recho hello > out.txt\recho more >> out.txt\rtype out.txt\recho narrow >a a.txt\rs.nsh one "two words"\recho done\r' \
    -- -nostartup -noversion -nomap 2>/dev/null | tr -d '\r')
  check "$arch: the Shell runs applications, redirections and scripts" "Shell> fs0:
FS0:\> args a \"b c\"
load options: [args a \"b c\"] 26
argc: 3
argv[0]: [FS0:\args.EFI]
argv[1]: [a]
argv[2]: [b c]
FS0:\> args exit 7
load options: [args exit 7] 24
argc: 3
argv[0]: [FS0:\args.EFI]
argv[1]: [exit]
argv[2]: [7]
FS0:\> echo %lasterror%
0x7
FS0:\> echo hello > out.txt
FS0:\> echo more >> out.txt
FS0:\> type out.txt
hello
more

FS0:\> echo narrow >a a.txt
FS0:\> s.nsh one \"two words\"
FS0:\> echo first one \"two words\"
first one two words
quiet
FS0:\> echo -off
after off
FS0:\> echo done
done
FS0:\> " "$out"
  check "$arch: a redirected file is UCS-2 with its mark, an ASCII one plain" \
    "Unicode text, UTF-16, little-endian text, with CRLF line terminators|ASCII text, with CRLF line terminators" \
    "$(file -b "$work/run-$arch/out.txt")|$(file -b "$work/run-$arch/a.txt")"
  check "$arch: both texts" "hello
more
narrow" "$(iconv -f UTF-16 -t UTF-8 "$work/run-$arch/out.txt" | tr -d '\r'; tr -d '\r' <"$work/run-$arch/a.txt")"

  # A shell started from the shell reads the keys typed at it, until its
  # exit hands back to the first.
  mkdir -p "$work/child-$arch"
  cp "$image" "$work/child-$arch/child.efi"
  out=$(timeout 60 "$run" "$image" --fs "$work/child-$arch" \
    --keys 'fs0:\rchild.efi -nostartup -nomap -noversion\rprobe-status 3\rprobe-getenv lasterror\rprobe-exit 0\rprobe-getenv lasterror\rprobe-exit 0\r' \
    -- -nostartup -noversion 2>/dev/null | tr -d '\r')
  check "$arch: a nested shell takes the keys until it exits" 'Shell> fs0:
FS0:\> child.efi -nostartup -nomap -noversion
FS0:\> probe-status 3
FS0:\> probe-getenv lasterror
lasterror=0x3
FS0:\> probe-exit 0
FS0:\> probe-getenv lasterror
lasterror=0x0
FS0:\> probe-exit 0' "$out"

  set +e
  timeout 60 "$run" "$image" -- -noversion -exit probe-exit 9 >/dev/null 2>&1
  code=$?
  set -e
  check "$arch: -exit hands back the exit code" 9 "$code"
done
exit $failed
