#!/usr/bin/env bash
# Checks every PE image of one build: the machine and format of the build,
# a UEFI subsystem, base relocations present, and no import table (images
# must not depend on anything but the system table they are given).
#
#   check-images.sh DIR x64|ia32
set -euo pipefail
dir=$1 arch=$2
case "$arch" in
  x64) machine=IMAGE_FILE_MACHINE_AMD64 magic=0x20B ;;
  ia32) machine=IMAGE_FILE_MACHINE_I386 magic=0x10B ;;
  *) echo "unknown arch $arch" >&2; exit 2 ;;
esac
shopt -s nullglob
images=("$dir"/*.efi)
[ ${#images[@]} -gt 0 ] || { echo "no images in $dir" >&2; exit 1; }
failed=0
for image in "${images[@]}"; do
  headers=$(llvm-readobj-19 --file-headers --sections "$image")
  problems=()
  grep -q "Machine: $machine" <<<"$headers" || problems+=("machine is not $machine")
  grep -q "Magic: $magic" <<<"$headers" || problems+=("optional header magic is not $magic")
  grep -Eq 'Subsystem: IMAGE_SUBSYSTEM_EFI_(APPLICATION|BOOT_SERVICE_DRIVER|RUNTIME_DRIVER)' <<<"$headers" \
    || problems+=("subsystem is not a UEFI one")
  grep -q 'Name: .reloc' <<<"$headers" || problems+=("no .reloc section")
  relocs=$(llvm-readobj-19 --coff-basereloc "$image" | grep -c 'Type:' || true)
  [ "$relocs" -gt 0 ] || problems+=("no base relocations")
  imports=$(llvm-readobj-19 --coff-imports "$image" | grep -c 'Import {' || true)
  [ "$imports" -eq 0 ] || problems+=("has an import table")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $(basename "$image") ($relocs relocations)"
  else
    echo "FAIL $(basename "$image"): ${problems[*]}"
    failed=1
  fi
done
exit $failed
