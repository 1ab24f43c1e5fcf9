#!/usr/bin/env bash
# hexedit in a real terminal: tmux runs the host Shell, a user types into
# the hex editor with send-keys, and the file and the disk image are
# checked on the host afterwards.
#
#   hexedit-tmux.sh RUNNER SHELL_IMAGE
set -euo pipefail
runner=$1 image=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../../../Test/Integration/check.sh
source "$here/../../../../Test/Integration/check.sh"
# shellcheck source=../../../../Test/Integration/tmux.sh
source "$here/../../../../Test/Integration/tmux.sh"

tmux_session hexedit

mkdir -p "$work/fs0"
printf 'hello' >"$work/fs0/data.bin"
python3 -c "import sys; open(sys.argv[1], 'wb').write(bytes(1024))" "$work/disk.img"

# Waits (up to 20 s) until the terminal's cursor stands at X,Y (0-based).
cursor_at() {
  local i
  for i in $(seq 1 200); do
    [ "$(tmux display -p -t "$session" '#{cursor_x},#{cursor_y}')" = "$1" ] && return 0
    sleep 0.1
  done
}

tmux_shell 80 25 "$runner $image --fs $work/fs0 --disk $work/disk.img -- -nostartup -noversion"

# A file: the first byte typed over, a byte appended, saved with F2.
tmux send-keys -t "$session" 'hexedit data.bin' Enter
out=$(screen_after '1 Lines Read')
check "the file's row" "00000000 68 65 6c 6c 6f                                    hello" \
  "$(grep '^00000000' <<<"$out" | sed 's/ *$//')"
tmux send-keys -t "$session" '4a' End '21' F2
screen_after 'File to Save: [data.bin]' >/dev/null
tmux send-keys -t "$session" Enter
screen_after '1 Lines Written' >/dev/null
tmux send-keys -t "$session" F3
screen_after 'FS0:\>' >/dev/null
check "the file after the edit" "4a656c6c6f21" "$(xxd -p "$work/fs0/data.bin")"

# A disk block: one byte changed, saved after the question, left with F3.
tmux send-keys -t "$session" 'hexedit -d blk0 1 1' Enter
screen_after 'Offset 1 | Size 1' >/dev/null
cursor_at 9,1
tmux send-keys -t "$session" Right
cursor_at 12,1
tmux send-keys -t "$session" Right
cursor_at 15,1
tmux send-keys -t "$session" '7f' F2
screen_after 'Dangerous to save disk/mem buffer.' >/dev/null
tmux send-keys -t "$session" y
cursor_at 18,1
tmux send-keys -t "$session" C-q
screen_after 'FS0:\>' >/dev/null
# cmp -l: the 1-based place of each differing byte, then both in octal.
check "the disk image after the edit: one byte of block 1" "515 177 0" \
  "$(cmp -l "$work/disk.img" <(head -c 1024 /dev/zero) | tr -s ' ' | sed 's/^ //')"
exit $failed
