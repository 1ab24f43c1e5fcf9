#!/usr/bin/env bash
# The UEFI library probe in every build: the same console text from the HII,
# device-path, variable, language and file handle libraries, with and
# without "PlatformLang", over a folder of a few files, an empty one and
# none.
#
#   probe.sh RUNNER64 RUNNER32 HOST_IMAGES X64_IMAGES IA32_IMAGES
#   UEFILIBPROBE_BUILDS=PREFIX probe.sh
#     The second form takes every build from PREFIX{host,host32,x64,ia32}
#     (for example /tmp/mine- for /tmp/mine-host and so on), for build
#     folders outside the project's own layout.
set -uo pipefail
if [ -n "${UEFILIBPROBE_BUILDS:-}" ]; then
  p=$UEFILIBPROBE_BUILDS
  set -- "${p}host/tessel-run" "${p}host32/tessel-run" "${p}host/images" "${p}x64/images" \
         "${p}ia32/images"
fi
if [ $# -ne 5 ]; then
  echo "usage: probe.sh RUNNER64 RUNNER32 HOST_IMAGES X64_IMAGES IA32_IMAGES" >&2
  exit 2
fi
runner64=$1 runner32=$2
declare -A dirs=([host]=$3 [x64]=$4 [ia32]=$5)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=../../Integration/check.sh
source "$(dirname "$0")/../../Integration/check.sh"

# A folder with mixed-case names, a directory and a name of the longest
# length a FAT entry allows; and an empty one.
long=$(printf 'L%.0s' $(seq 255))
mkdir -p "$work/files/Sub" "$work/empty"
echo one > "$work/files/b.txt"
echo two > "$work/files/A.TXT"
echo three > "$work/files/c.efi"
: > "$work/files/$long"

# A folder's volume has the same device path on every machine.
volume='Acpi(PNP0A03,0x0)/Pci(0x1f,0x2)/Sata(0,65535,0)/HD(1,GPT,a5e1d15c-7e55-4e10-8f00-000000000000,0x800,0x1ff800)/File(\Sub\x.efi) (100 bytes)'
volume_short=${volume/Acpi(PNP0A03,0x0)/PciRoot(0x0)}

run() {  # run RUNNER ARGS...: the console text in out, the exit code in code
  out=$("$@" | tr -d '\r'); code=$?
}

expected() {  # expected EXT GREETING PLATFORM_PICK FILES [VOLUME]
  local ext=$1 bytes=44
  [ "$ext" = so ] && bytes=42
  printf '%s\n' \
    "hii: [en-US;fr-FR] $2 / Fichiers / (none)" \
    "image path: File(\\UefiLibProbe.$ext) ($bytes bytes)" \
    "image file: File(\\UefiLibProbe.$ext) ($bytes bytes)" \
    "built: File(a.efi) (20 bytes)" \
    "built bytes: 04 04 10 00 61 00 2E 00 65 00 66 00 69 00 00 00 7F FF 04 00" \
    "joined: File(\\EFI\\Probe)/File(a.efi) (46 bytes)"
  if [ "${5:-}" = volume ]; then
    printf '%s\n' "on volume: $volume" "on volume, short: $volume_short"
  fi
  printf '%s\n' \
    "malformed refused: 1" \
    "long name refused: 1" \
    "variable: Success [probe value] 24; missing: Not Found 1 0" \
    "languages: fr-CA fr-FR de (none) spa $3" \
    "files: $4 / 0"
}

en='Hello from the library probe'
fr='Bonjour de la sonde des bibliothèques'
listing="A.TXT b.txt c.efi LLLLLLLL...(255) Sub/"

for arch in host x64 ia32; do
  runner=$runner64
  [ "$arch" = ia32 ] && runner=$runner32
  ext=efi
  [ "$arch" = host ] && ext=so
  probe=${dirs[$arch]}/UefiLibProbe.$ext

  run "$runner" "$probe" --fs "$work/files"
  check "$arch: en-US, a folder of files" "$(expected $ext "$en" "(none)" "$listing" volume)" \
    "$out / $code"
  run "$runner" "$probe" --lang fr-FR --fs "$work/empty"
  check "$arch: fr-FR, an empty folder" "$(expected $ext "$fr" fr-FR "(empty)" volume)" \
    "$out / $code"
  run "$runner" "$probe" --lang en-US
  check "$arch: en-US set, no folder" "$(expected $ext "$en" en-US "no volume")" "$out / $code"

  # Nothing the run leaves behind lands in the folder it lists.
  check "$arch: folder untouched" "$(printf '%s\n' A.TXT Sub b.txt c.efi "$long" | sort)" \
    "$(ls -A "$work/files" | sort)"
done
exit $failed
