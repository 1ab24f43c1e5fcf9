#!/usr/bin/env bash
# The ".nsh" script suite: every script of the given folders runs in the
# Shell of each build, as the named file of its command line on a host
# folder, and what it prints must equal its ".expected" file byte for byte
# (carriage returns aside). A script with a ".keys" file beside it gets
# that text as the runner's scripted keys (a Ctrl-C in the middle of a
# command, say). A script with a ".drivers" file beside it gets each of
# its words as the runner's --driver: a module of the same build, started
# before the Shell. The X64 and IA32 images run on the stack that firmware of
# the QEMU class gives an application, 128 KiB (the runner's own frames
# take their part of it too), so a script that would overflow a real
# machine's stack fails here.
#
#   nsh-suite.sh [--only host|x64|ia32]... [--runner-option OPTION]...
#                RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL SCRIPT_DIR...
#
# --only limits the run to the named builds (all three by default);
# --runner-option passes OPTION to the runner, to start the Shell on another
# kind of firmware.
set -euo pipefail
only=()
runner_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --only) only+=("$2"); shift 2 ;;
    --runner-option) runner_options+=("$2"); shift 2 ;;
    *) break ;;
  esac
done
runner=$1 runner32=$2
shells=()
for entry in "host:$runner:$3" "x64:$runner:$4" "ia32:$runner32:$5"; do
  if [ ${#only[@]} -eq 0 ] || [[ " ${only[*]} " == *" ${entry%%:*} "* ]]; then
    shells+=("$entry")
  fi
done
shift 5

# shellcheck source=../../../../Test/Integration/check.sh
source "$(dirname "$0")/../../../../Test/Integration/check.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for dir in "$@"; do
  for script in "$dir"/*.nsh; do
    name=$(basename "$script" .nsh)
    expected="$dir/$name.expected"
    [ -f "$expected" ] || continue
    for entry in "${shells[@]}"; do
      IFS=: read -r arch run shell <<<"$entry"
      fs="$work/$arch-$name"
      rm -rf "$fs"
      mkdir -p "$fs"
      # The scripts and the files they read, not the expected texts.
      find "$dir" -maxdepth 1 -type f ! -name '*.expected' ! -name '*.keys' ! -name '*.drivers' -exec cp {} "$fs/" \;
      # Their folders too, and an empty one, which git cannot hold.
      find "$dir" -mindepth 1 -maxdepth 1 -type d -exec cp -r {} "$fs/" \;
      mkdir -p "$fs/empty"
      # Files named ro-* are read-only on the host, as a write-protected
      # medium's would be.
      find "$fs" -maxdepth 1 -name 'ro-*' -exec chmod a-w {} \;
      keys=()
      [ -f "$dir/$name.keys" ] && keys=(--keys "$(cat "$dir/$name.keys")")
      drivers=()
      if [ -f "$dir/$name.drivers" ]; then
        for driver in $(cat "$dir/$name.drivers"); do drivers+=(--driver "$driver"); done
      fi
      out=$( ([ "$arch" = host ] || ulimit -s 128
              exec timeout 120 "$run" "$shell" --fs "$fs" --virtual-time "${runner_options[@]}" "${keys[@]}" "${drivers[@]}" -- \
                -nostartup -noversion -nomap -exit "fs0:\\$name.nsh") 2>/dev/null | tr -d '\r' || true)
      check "$arch: $name.nsh" "$(tr -d '\r' <"$expected")" "$out"
    done
  done
done
exit $failed
