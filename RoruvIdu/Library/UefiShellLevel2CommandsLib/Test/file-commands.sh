#!/usr/bin/env bash
# The file commands on host folders, in the Shell of every build. Each case
# builds its fixture trees, runs one script (file-commands/CASE.nsh) with
# fs0: the script's folder and fs1:, fs2: the fixtures, compares what the
# Shell printed with file-commands/CASE.expected, and then checks the trees
# on the host side, where the Shell cannot pretend.
#
#   file-commands.sh [--only host|x64|ia32]... [--write] RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL
#
# --write stores the host build's output as the expected texts.
set -uo pipefail
only=()
write=0
while [ $# -gt 0 ]; do
  case "$1" in
    --only) only+=("$2"); shift 2 ;;
    --write) write=1; shift ;;
    *) break ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
cases="$here/file-commands"
# shellcheck source=../../../../Test/Integration/check.sh
source "$here/../../../../Test/Integration/check.sh"
shells=()
for entry in "host:$1:$3" "x64:$1:$4" "ia32:$2:$5"; do
  if [ ${#only[@]} -eq 0 ] || [[ " ${only[*]} " == *" ${entry%%:*} "* ]]; then
    shells+=("$entry")
  fi
done
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

# Every fixture file gets one fixed time, so listings read the same on
# every machine.
stamp() { find "$@" -exec touch -h -d '2024-03-01 12:34:56' {} +; }

# run CASE KEYS [FS1 OPTIONS] [FS2 OPTIONS]: the script of CASE with KEYS
# typed; prints what the Shell printed.
run() {
  local name=$1 keys=$2 o1=${3:-} o2=${4:-}
  mkdir -p "$dir/s"
  cp "$cases/$name.nsh" "$dir/s/t.nsh"
  local k=()
  [ -n "$keys" ] && k=(--keys "$keys")
  ([ "$arch" = host ] || ulimit -s 128
   exec timeout 120 "$run" "$shell" --fs "$dir/s" --fs "$dir/1$o1" --fs "$dir/2$o2" --virtual-time "${k[@]}" -- \
     -nostartup -noversion -nomap -exit 'fs0:\t.nsh') 2>/dev/null | tr -d '\r'
}

# typed CASE: the lines of file-commands/CASE.keys typed at the prompt, as
# a user would, outside any script (so cp and rm ask their questions).
typed() {
  local keys
  keys=$(sed 's/\\/\\\\/g' "$cases/$1.keys" | tr '\n' '\r' | sed 's/\r/\\r/g')
  ([ "$arch" = host ] || ulimit -s 128
   exec timeout 120 "$run" "$shell" --fs "$dir/1" --virtual-time --keys "$keys" -- -nostartup -noversion -nomap) \
    2>/dev/null | tr -d '\r'
}

# sfo_field LINE N: field N of a standard-format record, read the way the
# reader reads it (^^ and ^" undone).
sfo_field() {
  python3 - "$1" "$2" <<'PY'
import sys
line, want = sys.argv[1], int(sys.argv[2])
fields, i = [], line.index(',')
while i + 1 < len(line) and line[i] == ',' and line[i + 1] == '"':
    i += 2
    field = ''
    while i < len(line) and line[i] != '"':
        if line[i] == '^' and i + 1 < len(line) and line[i + 1] in '^"':
            i += 1
        field += line[i]
        i += 1
    fields.append(field)
    i += 1
print(fields[want])
PY
}

# expect CASE OUTPUT: compares with the expected text (or writes it).
expect() {
  if [ $write = 1 ] && [ "$arch" = host ]; then
    printf '%s\n' "$2" >"$cases/$1.expected"
  fi
  check "$arch: $1 output" "$(cat "$cases/$1.expected")" "$2"
}

# host NAME COMMAND...: a host-side check of the trees.
host() {
  local name=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "ok   $arch: $name"
  else
    echo "FAIL $arch: $name ($*)"
    failed=1
  fi
}

no_leftovers() { [ -z "$(find "$dir" -name '~cp*' -o -name '~mv*')" ]; }

for entry in "${shells[@]}"; do
  IFS=: read -r arch run shell <<<"$entry"

  # cp and mkdir: files, trees, read-only sources, the refusals.
  dir="$work/$arch-cp"
  mkdir -p "$dir/1/tree/sub/deep" "$dir/2"
  echo alpha >"$dir/1/tree/a.txt"
  head -c 8192 /dev/urandom >"$dir/1/tree/sub/exact.bin"
  head -c 10000 /dev/urandom >"$dir/1/tree/sub/deep/odd.bin"
  echo read-only >"$dir/1/ro.txt"
  echo other >"$dir/2/far.txt"
  stamp "$dir/1" "$dir/2"
  chmod a-w "$dir/1/ro.txt"
  out=$(run cp "")
  expect cp "$out"
  host "cp file to a new name" cmp "$dir/1/tree/a.txt" "$dir/1/copy.txt"
  host "cp -r copies the whole tree" diff -r "$dir/1/tree" "$dir/1/tree2"
  host "cp of a read-only source" cmp "$dir/1/ro.txt" "$dir/1/ro-copy.txt"
  host "cp into a directory at the root" cmp "$dir/1/ro.txt" "$dir/1/m/ro.txt"
  host "cp several into a directory" cmp "$dir/1/tree/sub/exact.bin" "$dir/1/m/exact.bin"
  host "cp across volumes" cmp "$dir/2/far.txt" "$dir/1/m/n/o/far.txt"
  host "mkdir makes the parents" test -d "$dir/1/m/n/o"
  host "cp into its own tree copies nothing" test ! -e "$dir/1/tree/sub/tree"
  host "the aliases copy, ren and move" cmp "$dir/1/tree/a.txt" "$dir/1/m/z.txt"
  host "the aliases md and del" test ! -e "$dir/1/q"
  host "cp leaves no temporary file" no_leftovers

  # A full volume keeps the old destination; a read-only volume is a
  # source like any other.
  dir="$work/$arch-full"
  mkdir -p "$dir/1" "$dir/2"
  echo "keep me" >"$dir/1/old.txt"
  echo "replace me" >"$dir/1/other.txt"
  head -c 60000 /dev/urandom >"$dir/2/big.bin"
  echo small >"$dir/2/small.txt"
  head -c 20000 /dev/urandom >"$dir/1/large.bin"
  head -c 15000 /dev/urandom >"$dir/2/mid.bin"
  stamp "$dir/1" "$dir/2"
  cp "$dir/1/large.bin" "$work/large.saved"
  cp "$dir/1/old.txt" "$work/old.saved"
  out=$(run full "" ",size=32768" ",ro")
  expect full "$out"
  host "full volume keeps the old destination" cmp "$work/old.saved" "$dir/1/old.txt"
  # The new copy is whole before the old file goes, so it needs its own room.
  host "a copy that fits only in the old file's room keeps it" cmp "$work/large.saved" "$dir/1/large.bin"
  host "a copy that fits replaces its destination" cmp "$dir/2/small.txt" "$dir/1/other.txt"
  host "full volume leaves no temporary file" no_leftovers
  host "read-only volume unchanged" test ! -e "$dir/2/x.txt"
  host "mv from a read-only volume moves nothing" test -f "$dir/2/small.txt" -a ! -e "$dir/1/moved.txt"

  # mv: renames, moves into directories, a replaced target, a failed move.
  dir="$work/$arch-mv"
  mkdir -p "$dir/1/dir" "$dir/1/tree/in" "$dir/2"
  echo a >"$dir/1/a.txt"
  echo b >"$dir/1/b.txt"
  echo source >"$dir/1/src.txt"
  echo target >"$dir/1/keep.txt"
  echo same >"$dir/1/x.txt"
  echo t >"$dir/1/tree/in/t.txt"
  mkdir -p "$dir/1/box/tree"
  echo new >"$dir/1/box/tree/new.txt"
  head -c 20000 /dev/urandom >"$dir/1/big.bin"
  echo "far target" >"$dir/2/target.txt"
  echo "far" >"$dir/1/far.txt"
  stamp "$dir/1" "$dir/2"
  cp "$dir/1/src.txt" "$work/src.saved"
  cp "$dir/1/big.bin" "$work/big.saved"
  out=$(run mv "yyy" "" ",size=8192")
  expect mv "$out"
  host "mv renames in place" test -f "$dir/1/renamed.txt" -a ! -e "$dir/1/a.txt"
  host "mv into a directory" test -f "$dir/1/dir/b.txt" -a ! -e "$dir/1/b.txt"
  host "mv replaces its target with the source" cmp "$work/src.saved" "$dir/1/keep.txt"
  host "mv leaves no source behind" test ! -e "$dir/1/src.txt"
  host "failed mv keeps the target" grep -qx "far target" "$dir/2/target.txt"
  host "failed mv keeps the source" cmp "$work/big.saved" "$dir/1/big.bin"
  host "mv across volumes" grep -qx far "$dir/2/far.txt"
  host "mv across volumes removes the source" test ! -e "$dir/1/far.txt"
  host "mv of a tree" test -f "$dir/1/dir/tree/in/t.txt"
  host "mv onto a full folder keeps both" test -f "$dir/1/dir/tree/in/t.txt" -a -f "$dir/1/box/tree/new.txt"
  host "mv onto itself keeps the file" test -f "$dir/1/x.txt"
  host "mv leaves no temporary file" no_leftovers

  # rm: a read-only entry is reported and the others still go; the current
  # directory and the roots stay.
  dir="$work/$arch-rm"
  mkdir -p "$dir/1/tree/y" "$dir/1/cwd/in" "$dir/1/asked/x" "$dir/2"
  echo a >"$dir/1/a.txt"
  echo ro >"$dir/1/ro.txt"
  echo b >"$dir/1/b.txt"
  echo z >"$dir/1/tree/y/z.txt"
  stamp "$dir/1"
  chmod a-w "$dir/1/ro.txt"
  out=$(run rm "n")
  expect rm "$out"
  host "rm deletes the entries around a read-only one" test ! -e "$dir/1/a.txt" -a ! -e "$dir/1/b.txt"
  host "rm keeps the read-only entry" test -f "$dir/1/ro.txt"
  host "rm -q deletes a tree" test ! -e "$dir/1/tree"
  host "rm keeps the current directory" test -d "$dir/1/cwd/in"
  host "rm keeps a tree when the answer is no" test -d "$dir/1/asked/x"

  # ls, attrib and vol, with attributes that last from run to run.
  dir="$work/$arch-ls"
  mkdir -p "$dir/1/sub/deep" "$dir/1/d^e" "$dir/2"
  echo one >"$dir/1/a^b.txt"
  echo two >"$dir/1/hidden.txt"
  echo three >"$dir/1/sub/tool.efi"
  echo four >"$dir/1/sub/deep/run.nsh"
  head -c 1234 /dev/zero >"$dir/1/sub/note.txt"
  stamp "$dir/1"
  out=$(run attrib "")
  expect attrib "$out"
  # The creation and access times are the host's own: masked.
  out=$(run ls "" ',size=1048576,label=My"Vol^' |
        sed -E 's/^(FileInfo,("([^"^]|\^.)*",){4})"[^"]*","[^"]*","[^"]*","[^"]*"/\1"C","C","A","A"/')
  expect ls "$out"
  host "sfo name with a caret reads back" test "$(sfo_field "$(grep -m1 '^FileInfo,"FS1:\\a' <<<"$out")" 0)" = 'FS1:\a^b.txt'
  host "sfo label with a quote and a caret reads back" test "$(sfo_field "$(grep -m1 '^VolumeInfo' <<<"$out")" 0)" = 'My"Vol^'
  host "attrib kept read-only on the host" test ! -w "$dir/1/sub/note.txt" -o "$(id -u)" = 0
  host "attrib kept read-only in the mode" sh -c "stat -c %A '$dir/1/sub/note.txt' | grep -q '^-r--'"

  # The questions of cp and rm, answered at the prompt.
  dir="$work/$arch-ask"
  mkdir -p "$dir/1/src" "$dir/1/dst" "$dir/1/tree/in"
  for f in a b c; do
    echo "new $f" >"$dir/1/src/$f.txt"
    echo "old $f" >"$dir/1/dst/$f.txt"
  done
  echo leaf >"$dir/1/tree/in/leaf.txt"
  stamp "$dir/1"
  out=$(typed ask)
  expect ask "$out"
  host "no keeps the old file" grep -qx "old a" "$dir/1/dst/a.txt"
  host "all overwrites the rest" sh -c "grep -qx 'new b' '$dir/1/dst/b.txt' && grep -qx 'new c' '$dir/1/dst/c.txt'"
  host "cp -r asks nothing for a new tree" cmp "$dir/1/src/c.txt" "$dir/1/dst/sub/c.txt"
  host "cancel keeps the file" grep -qx "new b" "$dir/1/dst/b.txt"
  host "rm yes deletes the tree" test ! -e "$dir/1/tree"
  host "ask leaves no temporary file" no_leftovers
done
exit $failed
