#!/usr/bin/env bash
# eficompress, efidecompress and loadpcirom in the Shell of each build, on
# files made here: what the commands print must equal the ".expected" text,
# and the files they write must hold what the host encoder (compress-tool)
# gives for the same input. The option ROMs hold that build's RomProbe
# driver, which names itself when started and when asked to connect.
#
#   compress-runs.sh RUNNER RUNNER32 COMPRESS_TOOL
#                    HOST_SHELL HOST_PROBE X64_SHELL X64_PROBE IA32_SHELL IA32_PROBE
set -euo pipefail
runner=$1 runner32=$2 tool=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../../../Test/Integration/check.sh
source "$here/../../../../Test/Integration/check.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The inputs: text with long repeats, and an empty file.
python3 - "$work/plain.bin" <<'PY'
import sys, random
r = random.Random(25)
words = [b"option", b"rom", b"driver", b"window", b"block", b"\x00\x01\x02", b"compress"]
out = bytearray()
while len(out) < 60000:
    out += r.choice(words) + bytes([r.randrange(256)]) * r.randrange(1, 4)
open(sys.argv[1], "wb").write(out)
PY
: >"$work/empty.bin"
"$tool" c "$work/plain.bin" "$work/plain.want" >/dev/null
"$tool" c "$work/empty.bin" "$work/empty.want" >/dev/null

# run_shell ARCH RUN SHELL FS SCRIPT: the script's output, carriage returns
# dropped.
run_shell() {
  ( [ "$1" = host ] || ulimit -s 128
    exec timeout 300 "$2" "$3" --fs "$4" --virtual-time -- -nostartup -noversion -nomap -exit "fs0:\\$5") 2>/dev/null |
    tr -d '\r' || true
}

same_file() {
  if cmp -s "$2" "$3"; then check "$1" same same; else check "$1" "$(wc -c <"$2") bytes" "$(wc -c <"$3" 2>/dev/null || echo no) bytes"; fi
}

for entry in "host:$runner:$4:$5" "x64:$runner:$6:$7" "ia32:$runner32:$8:$9"; do
  IFS=: read -r arch run shell probe <<<"$entry"
  fs="$work/$arch"
  mkdir -p "$fs/folder"
  cp "$here/compress.nsh" "$work/plain.bin" "$work/empty.bin" "$fs/"
  # An older, longer output, and an input too large for the header (sparse:
  # it takes no room, and the command must not read it).
  head -c 300000 /dev/zero | tr '\0' '\356' >"$fs/long.cmp"
  truncate -s 4G "$fs/huge.bin"
  # For efidecompress: an older, longer output; a stream cut short; a stream
  # whose header holds but whose bits do not (its output file must keep
  # what it held).
  head -c 300000 /dev/zero | tr '\0' '\356' >"$fs/long.out"
  head -c "$(( $(wc -c <"$work/plain.want") / 2 ))" "$work/plain.want" >"$fs/cut.cmp"
  printf '\010\000\000\000\144\000\000\000\377\377\377\377\377\377\377\377' >"$fs/bad.cmp"
  printf 'keep this\n' >"$fs/kept.out"
  # An output on read-only media.
  printf 'read only\n' >"$fs/ro-out.bin"
  chmod a-w "$fs/ro-out.bin"
  check "$arch: compress.nsh" "$(tr -d '\r' <"$here/compress.expected")" "$(run_shell "$arch" "$run" "$shell" "$fs" compress.nsh)"
  same_file "$arch: eficompress writes the encoder's bytes" "$work/plain.want" "$fs/plain.cmp"
  same_file "$arch: an empty file compresses to the empty stream" "$work/empty.want" "$fs/empty.cmp"
  same_file "$arch: a longer old output is cut to the new data" "$work/plain.want" "$fs/long.cmp"
  check "$arch: no output for a missing or too large input" "" "$(cd "$fs" && ls nothing.cmp huge.cmp 2>/dev/null)"
  same_file "$arch: efidecompress gives the source back" "$work/plain.bin" "$fs/plain.out"
  same_file "$arch: a longer old output is cut to the decoded data" "$work/plain.bin" "$fs/long.out"
  check "$arch: a failed decode leaves the output as it was" "keep this" "$(cat "$fs/kept.out")"
  check "$arch: a read-only output is left alone" "read only" "$(cat "$fs/ro-out.bin")"
  check "$arch: no output for input that is not decoded" "" \
    "$(cd "$fs" && ls empty.out cut.out nothing.out huge.out 2>/dev/null)"

  roms="$work/$arch-roms"
  mkdir -p "$roms/folder"
  cp "$here/loadpcirom.nsh" "$roms/"
  python3 "$here/make-roms.py" "$roms" "$probe" "$tool"
  check "$arch: loadpcirom.nsh" "$(tr -d '\r' <"$here/loadpcirom.expected")" "$(run_shell "$arch" "$run" "$shell" "$roms" loadpcirom.nsh)"
done
exit $failed
