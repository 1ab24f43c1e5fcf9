#!/usr/bin/env python3
"""The debug commands in the Shell of every build, checked against what the
host says about the same files, disks, variables and memory: stat for file
sizes, cmp -l for differing bytes, the image file for block dumps, zlib and
an independent reader for saved variable files.

    debug1_runs.py RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL
"""

import os
import re
import shutil
import subprocess
import sys
import struct
import tempfile
import uuid
import zlib

RUNNER, RUNNER32, HOST_SHELL, X64_SHELL, IA32_SHELL = sys.argv[1:6]
BUILDS = [("host", RUNNER, HOST_SHELL), ("x64", RUNNER, X64_SHELL), ("ia32", RUNNER32, IA32_SHELL)]
ONLY = os.environ.get("DEBUG1_ONLY")
failures = []
WORK = tempfile.mkdtemp(prefix="debug1-")


def check(name, condition, detail=""):
    if condition:
        print(f"ok   {name}")
    else:
        print(f"FAIL {name}")
        if detail:
            print("     " + str(detail).replace("\n", "\n     "))
        failures.append(name)


def check_equal(name, expected, actual):
    if isinstance(expected, bytes) and isinstance(actual, bytes) and expected != actual:
        at = next((i for i, (a, b) in enumerate(zip(expected, actual)) if a != b), min(len(expected), len(actual)))
        check(name, False, f"{len(expected)} bytes expected, {len(actual)} given; first difference at {at}")
        return
    check(name, expected == actual, f"expected:\n{expected!r}\nactual:\n{actual!r}")


class Run:
    """One start of a Shell with a fresh folder as fs0:."""

    def __init__(self, build, name):
        self.arch, self.runner, self.shell = build
        self.folder = os.path.join(WORK, f"{self.arch}-{name}")
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.name = name

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def script(self, lines, options=(), keep_echo=False):
        """Runs the lines as a script on fs0: and gives its output."""
        text = ("" if keep_echo else "@echo -off\r\n") + "fs0:\r\n" + "\r\n".join(lines) + "\r\n"
        self.write("t.nsh", text.encode())
        command = [self.runner, self.shell, "--fs", self.folder, "--virtual-time", *options,
                   "--", "-nostartup", "-noversion", "-nomap", "-exit", "fs0:\\t.nsh"]
        ran = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                             preexec_fn=None if self.arch == "host" else limit_stack)
        self.code = ran.returncode
        self.stderr = ran.stderr.decode(errors="replace")
        # The sanitizers and the platform's own checks speak on stderr.
        check(self.tag(f"{self.name} run ends cleanly"), ran.returncode == 0 and "ERROR" not in self.stderr,
              f"exit {ran.returncode}\n{self.stderr[-2000:]}")
        return ran.stdout.decode(errors="replace").replace("\r", "")

    def tag(self, what):
        return f"{self.arch}: {what}"


def limit_stack():
    import resource
    resource.setrlimit(resource.RLIMIT_STACK, (128 * 1024, resource.getrlimit(resource.RLIMIT_STACK)[1]))


SUITES = []


def suite(function):
    SUITES.append(function)
    return function


def statuses(output):
    """The values of every "status N" line a script printed."""
    return re.findall(r"^status (\S+)$", output, re.M)


# ---------------------------------------------------------------------------
@suite
def setsize(build):
    run = Run(build, "setsize")
    run.write("a.bin", b"0123456789")
    run.write("b.bin", b"x" * 3)
    os.makedirs(run.path("dir"))
    out = run.script([
        "setsize 0 a.bin", "echo status %lasterror%",
        "setsize 100 b.bin new.bin", "echo status %lasterror%",
        "setsize 0x20 a.bin dir b.bin", "echo status %lasterror%",
        "setsize xyz a.bin", "echo status %lasterror%",
        "setsize 5", "echo status %lasterror%",
    ])
    check_equal(run.tag("setsize statuses"), ["0x0", "0x0", "0x2", "0x2", "0x2"], statuses(out))
    # The sizes as the host sees them: the first file of the third line was
    # changed, the one after the directory was not reached.
    sizes = {name: os.stat(run.path(name)).st_size for name in ("a.bin", "b.bin", "new.bin")}
    check_equal(run.tag("setsize sizes by stat"), {"a.bin": 0x20, "b.bin": 100, "new.bin": 100}, sizes)
    check(run.tag("setsize grows with zeros"), run.read("b.bin") == b"xxx" + bytes(97))
    check(run.tag("setsize messages"),
          "Size changed on 'new.bin'." in out and "setsize: Unable to change size on 'dir'" in out
          and "setsize: A valid size must be specified" in out and "setsize: Too few arguments." in out, out)
    # A volume without room for the new size.
    small = os.path.join(run.folder, "small")
    os.makedirs(small)
    out = run.script(["setsize 100000 fs1:\\a.bin", "echo status %lasterror%"], options=["--fs", small + ",size=8192"])
    check_equal(run.tag("setsize on a full volume"), "setsize: The volume is full\nstatus 0xB\n", out)


@suite
def mode(build):
    run = Run(build, "mode")
    out = run.script([
        "mode", "mode 100 31", "echo status %lasterror%", "mode",
        "mode 81 25", "echo status %lasterror%",
        "mode x 25", "mode 80", "mode 1 2 3",
    ], options=["--modes", "80x25,80x50,100x31"])
    listing = ("Available modes for console output device.\n"
               "  Col    80 Row    25  *\n"
               "  Col    80 Row    50   \n"
               "  Col   100 Row    31   \n")
    check(run.tag("mode lists the modes, the current one marked"), out.startswith(listing), out)
    check(run.tag("mode switches to the matching mode"), listing.replace("25  *", "25   ").replace("31   ", "31  *")
          in out, out)
    check_equal(run.tag("mode statuses"), ["0x0", "0x2"], statuses(out))
    check(run.tag("mode errors"),
          "mode: No matching mode found to set\nstatus 0x2\nmode: Invalid argument - 'x'\n"
          "mode: No matching mode found to set\n"
          "mode: Too few arguments.\nmode: Too many arguments.\n" in out, out)
    # A device that cannot switch: both messages, and the mode stays.
    out = run.script(["mode 80 50", "echo status %lasterror%", "mode"], options=["--modes", "80x25,80x50!"])
    check_equal(run.tag("mode when the device refuses the switch"),
                "mode: Unable to change the mode.\nmode: No matching mode found to set\nstatus 0x2\n"
                "Available modes for console output device.\n  Col    80 Row    25  *\n  Col    80 Row    50   \n", out)


# A map shaped like a real machine's: OEM and OS types, one type twice,
# MMIO that is not memory, and descriptors 48 bytes apart.
MEMORY_MAP = [
    (0, 0x0, 1, 0xF), (7, 0x1000, 0x9F, 0xF), (0x80000001, 0x100000, 4, 1 << 63), (3, 0x200000, 0x10, 0xF),
    (0x70000000, 0x300000, 2, 0), (0x80000001, 0x400000, 1, 0), (11, 0xFEC00000, 1, (1 << 63) | 1),
    (8, 0x500000, 3, 0), (14, 0x600000, 0x100, 0xF),
]
TABLE_NAMES = ["Reserved", "LoaderCode", "LoaderData", "BS_Code", "BS_Data", "RT_Code", "RT_Data", "Available",
               "Unusable", "ACPI_Recl", "ACPI_NVS", "MMIO", "MMIO_Port", "PalCode", "Persistent"]
NOT_COUNTED = {0, 8, 11, 12}


def write_map(run, stride=48, version=1):
    lines = [f"stride {stride}", f"version {version}"]
    lines += [f"{t:#x} {s:#x} {p:#x} {a:#x}" for t, s, p, a in MEMORY_MAP]
    run.write("map.txt", ("\n".join(lines) + "\n").encode())
    return ["--memory-map", run.path("map.txt")]


@suite
def memmap(build):
    run = Run(build, "memmap")
    out = run.script(["memmap", "echo status %lasterror%", "memmap -sfo", "memmap x", "echo status %lasterror%"],
                     options=write_map(run))
    rows = []
    for t, start, pages, attr in MEMORY_MAP:
        name = TABLE_NAMES[t] if t < 15 else None
        head = f"{name:<10}" if name else f"{t:08x}  "
        rows.append(f"{head} {start:016X}-{start + pages * 4096 - 1:016X} {pages:016X} {attr:016X}")
    table = "Type       Start            End              # Pages          Attributes\n" + "\n".join(rows) + "\n"
    check(run.tag("memmap lists every descriptor by the stride"), table in out, out)
    total = sum(p for t, _, p, _ in MEMORY_MAP if t not in NOT_COUNTED) * 4096
    check(run.tag("memmap total leaves out reserved, unusable and MMIO"),
          f"Total Memory: {total >> 20:>14,} MB ({total:,} Bytes)" in out, out)
    check(run.tag("memmap sums an OEM type once, in type order"),
          re.search(r"^  70000000  :\s+2 Pages \(8,192 Bytes\)\n  80000001  :\s+5 Pages \(20,480 Bytes\)\n", out, re.M)
          is not None, out)
    check(run.tag("memmap summary has no line for unusable memory"), "Unusable  :" not in out, out)
    sfo = [line for line in out.splitlines() if line.startswith("MemoryMap,")]
    check_equal(run.tag("memmap -sfo gives the named types only"),
                ['MemoryMap,"Reserved","0","FFF","1","F"', 'MemoryMap,"Available","1000","9FFFF","9F","F"',
                 'MemoryMap,"BootServiceCode","200000","20FFFF","10","F"',
                 'MemoryMap,"MemoryMappedIO","FEC00000","FEC00FFF","1","8000000000000001"',
                 'MemoryMap,"UnusableMemory","500000","502FFF","3","0"',
                 'MemoryMap,"Persistent","600000","6FFFFF","100","F"'], sfo)
    summary = re.search(r'^MemoryMapSummary,(.*)$', out, re.M)
    values = [int(v.strip('"')) for v in summary.group(1).split(",")] if summary else []
    pages = lambda t: sum(p for ty, _, p, _ in MEMORY_MAP if ty == t) * 4096
    check_equal(run.tag("memmap -sfo summary"),
                [total, pages(0), pages(3), pages(4), pages(5), pages(6), pages(1), pages(2), pages(7), pages(11),
                 pages(12), pages(8), pages(9), pages(10), pages(13), pages(14)], values)
    check_equal(run.tag("memmap statuses"), ["0x0", "0x2"], statuses(out))

    # Descriptors of another layout are refused, not walked as version 1.
    out = run.script(["memmap", "echo status %lasterror%"], options=write_map(run, version=2))
    check_equal(run.tag("memmap refuses descriptor version 2"),
                "memmap: Memory descriptors of version 2 and size 48 cannot be read\n"
                "memmap: Unable to get memory map\nstatus 0xF\n", out)


SYSTEM_TABLE_FIELDS = {  # offsets of ConIn, ConOut, StdErr, RuntimeServices, BootServices
    64: (120, [48, 64, 80, 88, 96]),
    32: (72, [36, 44, 52, 56, 60]),
}


def dump_bytes(out):
    """The bytes of every hex dump row in the output, in order."""
    data = b""
    for hex_text in re.findall(r"^  [0-9A-F]{8}: ((?:[0-9A-F]{2}[ -]){1,16})", out, re.M):
        data += bytes.fromhex(hex_text.replace("-", " "))
    return data


@suite
def dmem(build):
    run = Run(build, "dmem")
    # Firmware reads memory as it is; only the host build's memory model
    # can refuse an address nobody holds, so only it is given one.
    unheld = ["dmem 1000 10", "echo status %lasterror%"] if run.arch == "host" else []
    out = run.script(["dmem", "echo status %lasterror%", "mem", *unheld,
                      "dmem 1000 10 -mmio", "echo status %lasterror%", "dmem xyz 10", "dmem 0 1 2",
                      "dmem FFFFFFFFFFFFFFFF 2", "echo status %lasterror%"])
    bits = 32 if run.arch == "ia32" else 64
    size, offsets = SYSTEM_TABLE_FIELDS[bits]
    first = out.split("status")[0]
    header = re.search(r"^Memory Address ([0-9A-F]{16}) ([0-9A-F]+) Bytes$", first, re.M)
    check(run.tag("dmem alone dumps this build's system table"), header is not None and int(header.group(2), 16) == size,
          first)
    data = dump_bytes(first)
    check(run.tag("dmem dump is the system table"), len(data) == size and data[:8] == b"IBI SYST"
          and int.from_bytes(data[12:16], "little") == size, data.hex())
    summary = re.search(r"Valid EFI Header at Address ([0-9A-F]{16})\n-+\nSystem: Table Structure size ([0-9a-f]{8}) "
                        r"revision ([0-9a-f]{8})\nConIn \(([0-9A-F]{16})\) ConOut \(([0-9A-F]{16})\) StdErr "
                        r"\(([0-9A-F]{16})\)\nRuntime Services ([0-9A-F]{16})\nBoot Services    ([0-9A-F]{16})\n"
                        r"SAL System Table 0{16}\n", first)
    if summary and header:
        width = bits // 8
        from_dump = [int.from_bytes(data[o:o + width], "little") for o in offsets]
        printed = [int(summary.group(i), 16) for i in (4, 5, 6, 7, 8)]
        # The pointers printed with 64-bit formats are the table's own, not
        # neighbouring words of a 32-bit argument list.
        check_equal(run.tag("dmem summary pointers match the dumped table"), from_dump, printed)
        check_equal(run.tag("dmem summary address and size"), (header.group(1), size),
                    (summary.group(1), int(summary.group(2), 16)))
    else:
        check(run.tag("dmem summary block"), False, first)
    check(run.tag("mem is dmem"), out.count("Valid EFI Header") == 2, out)
    if unheld:
        check(run.tag("dmem of memory nobody holds fails cleanly"),
              "dmem: Memory at 0000000000001000 (10 bytes) cannot be read\nstatus 0xF\n" in out, out)
    check(run.tag("dmem -mmio without a root bridge"), "dmem: Protocol - PciRootBridgeIo not found.\n" in out, out)
    check(run.tag("dmem argument errors"),
          "dmem: Invalid argument - 'xyz'\ndmem: Too many arguments.\n" in out, out)
    if run.arch == "ia32":
        # A size a 32-bit build cannot hold is refused, not cut short.
        small = run.script(["dmem 0 100000000", "echo status %lasterror%"])
        check_equal(run.tag("dmem size beyond a 32-bit build"),
                    "dmem: Invalid argument - '100000000'\nstatus 0x2\n", small)
    # A range that wraps is refused in every build, before memory is read.
    check_equal(run.tag("dmem statuses"), ["0x0", *(["0xF"] if unheld else []), "0xE", "0xF"], statuses(out))


# ---------------------------------------------------------------------------
# Variables. The runner's variables file, read and written here from its
# own layout: magic, version, count, records of GUID, attributes, name size,
# data size, name, data; a CRC-32 of it all at the end.
VARS_MAGIC = bytes([0x89]) + b"TVAR\r\n\x1a"
TEST_GUID = uuid.UUID("5e2b0f4c-7a1d-4c3e-9b8f-1d2c3b4a5968")
GLOBAL_GUID = uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c")
NV_BS = 3


def write_vars(path, variables):
    body = b""
    for name, guid, attributes, data in variables:
        encoded = (name + "\0").encode("utf-16-le")
        body += guid.bytes_le + struct.pack("<III", attributes, len(encoded), len(data)) + encoded + data
    whole = VARS_MAGIC + struct.pack("<II", 1, len(variables)) + body
    with open(path, "wb") as f:
        f.write(whole + struct.pack("<I", zlib.crc32(whole)))


def read_vars(path):
    with open(path, "rb") as f:
        whole = f.read()
    assert whole[:8] == VARS_MAGIC and zlib.crc32(whole[:-4]) == struct.unpack("<I", whole[-4:])[0]
    count = struct.unpack("<I", whole[12:16])[0]
    at, out = 16, []
    for _ in range(count):
        guid = uuid.UUID(bytes_le=whole[at:at + 16])
        attributes, name_size, data_size = struct.unpack("<III", whole[at + 16:at + 28])
        name = whole[at + 28:at + 28 + name_size].decode("utf-16-le").rstrip("\0")
        data = whole[at + 28 + name_size:at + 28 + name_size + data_size]
        out.append((name, guid, attributes, data))
        at += 28 + name_size + data_size
    return out


def read_save_file(data):
    """An independent reader of dmpstore's save file: every record's layout
    and CRC, and no byte left over."""
    at, records = 0, []
    while at < len(data):
        name_size, data_size = struct.unpack("<II", data[at:at + 8])
        end = at + name_size + data_size + 32
        assert end <= len(data), "record runs past the file"
        body = data[at:end - 4]
        assert zlib.crc32(body) == struct.unpack("<I", data[end - 4:end])[0], "bad CRC"
        name = data[at + 8:at + 8 + name_size].decode("utf-16-le")
        assert name.endswith("\0") and "\0" not in name[:-1]
        guid = uuid.UUID(bytes_le=data[at + 8 + name_size:at + 24 + name_size])
        attributes = struct.unpack("<I", data[at + 24 + name_size:at + 28 + name_size])[0]
        records.append((name[:-1], guid, attributes, data[at + 28 + name_size:end - 4]))
        at = end
    return records


def save_record(name, guid, attributes, value):
    encoded = (name + "\0").encode("utf-16-le")
    body = struct.pack("<II", len(encoded), len(value)) + encoded + guid.bytes_le + struct.pack("<I", attributes) + value
    return body + struct.pack("<I", zlib.crc32(body))


SEEDED = [("A", TEST_GUID, NV_BS, b"\x5a"), ("LongName", TEST_GUID, NV_BS, bytes(range(10))),
          ("Other", GLOBAL_GUID, NV_BS | 4, b"keep")]


@suite
def dmpstore(build):
    run = Run(build, "dmpstore")
    vars_file = run.path("vars.bin")
    write_vars(vars_file, SEEDED)
    options = ["--vars", vars_file]
    g = str(TEST_GUID).upper()
    out = run.script([f"dmpstore -guid {g}", "echo status %lasterror%",
                      f"dmpstore -guid {g} -sfo",
                      f"dmpstore -guid {g} -s save.bin", "echo status %lasterror%",
                      f"dmpstore -guid {g}x", "dmpstore -all -guid " + g, "dmpstore -s x -sfo", "dmpstore a b",
                      "dmpstore Nothing -guid " + g, "echo status %lasterror%"], options=options)
    listing = (f"Variable NV+BS '{g}:LongName' DataSize = 0x0A\n"
               "  00000000: 00 01 02 03 04 05 06 07-08 09                    *..........*\n"
               f"Variable NV+BS '{g}:A' DataSize = 0x01\n"
               "  00000000: 5A                                               *Z*\n")
    check(run.tag("dmpstore lists the GUID's variables, the last enumerated first"), out.startswith(listing), out)
    check(run.tag("dmpstore -sfo"),
          f'ShellCommand,"dmpstore"\nVariableInfo,"LongName","{g}","0x3","0xA","00010203040506070809"\n'
          f'VariableInfo,"A","{g}","0x3","0x1","5a"\n' in out, out)
    check(run.tag("dmpstore argument errors"),
          f"dmpstore: Invalid argument - '{g}x'\n"
          "dmpstore: Flags conflict with - '-all' and '-guid'\n"
          "dmpstore: Flags conflict with - '-l or -s' and '-sfo'\n"
          "dmpstore: Too many arguments.\n"
          f"dmpstore: No matching variables found. Guid {g}, Name Nothing\n" in out, out)
    check_equal(run.tag("dmpstore statuses"), ["0x0", "0x0", "0xE"], statuses(out))
    saved = run.read("save.bin")
    try:
        records = read_save_file(saved)
    except AssertionError as problem:
        records = f"unreadable: {problem}"
    check_equal(run.tag("dmpstore -s writes CRC-checked records in walk order"),
                [("LongName", TEST_GUID, NV_BS, bytes(range(10))), ("A", TEST_GUID, NV_BS, b"\x5a")], records)
    check_equal(run.tag("dmpstore -s file size"), (18 + 10 + 32) + (4 + 1 + 32), len(saved))
    check(run.tag("dmpstore -s leaves no partial file"), not os.path.exists(run.path("save.bin.dmpstore-partial")))

    # Deleting and loading back gives the store it was.
    out = run.script([f"dmpstore -guid {g} -d", "echo status %lasterror%", f"dmpstore -guid {g}",
                      f"dmpstore -guid {g} -l save.bin", "echo status %lasterror%"], options=options)
    check(run.tag("dmpstore -d deletes, last enumerated first"),
          out.startswith(f"Delete variable '{g}:LongName': Success\nDelete variable '{g}:A': Success\nstatus 0x0\n"
                         f"dmpstore: No matching variables found. Guid {g}\n"), out)
    check_equal(run.tag("dmpstore -l statuses"), ["0x0", "0x0"], statuses(out))
    check_equal(run.tag("dmpstore -s then -l round trips"), sorted(SEEDED), sorted(read_vars(vars_file)))

    # A damaged file sets nothing: one bad byte anywhere, or records whose
    # CRC is right but whose sizes or name lie.
    good = save_record("Z1", TEST_GUID, NV_BS, b"\x01") + save_record("Z2", TEST_GUID, NV_BS, b"\x02\x03")
    bad = []
    for offset in range(len(good)):
        flipped = bytearray(good)
        flipped[offset] ^= 0x40
        bad.append(bytes(flipped))

    def crafted(name_size, data_size, rest):
        body = struct.pack("<II", name_size, data_size) + rest
        return body + struct.pack("<I", zlib.crc32(body))
    tail = TEST_GUID.bytes_le + struct.pack("<I", NV_BS)
    bad += [
        good[:-1],  # cut short
        good + b"\0",  # a byte past the last record
        crafted(0xFFFFFFF0, 0x20, b"Z\0\0\0" + tail),  # sizes that wrap in 32 bits
        crafted(5, 0, b"Z\0\0\0\0" + tail),  # odd name size
        crafted(4, 0, b"Z\0Z\0" + tail),  # no NUL at the end of the name
        crafted(6, 0, b"Z\0\0\0Z\0" + tail),  # NUL inside the name
        crafted(0, 0, tail),  # no name at all
        good[:30] + crafted(0xFFFFFFFF, 0xFFFFFFFF, b""),
    ]
    lines = []
    for index, data in enumerate(bad):
        run.write(f"bad{index}.bin", save_record("Y", TEST_GUID, NV_BS, b"\x09") + data)
        lines += [f"dmpstore -all -l bad{index}.bin", "echo status %lasterror%"]
    before = open(vars_file, "rb").read()
    out = run.script(lines, options=options)
    check_equal(run.tag("dmpstore -l of damaged files reports each"), len(bad),
                out.count("dmpstore: Incorrect file format.\n"))
    check(run.tag("dmpstore -l of damaged files sets no variable"), before == open(vars_file, "rb").read())
    check(run.tag("dmpstore -l of damaged files fails"),
          all(code in ("0xA", "0x9") for code in statuses(out)), statuses(out))

    # A store that refuses writes: each record is reported, nothing changes.
    run.write("good.bin", good)
    out = run.script(["dmpstore -all -l good.bin", "echo status %lasterror%"],
                     options=options + ["--vars-fault", "write-fails"])
    check(run.tag("dmpstore -l over a failing store"),
          "dmpstore: Failed to set variable Z1: Device Error.\n" in out
          and "dmpstore: Failed to set variable Z2: Device Error.\n" in out, out)
    check(run.tag("dmpstore -l over a failing store changes nothing"), before == open(vars_file, "rb").read())

    # A load filtered by name sets only the records of that name under the
    # global GUID.
    run.write("mixed.bin", save_record("BootOrder", GLOBAL_GUID, NV_BS | 4, b"\x01\x00")
              + save_record("BootOrder", TEST_GUID, NV_BS, b"\x02\x00")
              + save_record("Timeout", GLOBAL_GUID, NV_BS | 4, b"\x05\x00"))
    run.script(["dmpstore -l mixed.bin BootOrder"], options=options)
    stored = read_vars(vars_file)
    out = run.script(["dmpstore -d -sfo -all Boot*", "echo status %lasterror%", "dmpstore -all -sfo Nothing"],
                     options=options)
    check(run.tag("dmpstore -l with a name sets only that name's global records"),
          ("BootOrder", GLOBAL_GUID, NV_BS | 4, b"\x01\x00") in stored
          and not any(n == "Timeout" or (n == "BootOrder" and g == TEST_GUID) for n, g, _, _ in stored), stored)
    check(run.tag("dmpstore -d -sfo prints a record per deleted variable"),
          f'ShellCommand,"dmpstore"\nVariableInfo,"BootOrder","{str(GLOBAL_GUID).upper()}","","",""\nstatus 0x0\n'
          in out and 'VariableInfo,"Nothing","","","",""\n' in out, out)

    # A listing the store breaks off still shows what it gave, and says so.
    out = run.script(["dmpstore -all", "echo status %lasterror%"], options=options + ["--vars-fault", "list-fails"])
    check(run.tag("dmpstore over a store that fails a listing"),
          out.count("Variable ") == 1 and out.endswith("status 0x7\n"), out)

    # A save into a folder replaces the file there; a folder is not a file.
    os.makedirs(run.path("sub"), exist_ok=True)
    run.write("sub/old.bin", b"old")
    out = run.script([f"dmpstore -guid {g} -s sub\\old.bin", "echo status %lasterror%",
                      f"dmpstore -guid {g} -s sub", "echo status %lasterror%"], options=options)
    check(run.tag("dmpstore -s into a folder"), sorted(r[0] for r in read_save_file(run.read("sub/old.bin"))) == ["A", "LongName"]
          and sorted(os.listdir(run.path("sub"))) == ["old.bin"], os.listdir(run.path("sub")))
    check(run.tag("dmpstore -s onto a folder"), "dmpstore: The file 'sub' is a directory.\nstatus 0x2\n" in out, out)

    # A store of thousands of variables is walked without a stack frame per
    # variable: on a firmware-sized stack too, in the same order.
    many = [(f"V{index:04}", TEST_GUID, NV_BS, bytes([index & 0xFF])) for index in range(3000)]
    write_vars(run.path("many.vars"), many)
    out = run.script([f"dmpstore -guid {g} -s many.bin", "echo status %lasterror%"],
                     options=["--vars", run.path("many.vars")])
    saved = read_save_file(run.read("many.bin")) if out.endswith("status 0x0\n") else []
    check_equal(run.tag("dmpstore -s of 3000 variables, the last enumerated first"),
                [name for name, _, _, _ in reversed(many)], [name for name, _, _, _ in saved])

    # A save that breaks off keeps the earlier save whole.
    old = run.read("save.bin")
    out = run.script(["dmpstore -all -s save.bin", "echo status %lasterror%"],
                     options=options + ["--vars-fault", "list-fails"])
    check(run.tag("dmpstore -s over a failing store keeps the old file"), run.read("save.bin") == old
          and not os.path.exists(run.path("save.bin.dmpstore-partial")), out)


def cmp_positions(first, second):
    """The 1-based positions cmp -l reports as differing, and whether it
    met the end of the shorter file."""
    ran = subprocess.run(["cmp", "-l", first, second], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    positions = [int(line.split()[0]) for line in ran.stdout.decode().splitlines() if line.strip()]
    return positions, b"EOF" in ran.stderr


def comp_points(out):
    return [int(p, 16) for p in re.findall(r"^File1: .*\n  ([0-9A-F]{8}):", out, re.M)]


@suite
def comp(build):
    run = Run(build, "comp")
    import random
    rng = random.Random(7)
    base = bytes(rng.randrange(256) for _ in range(300))
    changed = bytearray(base)
    for at in (0, 17, 18, 19, 40, 120, 121, 299):
        changed[at] ^= 0x5A
    run.write("base.bin", base)
    run.write("changed.bin", bytes(changed))
    run.write("same.bin", base)
    run.write("first.bin", b"\x00" + base[1:10])
    run.write("ten.bin", base[:10])
    run.write("longer.bin", base[:10] + b"Z")
    run.write("twelve.bin", b"x" + base[1:12])
    out = run.script([
        "comp base.bin same.bin", "echo status %lasterror%",
        "comp -n all base.bin changed.bin", "echo status %lasterror%",
        "comp ten.bin first.bin", "comp ten.bin longer.bin", "echo == n1",
        "comp -n 1 base.bin changed.bin", "echo status %lasterror%",
        "comp -s 100 ten.bin twelve.bin",
        "comp -s 0 a b", "comp -n x base.bin same.bin", "comp -s", "comp base.bin nothing.bin",
        "echo status %lasterror%", "comp base.bin",
    ])
    parts = out.split("status ")
    check(run.tag("comp of equal files"), parts[0] == "[no differences encountered]\n", parts[0])
    positions, _ = cmp_positions(run.path("base.bin"), run.path("changed.bin"))
    points = comp_points(parts[1])
    # Every difference point starts at a byte cmp reports, and every byte
    # cmp reports lies in the block of some point.
    check(run.tag("comp difference points agree with cmp -l"),
          points and all(p in positions for p in points)
          and all(any(p <= q < p + 4 for p in points) for q in positions), (points, positions))
    check(run.tag("comp reports difference"), parts[1].endswith("[difference(s) encountered] \n"), parts[1])
    check_equal(run.tag("comp statuses"), ["0x0", "0x1B", "0x1B", "0xE"], statuses(out)[:4])
    rest, only_one = parts[2].split("== n1\n")
    first_byte = ("Difference # 1:\nFile1: ten.bin\n  00000001: %02X %02X %02X %02X    *" % tuple(base[:4]))
    check(run.tag("comp of a first-byte difference"), first_byte.lower() in rest.lower(), rest)
    positions, eof = cmp_positions(run.path("ten.bin"), run.path("longer.bin"))
    check(run.tag("comp of a file one byte longer"),
          eof and "File1: ten.bin\n  0000000B: <EOF>    **\nFile2: longer.bin\n  0000000B: 5A <EOF>    *Z*\n" in rest,
          rest)
    check_equal(run.tag("comp -n 1 shows one point"), 1, only_one.count("Difference #"))
    tail = parts[3]
    check(run.tag("comp -s above both sizes uses the larger size"),
          re.search(r"File1: ten.bin\n  00000001:( [0-9A-F]{2}){10} <EOF>", tail, re.I) is not None
          and re.search(r"File2: twelve.bin\n  00000001:( [0-9A-F]{2}){12}    \*", tail, re.I) is not None, tail)
    # A medium that fails part-way is an error, not the end of the file.
    out = run.script(["comp base.bin broken.bin", "echo status %lasterror%"],
                     options=["--fs-read-fails", "broken.bin"]) if run.write("broken.bin", base) is None else ""
    check_equal(run.tag("comp of an unreadable file is a device error"),
                "comp: Read file error - 'broken.bin'\nstatus 0x7\n", out)
    check(run.tag("comp argument errors"),
          "comp: File not found - 'a'\ncomp: File not found - 'b'\n" in tail
          and "comp: Bad value - 'x' for flag - '-n'\n" in tail and "comp: Too few arguments.\n" in tail
          and "comp: File not found - 'nothing.bin'\n" in tail, tail)



@suite
def setvar(build):
    run = Run(build, "setvar")
    vars_file = run.path("vars.bin")
    write_vars(vars_file, [("Kept", TEST_GUID, NV_BS | 4, b"\x01")])
    g = str(TEST_GUID).upper()
    out = run.script([
        f"setvar Timeout -guid {g} -nv -bs =0x0005",
        f"setvar One -guid {g} -nv -bs =0x5",
        f"setvar Wide -guid {g} -nv -rt =0x123456789 =L",
        f"setvar X -guid {g} -bs =H0102 =SAB", f"setvar X -guid {g}",
        f"setvar Kept -guid {g} -bs =0x02",
        f"setvar Words -guid {g} -nv -bs =hello =Lorem =abcd",
        f"setvar Path -guid {g} -nv -bs =PPciRoot(0x0)/Pci(0x1F,0x2)",
        f"setvar Gone -guid {g} -nv -bs =01", f"setvar Gone -guid {g} =",
        f"setvar NoAttr -guid {g} =01", "echo status %lasterror%",
        f"setvar Big -guid {g} -bs =0x{'1' * 17}",
        f"setvar Odd -guid {g} -bs =Hello",
        f"setvar Bad -guid {g} -bs =0x5 nodata",
        f"setvar Twice -bs -bs =01", "echo status %lasterror%",
        "setvar", f"setvar Missing -guid {g}", "echo status %lasterror%",
        f"setvar X -guid {g}x",
    ], options=["--vars", vars_file])
    stored = {name: (attributes, data) for name, guid, attributes, data in read_vars(vars_file) if guid == TEST_GUID}
    pci_path = bytes([2, 1, 12, 0]) + struct.pack("<II", 0x0A0341D0, 0) + bytes([1, 1, 6, 0, 2, 0x1F]) + bytes([0x7F, 0xFF, 4, 0])
    check_equal(run.tag("setvar data forms as stored"), {
        "Timeout": (NV_BS, b"\x05\x00"), "One": (NV_BS, b"\x05"),
        "Wide": (NV_BS | 4, struct.pack("<Q", 0x123456789)),
        "Kept": (NV_BS | 4, b"\x02"),
        "Words": (NV_BS, b"hello" + "orem".encode("utf-16-le") + b"\xab\xcd"),
        "Path": (NV_BS, pci_path),
    }, stored)
    check(run.tag("setvar shows a variable"), f"{g} - X - 0004 Bytes\n01 02 41 42 \n" in out, out)
    check(run.tag("setvar refusals"),
          f"setvar: Unable to set - {g} - NoAttr\nstatus 0xF\n"
          f"setvar: Invalid argument - '0x{'1' * 17}'\nsetvar: Unable to set - {g} - Big\n"
          f"setvar: Invalid argument - 'Hello'\nsetvar: Unable to set - {g} - Odd\n"
          f"setvar: Invalid argument - 'nodata'\nsetvar: Unable to set - {g} - Bad\n"
          "setvar: Duplicate flag - '-bs'\nstatus 0x2\n"
          f"setvar: Too few arguments.\nsetvar: Unable to get - {g} - Missing\nstatus 0xF\n"
          f"setvar: Invalid argument - '{g}x'\n" in out, out)



def xxd_bytes(path, offset, length):
    """The image's bytes as xxd shows them, read back from its plain dump."""
    ran = subprocess.run(["xxd", "-p", "-s", str(offset), "-l", str(length), path], stdout=subprocess.PIPE,
                         check=True)
    return bytes.fromhex(ran.stdout.decode().replace("\n", ""))


@suite
def dblk(build):
    run = Run(build, "dblk")
    import random
    rng = random.Random(11)
    # Ten blocks and a part of one: the last block cannot be read whole.
    run.write("disk.img", bytes(rng.randrange(256) for _ in range(10 * 512 + 300)))
    image = run.path("disk.img")
    out = run.script(["dblk blk0 3 2", "echo status %lasterror%", "dblk blk0", "echo == sixteen", "dblk blk0 0 20",
                      "echo status %lasterror%", "dblk blk0 A", "echo status %lasterror%",
                      "dblk blk0 0 0", "dblk blk0 xyz", "dblk nothing", "dblk fs0", "dblk", "dblk blk0 1 2 3",
                      "echo status %lasterror%"], options=["--disk", image])
    first = out.split("status")[0]
    check(run.tag("dblk header"), re.match(r"LBA 0000000000000003 Size 00000400 bytes BlkIo [0-9A-F]+\n", first)
          is not None, first)
    check_equal(run.tag("dblk dump equals xxd of the image at the block"), xxd_bytes(image, 3 * 512, 1024),
                dump_bytes(first))
    whole = out.split("status")[1].split("== sixteen")[0]
    check_equal(run.tag("dblk defaults to one block at 0"), xxd_bytes(image, 0, 512), dump_bytes(whole))
    check_equal(run.tag("dblk statuses"), ["0x0", "0x7", "0x7", "0x2"], statuses(out))
    check(run.tag("dblk counts above 16 are cut to 16 blocks"),
          "dblk: Read file error - 'BlockIo'\nstatus 0x7\n" in out.split("== sixteen")[1], out)
    check(run.tag("dblk argument errors"),
          "dblk: Invalid argument - '0'\ndblk: Invalid argument - 'xyz'\ndblk: Invalid argument - 'nothing'\n"
          "dblk: Mapped device 'fs0' does not have protocol BlockIo\ndblk: Too few arguments.\n"
          "dblk: Too many arguments.\n" in out, out)
    # Sixteen whole blocks do read when the image has them, into a buffer
    # aligned as the medium asks.
    run.write("big.img", bytes(rng.randrange(256) for _ in range(20 * 512)))
    out = run.script(["dblk blk0 2 20"], options=["--disk", run.path("big.img") + ",align=4096"])
    check_equal(run.tag("dblk of sixteen blocks"), xxd_bytes(run.path("big.img"), 2 * 512, 16 * 512), dump_bytes(out))



BUILT = ["comp", "dblk", "dmem", "dmpstore", "memmap", "mode", "setsize", "setvar"]


@suite
def registration(build):
    run = Run(build, "registration")
    out = run.script(["help", "echo %profiles%", "alias", *[f"help {name} -section NAME" for name in BUILT]])
    listed = re.findall(r"^(\w+) +- ", out, re.M)
    check(run.tag("help lists the debug commands"), all(name in listed for name in BUILT), listed)
    check(run.tag("the debug commands join the Debug1 profile"), re.search(r"^;(\w+;)*Debug1;", out, re.M)
          is not None, out)
    check(run.tag("mem stands for dmem"), re.search(r"^ +mem:dmem$", out, re.M) is not None, out)
    # Each page's title names its own command, so help finds it.
    check_equal(run.tag("every debug command has its help page"), 0, out.count("No help could be found"))


def main():
    for build in BUILDS:
        if ONLY and build[0] not in ONLY.split(","):
            continue
        for function in SUITES:
            function(build)
    shutil.rmtree(WORK, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
