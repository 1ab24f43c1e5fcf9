#!/usr/bin/env python3
"""The independent side of the loader's differential test.

  pefile_oracle.py build OUTDIR
      Links a small PE32+ (x86_64) and PE32 (i686) image with pointer tables
      that need base relocations and a CodeView record: OUTDIR/pe64.efi and
      OUTDIR/pe32.efi.
  pefile_oracle.py map IMAGE BASE OUT
      Writes pefile's memory image of IMAGE relocated to BASE (padded with
      zeros to SizeOfImage) to OUT, and the CodeView path to OUT.pdb.
  pefile_oracle.py te IMAGE OUT
      Writes the TE image that the volume builder makes of IMAGE to OUT.
"""

import os
import subprocess
import sys

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "VmPkg", "Tools"))
import fvtool  # noqa: E402

SOURCE = r"""
typedef unsigned long long u64;
static int Counter;
static const char Text[] = "relocated text";
int Values[4] = {1, 2, 3, 4};
// Absolute addresses in data: each needs a base relocation.
void *Pointers[] = {(void *)&Counter, (void *)Text, (void *)Values, (void *)&Values[3]};
static int Helper(int x) { return x * 3 + Counter; }
int (*Functions[])(int) = {Helper, Helper};
struct Node { struct Node *Next; const char *Name; } Nodes[3] = {
    {&Nodes[1], "a"}, {&Nodes[2], "b"}, {&Nodes[0], "c"}};
extern "C" u64 __cdecl Entry(void *Handle, void *Table) {
  Counter += (int)(u64)Handle;
  return (u64)Pointers[1] + Functions[0](Values[2]) + (u64)Nodes[0].Next;
}
"""

TARGETS = {
    "pe64": ("x86_64-unknown-windows", "0x180000000", []),
    "pe32": ("i686-unknown-windows", "0x10000000", ["/safeseh:no"]),
}


def build(outdir):
    os.makedirs(outdir, exist_ok=True)
    src = os.path.join(outdir, "oracle.cpp")
    with open(src, "w") as f:
        f.write(SOURCE)
    for name, (triple, base, extra) in TARGETS.items():
        obj = os.path.join(outdir, name + ".obj")
        subprocess.run(["clang++-19", "--target=" + triple, "-ffreestanding", "-fno-exceptions",
                        "-fno-rtti", "-fno-stack-protector", "-O1", "-c", src, "-o", obj], check=True)
        subprocess.run(["lld-link-19", "/nologo", "/nodefaultlib", "/entry:Entry",
                        "/subsystem:efi_boot_service_driver", "/dynamicbase", "/fixed:no",
                        "/base:" + base, "/debug", "/pdb:" + os.path.join(outdir, name + ".pdb"),
                        "/out:" + os.path.join(outdir, name + ".efi"), obj] + extra, check=True)
    return 0


def map_image(image, base, out):
    pe = pefile.PE(image)
    size = pe.OPTIONAL_HEADER.SizeOfImage
    data = pe.get_memory_mapped_image(ImageBase=base)
    data = bytes(data[:size]) + bytes(max(0, size - len(data)))
    with open(out, "wb") as f:
        f.write(data)
    path = b""
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        if entry.struct.Type == 2 and entry.entry is not None:
            path = getattr(entry.entry, "PdbFileName", b"").rstrip(b"\0")
            break
    with open(out + ".pdb", "wb") as f:
        f.write(path)
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "build":
        return build(argv[2])
    if len(argv) == 4 and argv[1] == "te":
        with open(argv[2], "rb") as f:
            te = fvtool.pe_to_te(fvtool.xip_layout(f.read()))
        with open(argv[3], "wb") as f:
            f.write(te)
        return 0
    if len(argv) == 5 and argv[1] == "map":
        return map_image(argv[2], int(argv[3], 0), argv[4])
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
