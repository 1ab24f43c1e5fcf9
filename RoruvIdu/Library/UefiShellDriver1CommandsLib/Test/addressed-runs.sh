#!/usr/bin/env bash
# The driver-model scripts whose output holds addresses (openinfo prints
# each handle's): every script of addressed/ runs in the Shell of each build
# with the test drivers of its ".drivers" file, and what it prints, with
# the address of each "Handle NN (address)" line written as ADDRESS, must
# equal its ".expected" file.
#
#   addressed-runs.sh RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL
set -euo pipefail
runner=$1 runner32=$2
shells=("host:$runner:$3" "x64:$runner:$4" "ia32:$runner32:$5")
dir=$(dirname "$0")/addressed

# shellcheck source=../../../../Test/Integration/check.sh
source "$(dirname "$0")/../../../../Test/Integration/check.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for script in "$dir"/*.nsh; do
  name=$(basename "$script" .nsh)
  for entry in "${shells[@]}"; do
    IFS=: read -r arch run shell <<<"$entry"
    fs="$work/$arch-$name"
    mkdir -p "$fs"
    cp "$script" "$fs/"
    drivers=()
    if [ -f "$dir/$name.drivers" ]; then
      for driver in $(cat "$dir/$name.drivers"); do drivers+=(--driver "$driver"); done
    fi
    out=$( ([ "$arch" = host ] || ulimit -s 128
            exec timeout 120 "$run" "$shell" --fs "$fs" --virtual-time "${drivers[@]}" -- \
              -nostartup -noversion -nomap -exit "fs0:\\$name.nsh") 2>/dev/null | tr -d '\r' |
          sed -E 's/^Handle ([0-9A-F]+) \([0-9A-F]+\)$/Handle \1 (ADDRESS)/' || true)
    check "$arch: $name.nsh" "$(tr -d '\r' <"$dir/$name.expected")" "$out"
  done
done
exit $failed
