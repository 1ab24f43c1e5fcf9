#!/usr/bin/env python3
"""bcfg in the Shell of every build, checked on the variables it leaves:
byte for byte against load options and hot keys built here from the UEFI
layout (CRC-32 by zlib), and both ways against efibootmgr over the store
exported in the efivarfs layout.

    bcfg_runs.py VARS_TOOL RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL
"""

import importlib.util
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid
import zlib

VARS_TOOL, RUNNER, RUNNER32, HOST_SHELL, X64_SHELL, IA32_SHELL = sys.argv[1:7]
BUILDS = [("host", RUNNER, HOST_SHELL), ("x64", RUNNER, X64_SHELL), ("ia32", RUNNER32, IA32_SHELL)]
ONLY = os.environ.get("BCFG_ONLY")
WORK = tempfile.mkdtemp(prefix="bcfg-")
failures = []

spec = importlib.util.spec_from_file_location("vars_efivarfs", VARS_TOOL)
vars_tool = importlib.util.module_from_spec(spec)
spec.loader.exec_module(vars_tool)

GLOBAL = uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c").bytes_le
NV_BS_RT = 7


def check(name, condition, detail=""):
    print(f"{'ok  ' if condition else 'FAIL'} {name}")
    if not condition:
        if detail:
            print("     " + str(detail).replace("\n", "\n     "))
        failures.append(name)


def check_equal(name, expected, actual):
    check(name, expected == actual, f"expected:\n{expected!r}\nactual:\n{actual!r}")


# --- The UEFI layouts, built here ------------------------------------------
def node(kind, sub, body):
    return bytes([kind, sub]) + struct.pack("<H", 4 + len(body)) + body


END = node(0x7F, 0xFF, b"")


def file_node(path):
    return node(4, 4, (path + "\0").encode("utf-16-le"))


# The device path of the runner's first folder: its documented fixture, a
# GPT partition on a SATA port.
def hd_node(index=0):
    signature = uuid.UUID(f"a5e1d15c-7e55-4e10-8f00-{index:012x}").bytes_le
    return node(4, 1, struct.pack("<IQQ", 1, 0x800, 0x1FF800) + signature + bytes([2, 2]))


def volume_prefix(index=0):
    return (node(2, 1, struct.pack("<II", 0x0A0341D0, 0)) + node(1, 1, bytes([2, 0x1F]))
            + node(3, 0x12, struct.pack("<HHH", index, 0xFFFF, 0)) + hd_node(index))


def load_option(description, path, optional=b"", attributes=1):
    return (struct.pack("<IH", attributes, len(path)) + (description + "\0").encode("utf-16-le") + path + optional)


def key_option(key_data, boot_option, boot_data, keys):
    crc = zlib.crc32(boot_data) & 0xFFFFFFFF if boot_data is not None else 0
    return struct.pack("<IIH", key_data, crc, boot_option) + b"".join(struct.pack("<HH", s, c) for s, c in keys)


def order(*numbers):
    return b"".join(struct.pack("<H", n) for n in numbers)


# --- Runs ---------------------------------------------------------------------
class Run:
    """Starts of one build's Shell on a fresh folder and variables file."""

    def __init__(self, build, name):
        self.arch, self.runner, self.shell = build
        self.name = name
        self.folder = os.path.join(WORK, f"{self.arch}-{name}")
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.vars = os.path.join(WORK, f"{self.arch}-{name}.vars")
        if os.path.exists(self.vars):
            os.remove(self.vars)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def tag(self, what):
        return f"{self.arch}: {what}"

    def script(self, lines, options=()):
        self.write("t.nsh", ("@echo -off\r\nfs0:\r\n" + "\r\n".join(lines) + "\r\n").encode())
        command = [self.runner, self.shell, "--fs", self.folder, "--vars", self.vars, "--virtual-time", *options,
                   "--", "-nostartup", "-noversion", "-nomap", "-exit", "fs0:\\t.nsh"]
        ran = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        stderr = ran.stderr.decode(errors="replace")
        check(self.tag(f"{self.name} run ends cleanly"), ran.returncode == 0 and "ERROR" not in stderr,
              f"exit {ran.returncode}\n{stderr[-2000:]}")
        return ran.stdout.decode(errors="replace").replace("\r", "")

    def variables(self):
        if not os.path.exists(self.vars):
            return {}
        return {name: value for name, guid, attributes, value in vars_tool.read_store(self.vars)
                if guid == GLOBAL and attributes == NV_BS_RT}

    def seed(self, variables):
        vars_tool.replace_file(self.vars, vars_tool.encode_store(
            [(name, GLOBAL, NV_BS_RT, value) for name, value in variables.items()]))


SUITES = []


def suite(function):
    SUITES.append(function)
    return function


# ---------------------------------------------------------------------------
@suite
def byte_exact(build):
    run = Run(build, "exact")
    run.write("a.efi", b"A")
    run.write("dir/b.efi", b"B")
    run.write("c.efi", b"C")
    data = bytes(range(256)) + b"\xff\x00"
    run.write("data.bin", data)
    out = run.script([
        "bcfg boot dump",
        "bcfg boot add 0 a.efi \"First one\"",
        "bcfg boot add 10 fs0:\\dir\\b.efi Second",
        "bcfg boot addp 0 a.efi Part",
        "bcfg driver add 0 dir\\b.efi Drv",
        "bcfg boot mv 0 2",
        "bcfg boot -opt 1 ^\"hello^\"",
        "bcfg boot -opt 0 data.bin",
        "bcfg boot -opt 2 0x40000200 0 0x42",
        "bcfg boot -opt 0 0x80000000 0x0B 0 0x17 0x65",
        "bcfg driver -opt 0 0x40000200 0 0x42",
        "bcfg boot mod 2 Renamed",
        "bcfg boot modf 1 c.efi",
        "bcfg boot dump -v",
    ])
    store = run.variables()
    a, b, c = (volume_prefix() + file_node(p) + END for p in ("\\a.efi", "\\dir\\b.efi", "\\c.efi"))
    partition = hd_node() + file_node("\\a.efi") + END
    boot0 = load_option("First one", a, data)
    boot2_before = load_option("Part", partition)
    expected = {
        "Boot0000": boot0,
        "Boot0001": load_option("Second", c, "hello\0".encode("utf-16-le")),
        "Boot0002": load_option("Renamed", partition),
        "BootOrder": order(0, 1, 2),
        "Driver0000": load_option("Drv", b),
        "DriverOrder": order(0),
        # The CRC is of the option as it was when the key was made.
        "Key0000": key_option(0x40000200, 2, boot2_before, [(0, 0x42)]),
        "Key0001": key_option(0x80000000, 0, boot0, [(0x0B, 0), (0x17, 0x65)]),
    }
    for name in sorted(set(expected) | set(store)):
        check_equal(run.tag(f"{name} holds exactly its UEFI layout"), expected.get(name), store.get(name))
    check(run.tag("add prints the number and the place"),
          "No options found.\nTarget = 0000.\nbcfg: Add Boot0000 as 0\nTarget = 0001.\nbcfg: Add Boot0001 as 1\n"
          "Target = 0002.\nbcfg: Add Boot0002 as 0\nTarget = 0000.\nbcfg: Add Driver0000 as 0\n" in out, out)
    check(run.tag("a driver hot key is refused"), "bcfg: Boot must be selected for hot key options.\n" in out, out)
    check(run.tag("dump shows each option in order, optional data as Y and a dump"),
          re.search(r"Option: 00\. Variable: Boot0000   \n  Desc    - First one\n  DevPath - .*File\(\\a\.efi\)\n"
                    r"  Optional- Y\n  00000000: 00 01 02 03 04 05 06 07-08 09 0A 0B 0C 0D 0E 0F .*\n", out)
          is not None and "Variable: Boot0002   \n  Desc    - Renamed\n" in out
          and re.search(r"Boot0002 .*\n.*\n.*\n  Optional- N\nO?", out) is not None, out)


@suite
def numbers_are_checked_before_they_are_narrowed(build):
    run = Run(build, "narrow")
    path = volume_prefix() + file_node("\\a.efi") + END
    seeded = {"BootOrder": order(4, 5, 6), **{f"Boot000{n}": load_option(f"o{n}", path) for n in (4, 5, 6)}}
    run.seed(seeded)
    out = run.script(["bcfg boot rm 10000", "bcfg boot mv 10000 1", "bcfg boot mv 0 10001",
                      "bcfg boot mod 10002 x", "bcfg boot -opt 10000 ^\"x^\"", "bcfg boot mv 0 0"])
    check_equal(run.tag("nothing changes"), seeded, run.variables())
    check_equal(run.tag("each out-of-range number is named as such"),
                "bcfg: Numbers must be under 3.\n" * 4 + "bcfg: Invalid argument - 'Option Index'\n"
                + "bcfg: Numbers must be under 3.\n", out)
    # An entry whose number the order lists again keeps its option.
    run.seed({"BootOrder": order(4, 4, 5), "Boot0004": seeded["Boot0004"], "Boot0005": seeded["Boot0005"]})
    run.script(["bcfg boot rm 0", "bcfg boot rm 1"])
    check_equal(run.tag("rm of a number listed twice keeps its option until the last entry goes"),
                {"BootOrder": order(4), "Boot0004": seeded["Boot0004"]}, run.variables())


@suite
def free_numbers_keep_other_options_and_boot_next(build):
    run = Run(build, "free")
    run.write("a.efi", b"A")
    path = volume_prefix() + file_node("\\a.efi") + END
    os_option = load_option("Kept out of the order", path, b"os")
    run.seed({"BootOrder": order(1), "Boot0001": load_option("one", path), "Boot0000": os_option,
              "BootNext": order(2)})
    out = run.script(["bcfg boot add 0 a.efi New"])
    store = run.variables()
    check(run.tag("the new option takes 3: 0 exists, 1 is listed, 2 is BootNext"),
          "Target = 0003.\nbcfg: Add Boot0003 as 0\n" in out and store.get("BootOrder") == order(3, 1), out)
    check_equal(run.tag("the unlisted option is not overwritten"), os_option, store.get("Boot0000"))


@suite
def hostile_options(build):
    run = Run(build, "hostile")
    good = volume_prefix() + file_node("\\a.efi") + END
    cases = {
        "Boot0010": load_option("ok", good),
        "Boot0011": struct.pack("<IH", 1, 4) + b"\x00\x00",  # six bytes and a NUL: no path
        "Boot0012": struct.pack("<IH", 1, 8) + "no end".encode("utf-16-le"),  # description without NUL
        "Boot0013": load_option("d", node(1, 1, b"")[:2] + b"\0\0" + END),  # zero-length node
        "Boot0014": struct.pack("<IH", 1, 200) + "d\0".encode("utf-16-le") + good,  # list past the data
        "Boot0015": load_option("d", file_node("\\x")),  # no end node inside the list
    }
    seeded = {"BootOrder": order(*range(0x10, 0x16)) + b"\x99", **cases}  # an odd byte too
    run.seed(seeded)
    out = run.script(["bcfg boot dump -v", *[f"bcfg boot -opt {i} ^\"x^\"" for i in range(1, 6)],
                      *[f"bcfg boot mod {i} x" for i in range(1, 6)]])
    check(run.tag("dump shows the good option"), "Variable: Boot0010   \n  Desc    - ok\n" in out, out)
    for name in list(cases)[1:]:
        check(run.tag(f"dump reports {name} corrupt"), f"bcfg: Variable '{name}' corrupt.\n" in out, out)
        check(run.tag(f"-opt refuses to extend {name}"), out.count(f"Variable '{name}' corrupt.") == 2, out)
    check_equal(run.tag("mod finds no option in any of them"), 5, out.count("No options found.\n"))
    check_equal(run.tag("no hostile option is changed"), seeded, run.variables())


@suite
def failed_writes_keep_order_and_options_consistent(build):
    run = Run(build, "failed")
    run.write("a.efi", b"A")
    path = volume_prefix() + file_node("\\a.efi") + END
    seeded = {"BootOrder": order(1, 2), "Boot0001": load_option("one", path), "Boot0002": load_option("two", path)}
    run.seed(seeded)
    out = run.script(["bcfg boot add 0 a.efi New", "bcfg boot rm 0", "bcfg boot mv 0 1"],
                     options=["--vars-fail", "BootOrder"])
    check_equal(run.tag("add without an order list leaves no orphan option"), seeded, run.variables())
    check_equal(run.tag("each failed order write is reported"),
                "Target = 0000.\nbcfg: Unable to write to 'BootOrder'\n" + "bcfg: Unable to write to 'BootOrder'\n" * 2,
                out)
    out = run.script(["bcfg boot add 0 a.efi New"], options=["--vars-fail", "Boot0000"])
    check_equal(run.tag("add whose option cannot be written leaves the order"), seeded, run.variables())
    check(run.tag("and says so"), "bcfg: Unable to set Boot0000\n" in out, out)


@suite
def handles(build):
    run = Run(build, "handles")
    shell = run.shell
    bus = os.path.join(os.path.dirname(shell), "DriverModelBus" + os.path.splitext(shell)[1])
    tree = run.script(["connect -r", "devtree"], options=["--driver", bus])
    numbers = {}
    for label, pattern in (("root", r"Ctrl\[(\w+)\] Test Root Controller"), ("child", r"Ctrl\[(\w+)\] Test Child 0"),
                           ("volume", r"Ctrl\[(\w+)\] \S*HD\(")):
        found = re.search(pattern, tree)
        check(run.tag(f"devtree shows the {label} handle"), found is not None, tree)
        if found is None:
            return
        numbers[label] = found.group(1)
    out = run.script(["connect -r", f"bcfg boot addh 0 {numbers['root']} \"Bus root\"",
                      f"bcfg boot addh 5 {numbers['child']} Child", f"bcfg boot addh 0 {numbers['volume']} Volume",
                      f"bcfg driver addh 0 {numbers['root']} Controller", "bcfg boot addh 0 7777 None",
                      f"bcfg boot modh 0 {numbers['child']}", f"bcfg boot modh 1 {numbers['volume']}"],
                     options=["--driver", bus])
    root = node(1, 4, uuid.UUID("5c1c8f4e-2b7a-4f0e-9d31-6a440b8e7122").bytes_le)
    store = run.variables()
    check_equal(run.tag("addh takes each controller's own path; modh replaces only the path"),
                {"BootOrder": order(0, 1), "Boot0000": load_option("Bus root", root + node(1, 5, struct.pack("<I", 0)) + END),
                 "Boot0001": load_option("Child", root + node(1, 5, struct.pack("<I", 0)) + END)}, store)
    check(run.tag("handles that cannot serve are refused"),
          f"bcfg: The handle [{numbers['volume']}] does not have DevicePath.\n" in out
          and out.count("bcfg: Invalid argument - 'Handle Number'\n") == 2
          and "bcfg: Invalid argument - 'Handle should point to controller.'\n" in out, out)


@suite
def addp_needs_a_partition(build):
    run = Run(build, "cdrom")
    cd = os.path.join(WORK, f"{run.arch}-cd")
    os.makedirs(cd, exist_ok=True)
    with open(os.path.join(cd, "cd.efi"), "wb") as f:
        f.write(b"C")
    out = run.script(["bcfg boot addp 0 fs1:\\cd.efi Cd", "bcfg boot add 0 fs1:\\cd.efi Cd"],
                     options=["--fs-on", "cdrom", cd])
    cdrom = (node(2, 1, struct.pack("<II", 0x0A0341D0, 0)) + node(1, 1, bytes([2, 0x1F]))
             + node(3, 0x12, struct.pack("<HHH", 1, 0xFFFF, 0)))
    store = run.variables()
    check_equal(run.tag("addp of a file on a disc without partitions writes nothing"),
                "Target = 0000.\nbcfg: Add Boot0000 as 0\n", out)
    check(run.tag("add keeps the disc's path"), store.get("BootOrder") == order(0) and set(store) == {
        "BootOrder", "Boot0000"} and store["Boot0000"].startswith(b"\x01\0\0\0")
        and cdrom in store["Boot0000"] and store["Boot0000"].endswith(file_node("\\cd.efi") + END), store)


# --- efibootmgr, both ways ----------------------------------------------------
def efibootmgr(folder, *arguments):
    environment = dict(os.environ, EFIVARFS_PATH=folder.rstrip("/") + "/", LIBEFIVAR_OPS="efivarfs")
    ran = subprocess.run(["efibootmgr", *arguments], env=environment, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=60)
    return ran.returncode, ran.stdout.decode(errors="replace") + ran.stderr.decode(errors="replace")


def gpt_image(path):
    """An 8 MiB disk with one GPT partition (sectors 2048-6143), its GUID fixed."""
    size, sector = 8 * 1024 * 1024, 512
    count = size // sector
    disk = bytearray(size)
    disk[446:462] = struct.pack("<B3sB3sII", 0, b"\0\x02\0", 0xEE, b"\xff\xff\xff", 1, count - 1)
    disk[510:512] = b"\x55\xaa"
    entries = bytearray(128 * 128)
    entries[0:56] = (uuid.UUID("c12a7328-f81f-11d2-ba4b-00a0c93ec93b").bytes_le + PEER_PARTITION.bytes_le
                     + struct.pack("<QQQ", 2048, 6143, 0))
    entries_crc = zlib.crc32(entries) & 0xFFFFFFFF

    def header(current, backup, entry_lba):
        h = bytearray(struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x10000, 92, 0, 0, current, backup, 34,
                                  count - 34, uuid.UUID(int=0x1234).bytes_le, entry_lba, 128, 128, entries_crc))
        struct.pack_into("<I", h, 16, zlib.crc32(h) & 0xFFFFFFFF)
        return bytes(h)

    disk[512:604] = header(1, count - 1, 2)
    disk[1024:1024 + len(entries)] = entries
    disk[(count - 33) * sector:(count - 33) * sector + len(entries)] = entries
    disk[(count - 1) * sector:(count - 1) * sector + 92] = header(count - 1, 1, count - 33)
    with open(path, "wb") as f:
        f.write(disk)


PEER_PARTITION = uuid.UUID("0badf00d-1234-4abc-8def-0123456789ab")
PEER_FOLDER = os.path.join(WORK, "efibootmgr-made")


def make_peer_options():
    """Two boot options made by efibootmgr -c on a loop device over a GPT
    image, one with optional data from a file: the folder, or None."""
    image = os.path.join(WORK, "disk.img")
    gpt_image(image)
    os.makedirs(PEER_FOLDER, exist_ok=True)
    attached = subprocess.run(["losetup", "-f", "--show", image], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    loop = attached.stdout.decode().strip()
    check("efibootmgr: a loop device for the disk image", attached.returncode == 0 and loop.startswith("/dev/loop"),
          attached.stderr.decode())
    if attached.returncode != 0:
        return None
    try:
        extra = os.path.join(WORK, "extra.bin")
        with open(extra, "wb") as f:
            f.write(b"root=/dev/x\0")
        first = efibootmgr(PEER_FOLDER, "-c", "-d", loop, "-p", "1", "-l", "\\EFI\\os.efi", "-L", "Linux OS")
        second = efibootmgr(PEER_FOLDER, "-c", "-d", loop, "-p", "1", "-l", "\\EFI\\rescue.efi", "-L", "Rescue",
                            "-@", extra)
    finally:
        subprocess.run(["losetup", "-d", loop])
    check("efibootmgr -c makes two options", first[0] == 0 and second[0] == 0, first[1] + second[1])
    return PEER_FOLDER if first[0] == 0 and second[0] == 0 else None


@suite
def efibootmgr_reads_what_bcfg_writes(build):
    run = Run(build, "peer-read")
    run.write("a.efi", b"A")
    run.write("dir/b.efi", b"B")
    run.script(["bcfg boot add 0 a.efi \"First one\"", "bcfg boot add 0 dir\\b.efi Second",
                "bcfg boot -opt 1 ^\"hi^\"", "bcfg driver add 0 a.efi Drv"])
    folder = os.path.join(WORK, f"{run.arch}-exported")
    shutil.rmtree(folder, ignore_errors=True)
    exported = subprocess.run([sys.executable, VARS_TOOL, "export", run.vars, folder], stderr=subprocess.PIPE)
    check(run.tag("vars export"), exported.returncode == 0, exported.stderr.decode())
    code, text = efibootmgr(folder, "-v")
    disk = "PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0,65535,0)/HD(1,GPT,a5e1d15c-7e55-4e10-8f00-000000000000,0x800,0x1ff800)"
    check(run.tag("efibootmgr -v lists bcfg's order, descriptions and paths"),
          code == 0 and "BootOrder: 0001,0000\n" in text
          and f"Boot0000* First one\t{disk}/File(\\a.efi)" in text
          and f"Boot0001* Second\t{disk}/File(\\dir\\b.efi)\n" in text, text)
    # The optional data, UCS-2 "hi" and its NUL, as efibootmgr shows it.
    check(run.tag("efibootmgr sees the optional data"),
          re.search(r"Boot0000\* First one\t.*File\(\\a\.efi\)(\S*| )(h.?i|680069)", text) is not None, text)
    code, text = efibootmgr(folder, "-v", "--driver")
    check(run.tag("efibootmgr lists the driver option"),
          code == 0 and f"Driver0000* Drv\t{disk}/File(\\a.efi)" in text, text)


@suite
def bcfg_keeps_what_efibootmgr_writes(build):
    if not os.path.isdir(PEER_FOLDER) and make_peer_options() is None:
        return
    run = Run(build, "peer-write")
    made = {name: value for name, value in
            ((n, v) for n, g, a, v in vars_tool.read_store(import_folder(PEER_FOLDER, run.vars)))}
    out = run.script(["bcfg boot dump -v", "bcfg boot mv 1 0", "bcfg boot dump"])
    partition = f"HD(1,GPT,{PEER_PARTITION},0x800,0x1000)"
    # efibootmgr -c puts each new option first.
    check_equal(run.tag("efibootmgr's order"), order(1, 0), made.get("BootOrder"))
    check(run.tag("bcfg dump shows efibootmgr's options in its order"),
          re.search(r"Option: 00\. Variable: Boot0001   \n  Desc    - Rescue\n  DevPath - "
                    + re.escape(f"HD(1,GPT,{PEER_PARTITION})")
                    + r".*rescue\.efi.*\n  Optional- Y\n  00000000: 72 6F 6F 74 3D", out) is not None
          and re.search(r"Option: 01\. Variable: Boot0000   \n  Desc    - Linux OS\n  DevPath - .*os\.efi.*\n"
                        r"  Optional- N\n", out) is not None, out)
    store = run.variables()
    check_equal(run.tag("mv changes only the order"), (order(0, 1), made["Boot0000"], made["Boot0001"]),
                (store.get("BootOrder"), store.get("Boot0000"), store.get("Boot0001")))
    run.script(["bcfg boot rm 0"])
    store = run.variables()
    check_equal(run.tag("rm deletes only its option"), (order(1), None, made["Boot0001"]),
                (store.get("BootOrder"), store.get("Boot0000"), store.get("Boot0001")))
    folder = os.path.join(WORK, f"{run.arch}-back")
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run([sys.executable, VARS_TOOL, "export", run.vars, folder], check=True)
    code, text = efibootmgr(folder, "-v")
    check(run.tag("efibootmgr reads its option back unchanged"),
          code == 0 and "BootOrder: 0001\n" in text
          and f"Boot0001* Rescue\t{partition}/File(\\EFI\\rescue.efi)root=/dev/x" in text, text)


def import_folder(folder, vars_file):
    subprocess.run([sys.executable, VARS_TOOL, "import", folder, vars_file], check=True)
    return vars_file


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
