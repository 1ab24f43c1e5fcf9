#!/usr/bin/env bash
# edit in the Shell of each build, driven by scripted keys on a 80 x 8
# screen: the screens at each \{snap} must equal the ".snap" files of
# Test/edit (regenerate with EDIT_SNAP_UPDATE=1 and read them over), and the
# files it leaves are checked on the host byte for byte.
#
#   edit-runs.sh RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL
set -euo pipefail
runner=$1 runner32=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC2034 # read by editor-runs.sh
snaps=edit dump_lines=5
# shellcheck source=editor-runs.sh
source "$here/editor-runs.sh"

utf16() { printf '\377\376'; printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; }

for entry in "host:$runner:$3" "x64:$runner:$4" "ia32:$runner32:$5"; do
  IFS=: read -r arch run shell <<<"$entry"
  if [ -n "${EDIT_ONLY:-}" ] && [ "$arch" != "$EDIT_ONLY" ]; then continue; fi
  fs="$work/$arch/fs" out="$work/$arch/out"
  mkdir -p "$fs/folder" "$out"

  # Typing, Insert and overwrite, Enter and Backspace across lines, Delete
  # at a line's end, the save prompt, and the bars around them.
  printf 'alpha\r\nbeta\ngamma' >"$fs/mixed.txt"
  editor_run typing 'edit mixed.txt\r\{snap}\{end}!\{ins}\{home}A\{snap}\{down}\{end}\rnew\{snap}\{down}\{end}\r0\{up}\{end}\{del}\{snap}\{f2}\{snap}\r\{snap}^q'
  printf 'Alpha!\r\nbeta\nnew\ngamma0' >"$work/want"
  same_bytes "$arch: each line keeps its own line end; the new line takes the one before it" "$work/want" "$fs/mixed.txt"
  editor_run backspace 'edit mixed.txt\r\{down}\b\{snap}\{down}\{end}\b\b\b\b\{snap}\{f2}\r^q'
  printf 'Alpha!beta\ngamma0' >"$work/want"
  same_bytes "$arch: Backspace joins lines and keeps the line end after them" "$work/want" "$fs/mixed.txt"

  # The pointer: 80 columns and 8 rows at one count a millimetre move 5
  # counts to 8 columns and 13 to 2 rows, the left click puts the cursor
  # there and typing lands at it. A device claiming no resolution moves
  # nothing, and its click stays where the pointer starts.
  printf 'one\r\ntwo\r\nthree lines\r\nfour\r\n' >"$fs/pointer.txt"
  editor_run pointer 'edit pointer.txt\r\{pointer 5 0 0 0}\{pointer 0 13 1 0}X\{snap}\{pointer -20 -20 0 0}\{pointer 0 0 1 0}Y\{snap}^qn' --pointer 1,1
  # The pointer's cell shows in inverse video and moves with it, the cell
  # it left drawn as before; a click on it keeps it there as the text under
  # it changes.
  editor_run pointer-cell 'edit pointer.txt\r\{snap}\{pointer 5 0 0 0}\{snap}\{pointer 0 13 1 0}X\{snap}^qn' --pointer 1,1 --screen-attr
  check "$arch: the pointer's cell is drawn inverse where the pointer is" $'2:1\n2:9\n4:9' "$(text_cells "$out/pointer-cell.snap")"
  editor_run pointer-no-resolution 'edit pointer.txt\r\{pointer 5 0 0 0}\{pointer 0 13 1 0}X\{snap}^qn' --pointer 0,0

  # The name field of the title: 20 characters show whole, 21 are cut; a
  # name the editor cannot take opens a new file instead. The prompt holds
  # at most its capacity and scrolls to keep the end of a long answer shown.
  printf 'x' >"$fs/a234567890123456789b"
  printf 'x' >"$fs/a234567890123456789bc"
  editor_run bars 'edit a234567890123456789b\r\{snap}\{f1}1234567\{snap}\b\r\{snap}\{f2}\{snap}0123456789012345678901234567890123456789012345678901234567890123456789\{snap}\{esc}\{f3}edit a234567890123456789bc\r\{snap}\{f3}edit a*b\r\{snap}\{f3}'

  # Byte-exact round trips: saved unchanged (F2 always writes), the bytes
  # come back as they were.
  printf 'one\r\ntwo\nthree\rfour\n\rfive' >"$fs/ends.txt"
  printf 'no final line end' >"$fs/nofinal.txt"
  printf 'caf\351 \377\200 ok\r\n' >"$fs/high.txt"
  utf16 $'h\u00e9llo \u4e16\r\nsecond\r\n' >"$fs/wide.txt"
  printf '\377\376' >"$fs/mark.txt"
  : >"$fs/empty.txt"
  for name in ends nofinal high wide mark empty; do
    cp "$fs/$name.txt" "$work/$name.orig"
    editor_run "keep-$name" "edit $name.txt\\r\\{f2}\\r\\{f3}"
    same_bytes "$arch: $name.txt written back byte for byte" "$work/$name.orig" "$fs/$name.txt"
  done
  check "$arch: the UCS-2 file still reads as it did" $'h\u00e9llo \u4e16\nsecond' \
    "$(iconv -f UTF-16 -t UTF-8 "$fs/wide.txt" | tr -d '\r')"
  # The type toggle: UCS-2 to ASCII writes each character's low byte.
  editor_run filetype 'edit wide.txt\r\{f9}\{snap}\{f2}\r\{f3}'
  check "$arch: a UCS-2 file saved as ASCII" $'h\u00e9llo \u0016' "$(head -n1 "$fs/wide.txt" | tr -d '\r' | iconv -f LATIN1 -t UTF-8)"

  # A NUL byte is a character like any other: the text after it stays, and
  # lines are joined and written by their length.
  printf 'a\000b\nc\000d\n' >"$fs/nul.txt"
  editor_run nul 'edit nul.txt\r\{end}X\{del}\{end}Y\{snap}\{f2}\r^q'
  printf 'a\000bXc\000dY\n' >"$work/want"
  same_bytes "$arch: text after a NUL byte is kept" "$work/want" "$fs/nul.txt"

  # Scrolling: down past the last shown row, page keys, go to line, and a
  # line wider than the screen.
  python3 -c "
import sys
lines = ['line %02d' % n for n in range(1, 21)]
lines[9] = 'wide ' + ''.join(chr(65 + i % 26) for i in range(90))
open(sys.argv[1], 'w', newline='').write('\n'.join(lines) + '\n')" "$fs/long.txt"
  cp "$fs/long.txt" "$work/long.orig"
  editor_run scroll 'edit long.txt\r\{down}\{down}\{down}\{down}\{down}\{down}\{snap}\{pgdn}\{snap}\{pgdn}\{pgdn}\{snap}\{pgup}\{snap}\{f1}10\{snap}\r\{end}\{snap}\{home}\{snap}\{f1}99\r\{snap}\{f1}x\r\{snap}^q'
  same_bytes "$arch: moving around changes nothing" "$work/long.orig" "$fs/long.txt"

  # Search, replace and cut and paste.
  printf 'one fish two fish\nred fish\nblue whale\n' >"$fs/fish.txt"
  editor_run search 'edit fish.txt\r\{f4}fish\r\{snap}y\{snap}y\{snap}n\{f4}shark\r\{snap}\{f3}'
  editor_run replace 'edit fish.txt\r\{down}^rfish\rcod\ry\{snap}y\{snap}^g1\r^rfish\r\ra\{snap}\{f2}\r^q'
  printf 'one  two \nred cod\nblue whale\n' >"$work/want"
  same_bytes "$arch: one replacement, then all of the rest deleted" "$work/want" "$fs/fish.txt"
  # An empty replacement, one at a time: the next occurrence may start
  # right where the last one was taken out. Text with "%" shows as it is.
  printf 'aXXXXb 100%% %%s %%H\n' >"$fs/empty-with.txt"
  editor_run replace-empty 'edit empty-with.txt\r\{snap}\{f5}XX\r\ry\{snap}y\{snap}y\{snap}n\{f2}\r\{f3}'
  printf 'ab 100%% %%s %%H\n' >"$work/want"
  same_bytes "$arch: each empty replacement takes the next occurrence at the cursor" "$work/want" "$fs/empty-with.txt"
  printf 'first\nsecond\nlast' >"$fs/cut.txt"
  editor_run cut 'edit cut.txt\r\{f6}\{snap}\{down}\{f7}\{f7}\{snap}\{down}\{down}\{end}^k^k\{snap}\{f2}\r^q'
  printf 'second\nfirst\nfirst\n' >"$work/want"
  same_bytes "$arch: cut and pasted lines" "$work/want" "$fs/cut.txt"

  # Keys that are no command, the help screen, and leaving.
  editor_run keys 'edit mixed.txt\r\{f11}\{snap}\{esc}\{snap}\{alt+s}\{snap}\{ctrl+shift+s}\{snap}^a\{snap}\{shift+s}^e\{snap}x^w\{snap}\{f10}\{snap}\{f3}\e\{snap}\{f3}n'
  printf 'Alpha!beta\ngamma0' >"$work/want"
  same_bytes "$arch: a buffer left without saving leaves the file alone" "$work/want" "$fs/mixed.txt"

  # A new file: the first free name, UNICODE, nothing on disk until a save.
  editor_run new 'edit\r\{snap}\{f3}'
  check "$arch: nothing is written for a new file left alone" "" "$(cd "$fs" && ls NewFile* 2>/dev/null)"
  : >"$fs/NewFile0.txt"
  : >"$fs/NewFile1.txt"
  editor_run new-second 'edit\r\{snap}hi\{f3}y'
  utf16 'hi' >"$work/want"
  same_bytes "$arch: a new file is saved as UCS-2 under the first free name" "$work/want" "$fs/NewFile2.txt"

  # Save as: another name, the overwrite question, a read-only target.
  printf 'old\n' >"$fs/other.txt"
  printf 'locked\n' >"$fs/locked.txt"
  chmod a-w "$fs/locked.txt"
  editor_run saveas 'edit cut.txt\r\{f2}\bother.txt\r\{snap}n\{f2}locked.txt\r\{snap}\{f2}fresh.txt\r\{snap}\{f2}other.txt\ry\{snap}\{f3}'
  printf 'second\nfirst\nfirst\n' >"$work/want"
  same_bytes "$arch: saved as a new name" "$work/want" "$fs/fresh.txt"
  same_bytes "$arch: saved over another file after Yes" "$work/want" "$fs/other.txt"
  check "$arch: a read-only target is left alone" "locked" "$(cat "$fs/locked.txt")"

  # A save that cannot be whole keeps the old file: the volume has room for
  # the old text but not for the grown one.
  head -c 1000 /dev/zero | tr '\0' 'k' >"$fs/../full-line"
  vol="$work/$arch/small"
  mkdir -p "$vol"
  { cat "$fs/../full-line"; printf '\n'; } >"$vol/keep.txt"
  cp "$vol/keep.txt" "$work/keep.orig"
  fs_saved=$fs
  fs="$vol,size=3000"
  editor_run full 'edit keep.txt\r^k^u^u^u^u\{f2}\r\{snap}\{f3}n'
  fs=$fs_saved
  same_bytes "$arch: a failed save keeps the old file" "$work/keep.orig" "$vol/keep.txt"
  check "$arch: no temporary file is left" "keep.txt" "$(ls "$vol")"

  # Errors at the start: reported, and the status tells.
  editor_run errors 'edit folder\recho status %lasterror%\redit a b\recho status %lasterror%\redit -x\recho status %lasterror%\r'
  check "$arch: errors at the start" "$(cat "$here/edit/errors.out")" "$(grep -E '^(edit|status)' "$out/errors.out")"
done
exit $failed
