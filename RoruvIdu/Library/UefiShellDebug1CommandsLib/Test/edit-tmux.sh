#!/usr/bin/env bash
# edit in a real terminal: tmux runs the host Shell, a user types into the
# editor with send-keys (function keys as the terminal sends them), and the
# files are checked on the host afterwards.
#
#   edit-tmux.sh RUNNER SHELL_IMAGE
set -euo pipefail
runner=$1 image=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../../../Test/Integration/check.sh
source "$here/../../../../Test/Integration/check.sh"
# shellcheck source=../../../../Test/Integration/tmux.sh
source "$here/../../../../Test/Integration/tmux.sh"

tmux_session edit

mkdir -p "$work/fs0"
printf 'first line\nsecond line\n' >"$work/fs0/old.txt"

tmux_shell 80 25 "$runner $image --fs $work/fs0 -- -nostartup -noversion"

# A new file: typed, saved with F2, left with F3.
tmux send-keys -t "$session" 'edit new.txt' Enter
out=$(screen_after '0 Lines Read')
check "the title bar names the file" "UEFI EDIT new.txt                     UNICODE" \
  "$(head -n 1 <<<"$out" | sed 's/ *$//')"
tmux send-keys -t "$session" 'hello world' Enter 'second'
screen_after ' 2,7 ' >/dev/null
tmux send-keys -t "$session" F2
screen_after 'File to Save: [new.txt]' >/dev/null
tmux send-keys -t "$session" Enter
screen_after '2 Lines Written' >/dev/null
tmux send-keys -t "$session" F3
screen_after 'FS0:\>' >/dev/null
check "the new file holds what was typed, as UCS-2" $'hello world\nsecond' \
  "$(iconv -f UTF-16 -t UTF-8 "$work/fs0/new.txt" | tr -d '\r')"

# An old file: the help screen, cursor keys, Delete and a search; the exit
# question saves it.
tmux send-keys -t "$session" 'edit old.txt' Enter
screen_after '3 Lines Read' >/dev/null
tmux send-keys -t "$session" C-e
screen_after 'Use Ctrl-W to exit this help' >/dev/null
tmux send-keys -t "$session" C-w
screen_after ' 1,1 ' >/dev/null
tmux send-keys -t "$session" F4
screen_after 'Enter Search String:' >/dev/null
tmux send-keys -t "$session" 'line' Enter
screen_after 'Find Next (Yes/No) ?' >/dev/null
tmux send-keys -t "$session" n
screen_after ' 1,7 ' >/dev/null
tmux send-keys -t "$session" DC DC DC DC Down End '!'
screen_after ' 2,13 ' >/dev/null
tmux send-keys -t "$session" F3
screen_after 'File modified. Save (Yes/No/Cancel) ?' >/dev/null
tmux send-keys -t "$session" y
screen_after 'FS0:\>' >/dev/null
check "the old file after the edits" "$(printf 'first \nsecond line!\n' | xxd)" "$(xxd "$work/fs0/old.txt")"
exit $failed
