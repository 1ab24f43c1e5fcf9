#!/usr/bin/env bash
# The Shell in a real terminal: tmux runs the host Shell image through the
# runner, types with send-keys and reads the screen with capture-pane.
# Line editing, history, completion and a Ctrl-C that breaks a running
# script, as a user sees them.
#
#   terminal.sh RUNNER SHELL_IMAGE
set -euo pipefail
runner=$1 image=$2

# shellcheck source=check.sh
source "$(dirname "$0")/check.sh"
# shellcheck source=tmux.sh
source "$(dirname "$0")/tmux.sh"

tmux_session terminal

mkdir -p "$work/fs0/docs"
printf 'first\r\n' >"$work/fs0/notes-one.txt"
# A script that runs long enough to be broken: every line stalls.
for i in $(seq 1 500); do printf 'stall 20000\r\n'; done >"$work/fs0/long.nsh"
printf 'echo finished\r\n' >>"$work/fs0/long.nsh"

tmux_shell 100 30 "$runner $image --fs $work/fs0 -- -nostartup -noversion"

# Editing: insert in the middle, then overwrite after Insert.
tmux send-keys -t "$session" 'echo abc' Left Left 'X' Insert 'Y' Enter
out=$(screen_after 'aXYc')
check "typing in the middle of a line, then over it" "aXYc" "$(grep -o '^aXYc$' <<<"$out" | head -n 1)"

# History: Up brings the line back.
tmux send-keys -t "$session" Up
out=$(screen_after 'FS0:\> echo aXYc')
check "Up brings the last line back" "FS0:\\> echo aXYc" \
  "$(grep -F 'FS0:\> echo aXYc' <<<"$out" | tail -n 1 | sed 's/ *$//')"
# Esc clears that line, even with the next keys right behind it; then
# Tab completes a file name.
tmux send-keys -t "$session" Escape 'type notes' Tab
out=$(screen_after 'type notes-one.txt')
check "Esc clears the line at once, and Tab completes a file name" "FS0:\\> type notes-one.txt" \
  "$(grep -F 'type notes-one.txt' <<<"$out" | tail -n 1 | sed 's/ *$//')"
tmux send-keys -t "$session" Enter
screen_after 'first' >/dev/null

# A double-width character takes two columns and leaves its neighbours be.
tmux send-keys -t "$session" 'echo 日本x' Enter
out=$(screen_after '日本x')
check "double-width characters keep their neighbours" "日本x" "$(grep -o '^日本x$' <<<"$out" | head -n 1)"

# Ctrl-C breaks a running script after its running line.
tmux send-keys -t "$session" 'long.nsh' Enter
# The script is running once its first line shows.
screen_after 'stall 20000' >/dev/null
tmux send-keys -t "$session" C-c
# The prompt alone on the last line: the script has ended, by the break or
# (had the break been lost) after every line.
last_line() { tmux capture-pane -t "$session" -p | sed 's/ *$//' | grep -v '^$' | tail -n 1; }
for i in $(seq 1 300); do
  [ "$(last_line)" = 'FS0:\>' ] && break
  sleep 0.1
done
out=$(tmux capture-pane -t "$session" -p)
check "the prompt is back" 'FS0:\>' "$(last_line)"
check "Ctrl-C stopped the script before its end" "" "$(grep -o '^finished$' <<<"$out" || true)"
exit $failed
