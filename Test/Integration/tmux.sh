# shellcheck shell=bash
# Sourced by the tests that drive the host Shell in a real terminal: tmux
# runs it, the test types with send-keys and reads the screen with
# capture-pane.

# tmux_session NAME: a new folder in $work and a session name in $session,
# both removed when the test ends.
tmux_session() {
  work=$(mktemp -d)
  session="tessel-$1-$$"
  trap tmux_cleanup EXIT
}

tmux_cleanup() {
  tmux kill-session -t "$session" 2>/dev/null || true
  rm -rf "$work"
}

# Waits until the screen shows Text (up to 20 s), then prints the screen.
screen_after() {
  local text=$1 i
  for i in $(seq 1 200); do
    if tmux capture-pane -t "$session" -p | grep -qF -- "$text"; then
      break
    fi
    sleep 0.1
  done
  tmux capture-pane -t "$session" -p
}

# tmux_shell COLUMNS ROWS COMMAND: the Shell that COMMAND starts, on a
# terminal of that size, waiting at the FS0: prompt.
tmux_shell() {
  tmux new-session -d -s "$session" -x "$1" -y "$2" "$3; sleep 30"
  screen_after "Shell>" >/dev/null
  tmux send-keys -t "$session" 'fs0:' Enter
  screen_after 'FS0:\>' >/dev/null
}
