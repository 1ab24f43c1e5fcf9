#!/usr/bin/env bash
# hexedit in the Shell of each build, driven by scripted keys on an 80 x 8
# screen: the screens at each \{snap} must equal the ".snap" files of
# Test/hexedit (regenerate with EDIT_SNAP_UPDATE=1 and read them over), and
# files and disk images are compared byte for byte afterwards.
#
#   hexedit-runs.sh RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL
set -euo pipefail
runner=$1 runner32=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC2034 # read by editor-runs.sh
snaps=hexedit dump_lines=8
# shellcheck source=editor-runs.sh
source "$here/editor-runs.sh"

for entry in "host:$runner:$3" "x64:$runner:$4" "ia32:$runner32:$5"; do
  IFS=: read -r arch run shell <<<"$entry"
  if [ -n "${EDIT_ONLY:-}" ] && [ "$arch" != "$EDIT_ONLY" ]; then continue; fi
  fs="$work/$arch/fs" out="$work/$arch/out"
  mkdir -p "$fs/folder" "$out"

  # Digits shift in from the right; typing at the end appends; Delete,
  # Backspace and the cursor keys; the save prompt.
  printf '0123456789abcdefXYZ\001\002' >"$fs/bytes.bin"
  editor_run typing 'hexedit bytes.bin\r\{snap}41\{right}7\{snap}\{down}\{end}e\{snap}9\{snap}\{home}\{del}\b\{snap}\{f2}\{snap}\r\{snap}^q'
  printf "A1'3456789abcdeYZ\001\002\351" >"$work/want"
  same_bytes "$arch: the bytes typed, deleted and appended" "$work/want" "$fs/bytes.bin"
  # A row of 15 bytes: the first digit fills it, the second moves on.
  head -c 15 /dev/zero >"$fs/row.bin"
  editor_run fill 'hexedit row.bin\r\{end}a\{snap}b\{snap}c\{snap}\{f3}y'
  printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\253\014' >"$work/want"
  same_bytes "$arch: a row filled by typing" "$work/want" "$fs/row.bin"

  # Selection, cut and paste (twice), go to offset.
  printf 'ABCDEFGHIJKLMNOPQRSTUVWXYZ' >"$fs/letters.bin"
  editor_run select 'hexedit letters.bin\r\{f6}\{snap}\{right}\{f4}\{right}\{right}\{f5}\{snap}\{f6}\{snap}\{f1}14\r\{f7}\{f7}\{snap}\{f1}99\r\{snap}\{f2}\r^q'
  printf 'AEFGHIJKLMNOPQRSTUVWBCDBCDXYZ' >"$work/want"
  same_bytes "$arch: cut once, pasted twice" "$work/want" "$fs/letters.bin"

  # The pointer: at one count a millimetre on 80 x 8, 4 counts move 6
  # columns (byte 3) and a click there takes "41". A press on byte 5 and a
  # drag over the blank before byte 8 and one row down selects bytes 5 to
  # 24, and the cut takes exactly those. A device claiming no resolution
  # moves nothing, and its click stays on the first byte.
  printf 'ABCDEFGHIJKLMNOPQRSTUVWXYZ' >"$fs/pointer.bin"
  editor_run pointer 'hexedit pointer.bin\r\{pointer 4 0 0 0}\{pointer 0 0 1 0}\{pointer 0 0 0 0}41\{snap}\{pointer 4 0 1 0}\{pointer 5 0 1 0}\{pointer 0 7 1 0}\{pointer 0 0 0 0}\{snap}\{f6}\{snap}\{f2}\r^q' --pointer 1,1
  printf 'ABADYZ' >"$work/want"
  same_bytes "$arch: a click places the cursor, a drag selects what the cut takes" "$work/want" "$fs/pointer.bin"
  # The pointer's cell shows in the other attribute and moves with it over
  # digits and blanks, the cells it left drawn as before.
  editor_run pointer-cell 'hexedit pointer.bin\r\{snap}\{pointer 4 0 0 0}\{snap}\{pointer 0 7 0 0}\{snap}\{pointer 8 0 0 0}\{snap}^qn' --pointer 1,1 --screen-attr
  check "$arch: the pointer's cell is drawn inverse where the pointer is" $'2:10\n2:16\n3:16\n3:28' "$(text_cells "$out/pointer-cell.snap")"
  editor_run pointer-no-resolution 'hexedit pointer.bin\r\{pointer 4 0 0 0}\{pointer 0 0 1 0}\{pointer 9 9 0 0}7\{snap}^qn' --pointer 0,0

  # Keys that are no command, and the help screen.
  editor_run keys 'hexedit letters.bin\r\{ins}\{snap}\{alt+s}\{snap}\{f11}\{snap}^e\{snap}^w\{snap}^q'

  # A save that cannot be whole keeps the old file.
  vol="$work/$arch/small"
  mkdir -p "$vol"
  head -c 1000 /dev/zero | tr '\0' 'k' >"$vol/keep.bin"
  cp "$vol/keep.bin" "$work/keep.orig"
  fs_saved=$fs
  fs="$vol,size=1500"
  editor_run full 'hexedit keep.bin\r\{right}\{f4}\{pgdn}\{pgdn}\{f5}^x^v^v^v\{f2}\r\{snap}^qn'
  fs=$fs_saved
  same_bytes "$arch: a failed save keeps the old file" "$work/keep.orig" "$vol/keep.bin"
  check "$arch: no temporary file is left" "keep.bin" "$(ls "$vol")"

  # A block range of a disk image: one byte changed, and only that byte
  # reaches the image; a buffer that changed size is never stored, and
  # leaving with Yes asks the same question as Save.
  python3 -c "import sys; open(sys.argv[1], 'wb').write(bytes(range(256)) * 8)" "$work/$arch/disk.img"
  cp "$work/$arch/disk.img" "$work/disk.orig"
  editor_run disk 'hexedit -d blk0 1 2\r\{snap}\{right}ff\{f2}\{snap}y\{snap}\{f3}' --disk "$work/$arch/disk.img"
  check "$arch: the disk edit changed exactly the byte" "01 ff" \
    "$(xxd -s 0x201 -l 1 -p "$work/disk.orig") $(xxd -s 0x201 -l 1 -p "$work/$arch/disk.img")"
  check "$arch: nothing else of the image changed" "$(cmp -l "$work/disk.orig" "$work/$arch/disk.img" | wc -l)" 1
  cp "$work/$arch/disk.img" "$work/disk.orig"
  editor_run disk-size 'hexedit -d blk0 1 2\r\{del}\{snap}\{f2}y\{snap}\{f3}y\{snap}y\{snap}n\{f3}n' --disk "$work/$arch/disk.img"
  same_bytes "$arch: a block buffer that changed size is not stored" "$work/disk.orig" "$work/$arch/disk.img"
  editor_run disk-range 'hexedit -d blk0 3 1\r\{snap}^qhexedit -d blk0 3 2\recho status %lasterror%\rhexedit -d blk9 0 1\r' \
    --disk "$work/$arch/disk.img"
  check "$arch: block ranges off the medium" "$(cat "$here/hexedit/disk-range.out")" \
    "$(grep -E '^(hexedit|status|Invalid|Cannot)' "$out/disk-range.out")"

  # Memory ranges: Enter runs Open Memory, whose range must end below
  # 4 GiB; memory the platform does not hold cannot be read (in the host
  # build only: firmware builds read memory as it is).
  editor_run memory 'hexedit letters.bin\r\r\{snap}fffffff0\r\{snap}20\r\{snap}\{f3}'
  if [ "$arch" = host ]; then
    editor_run memory-closed 'hexedit -m 0x10 0x20\r'
    check "$arch: memory that cannot be read" "Memory Specified Not Accessible" "$(grep -o 'Memory Specified Not Accessible' "$out/memory-closed.out")"
  fi

  # The command line.
  editor_run args 'hexedit -d blk0 1\rhexedit -f a b\rhexedit a b\rhexedit -f\rhexedit -x\rhexedit "a*b"\rhexedit -d blk0 x 1\rhexedit -m 0x1000\rhexedit -m 0xFFFFFFF0 0x20\rhexedit -m 0x1000 x\rhexedit folder\recho status %lasterror%\r'
  check "$arch: the command line" "$(cat "$here/hexedit/args.out")" "$(grep -E '^(hexedit|status|Read)' "$out/args.out")"
done
exit $failed
