#!/usr/bin/env bash
# The QEMU command lines of `./tessel boot` and `./tessel bench` (printed by
# --dry-run, which builds and starts nothing): TCG by default, and the
# user's own accelerator, alone, whenever the options choose one.
#
#   tessel-accel.sh TESSEL BUILD_ROOT
set -euo pipefail
tessel=$1
export TESSEL_BUILD_DIR=$2

# shellcheck source=check.sh
source "$(dirname "$0")/check.sh"

# accel LINE: the accelerator words of one command line.
accel() { grep -oE -- '(-accel [^ ]+|-enable-kvm|accel=[^ ,]+)' <<<"$1" | tr '\n' ' ' | sed 's/ $//'; }

while IFS='|' read -r name options expected; do
  read -ra words <<<"$options"
  for arch in x64 ia32; do
    boot=$("$tessel" boot --arch "$arch" --dry-run "${words[@]}" 2>/dev/null)
    check "boot $arch: $name" "$expected" "$(accel "$boot")"
    bench=$("$tessel" bench --arch "$arch" --runs 1 --dry-run "${words[@]}" 2>/dev/null)
    check "bench $arch: $name (both command lines)" "$expected
$expected" "$(while read -r line; do accel "$line"; echo; done <<<"$bench" | sed '/^$/d')"
  done
done <<'CASES'
no accelerator given|-m 256|-accel tcg
-accel|-m 256 -accel kvm|-accel kvm
two -accel, the user's order kept|-accel kvm -accel tcg|-accel kvm -accel tcg
-machine with accel=|-machine q35,accel=kvm|accel=kvm
-M with accel= first|-M accel=kvm:tcg,smm=off|accel=kvm:tcg
-enable-kvm|-enable-kvm -smp 2|-enable-kvm
-machine without accel=|-machine q35|-accel tcg
CASES

# The rest of the boot's command line is the same either way.
plain=$("$tessel" boot --dry-run -m 256 2>/dev/null)
given=$("$tessel" boot --dry-run -m 256 -accel kvm 2>/dev/null)
check "only the accelerator differs" "${plain/ -accel tcg/} -accel kvm" "$given"
exit $failed
