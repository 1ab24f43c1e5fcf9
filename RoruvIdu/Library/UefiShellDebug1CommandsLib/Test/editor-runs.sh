# shellcheck shell=bash
# Sourced by edit-runs.sh and hexedit-runs.sh after they set $here, $snaps
# (the folder of .snap files below $here) and $dump_lines (how much of a
# dump a byte mismatch shows). Sets up $work, removed when the test ends.
# shellcheck source=../../../../Test/Integration/check.sh
source "$here/../../../../Test/Integration/check.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# editor_run CASE KEYS [RUNNER OPTIONS...]: starts the Shell ($run, $shell)
# in $fs, types "fs0:", then KEYS, then "exit"; the screens go to
# $out/CASE.snap and what the Shell printed (carriage returns dropped) to
# $out/CASE.out.
editor_run() {
  local name=$1 keys=$2
  shift 2
  rm -f "$out/$name.snap"
  ( [ "$arch" = host ] || ulimit -s 128
    exec timeout 120 "$run" "$shell" --fs "$fs" "$@" --virtual-time --modes 80x8 --screen "$out/$name.snap" \
      --keys "fs0:\\r${keys}exit\\r" -- -nostartup -noversion ) 2>&1 | tr -d '\r' >"$out/$name.out" || true
  case $keys in *'\{snap}'*) ;; *) return 0 ;; esac
  if [ "${EDIT_SNAP_UPDATE:-}" = 1 ] && [ "$arch" = host ]; then
    cp "$out/$name.snap" "$here/$snaps/$name.snap"
  fi
  check "$arch: $name screens" "$(cat "$here/$snaps/$name.snap")" "$(cat "$out/$name.snap" 2>/dev/null)"
}

same_bytes() {
  if cmp -s "$2" "$3"; then
    check "$1" same same
  else
    check "$1" "$(xxd "$2" | head -"$dump_lines")" "$(xxd "$3" 2>/dev/null | head -"$dump_lines")"
  fi
}

# text_cells FILE: for each snapshot of FILE taken with --screen-attr, the
# cells of rows 2 to 7 (between the bars) drawn in another attribute, one
# line a snapshot.
text_cells() {
  awk '/^-- attr/ { line = ""; for (i = 3; i <= NF; i++) { split($i, at, ":"); if (at[1] >= 2 && at[1] <= 7) line = line " " $i }
    print substr(line, 2) }' "$1"
}
