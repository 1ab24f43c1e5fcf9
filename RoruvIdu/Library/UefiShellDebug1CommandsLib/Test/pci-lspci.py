#!/usr/bin/env python3
# pci in the Shell of each build against lspci on the same dump files: the
# listing (segment, bus, device, function, vendor, device, interface and
# class bytes) and the fields both decode (command and status bits, base
# address registers, the PCI Express capability, extended capabilities)
# must agree for every function.
#
#   pci-lspci.py RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL DUMP...
import os
import re
import subprocess
import sys
import tempfile

runner, runner32, shells, dumps = sys.argv[1], sys.argv[2], sys.argv[3:6], sys.argv[6:]
failures = 0
checks = 0


def check(name, want, got):
    global failures, checks
    checks += 1
    if want != got:
        failures += 1
        print("FAIL %s\n  lspci: %r\n  pci:   %r" % (name, want, got))


def run_shell(run, shell, dump, lines, arch):
    with tempfile.TemporaryDirectory() as fs:
        with open(os.path.join(fs, "t.nsh"), "w") as script:
            script.write("\r\n".join(lines) + "\r\n")
        pre = "" if arch == "host" else "ulimit -s 128; "
        cmd = pre + 'exec timeout 300 "$0" "$1" --pci "$2" --fs "$3" --virtual-time -- -nostartup -noversion -nomap -exit "fs0:\\t.nsh"'
        out = subprocess.run(["bash", "-c", cmd, run, shell, dump, fs], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL).stdout
        return out.decode("utf-8", "replace").replace("\r", "")


# lspci's view ---------------------------------------------------------------
def lspci_functions(dump):
    text = subprocess.run(["lspci", "-F", dump, "-nn", "-D", "-vvv"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode()
    found = {}
    for block in text.strip().split("\n\n"):
        lines = block.split("\n")
        m = re.match(r"([0-9a-f]{4}):([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) .*\[([0-9a-f]{4})\]: .*\[([0-9a-f]{4}):([0-9a-f]{4})\]",
                     lines[0])
        key = tuple(int(x, 16) for x in m.group(1, 2, 3, 4))
        f = {"class": int(m.group(5), 16), "vendor": int(m.group(6), 16), "device": int(m.group(7), 16),
             "text": block}
        p = re.search(r"\(prog-if ([0-9a-f]{2})", lines[0])
        f["progif"] = int(p.group(1), 16) if p else 0
        found[key] = f
    return found


def flags(text, label):
    # "Label: A+ B- C+ ..." -> {"A": 1, "B": 0, ...}
    m = re.search(r"\t" + re.escape(label) + r":?\s((?:\s*\S+)*)", text)
    return {k: 1 if v == "+" else 0 for k, v in re.findall(r"([A-Za-z0-9<>_]+)([+-])(?=\s|$|,)", m.group(1))} if m else {}


def lspci_view(f):
    t = f["text"]
    v = {}
    control = flags(t, "Control")
    for name in ("I/O", "Mem", "BusMaster", "SpecCycle", "MemWINV", "VGASnoop", "ParErr", "Stepping", "SERR", "FastB2B"):
        key = name.replace("I/O", "IO")
        m = re.search(r"\tControl: .*?" + re.escape(name) + r"([+-])", t)
        v["command." + key] = 1 if m and m.group(1) == "+" else 0
    status_line = re.search(r"\tStatus: (.*)", t).group(1)
    for name, key in (("Cap", "cap"), ("66MHz", "66mhz"), ("FastB2B", "fastb2b"), ("ParErr", "parerr"),
                      (">TAbort", "sigtabort"), ("<TAbort", "rcvtabort"), ("<MAbort", "rcvmabort"),
                      (">SERR", "sigserr"), ("<PERR", "parity")):
        m = re.search(r"(?:^|\s)" + re.escape(name) + r"([+-])", status_line)
        v["status." + key] = 1 if m.group(1) == "+" else 0
    v["status.devsel"] = re.search(r"DEVSEL=(\w+)", status_line).group(1)
    v["bars"] = sorted((int(n), kind, int(addr, 16)) for n, kind, addr in
                       re.findall(r"\tRegion (\d): (Memory|I/O ports) at ([0-9a-f]+)", t))
    m = re.search(r"Capabilities: \[([0-9a-f]+)\] Express \(v(\d)\) ([^,(]+?)(?: \(Slot([+-])\))?,", t)
    if m:
        v["pcie.version"] = int(m.group(2))
        v["pcie.type"] = m.group(3).strip()
        if m.group(4):
            v["pcie.slot"] = 1 if m.group(4) == "+" else 0
        lc = re.search(r"LnkCap:\tPort #(\d+), Speed ([\d.]+)GT/s, Width x(\d+), ASPM ([^,]+),", t)
        if lc:
            v["link.port"], v["link.speed"], v["link.width"] = int(lc.group(1)), float(lc.group(2)), int(lc.group(3))
            v["link.aspm"] = {"not supported": "Not", "L0s": "L0s", "L1": "L1", "L0s L1": "L0s and L1"}[lc.group(4)]
        # The explanation shows only the registers inside the 256-byte
        # header; lspci reads on into the extended space.
        ls = int(m.group(1), 16) + 0x14 <= 0x100 and re.search(r"LnkSta:\tSpeed ([\d.]+)GT/s[^,]*, Width x(\d+)", t)
        if ls:
            v["linksta.speed"], v["linksta.width"] = float(ls.group(1)), int(ls.group(2))
        mp = re.search(r"DevCap:\tMaxPayload (\d+) bytes, PhantFunc (\d)", t)
        v["devcap.payload"], v["devcap.phantom"] = int(mp.group(1)), int(mp.group(2))
        ds = re.search(r"DevSta:\t(.*)", t).group(1)
        for name in ("CorrErr", "NonFatalErr", "FatalErr", "UnsupReq", "AuxPwr", "TransPend"):
            v["devsta." + name] = 1 if re.search(name + r"\+", ds) else 0
        sc = re.search(r"SltCap:\t(.*)\n\t+Slot #(\d+),", t)
        if sc:
            for name in ("AttnBtn", "PwrCtrl", "MRL", "AttnInd", "PwrInd", "HotPlug", "Surprise"):
                v["slot." + name] = 1 if re.search(r"\b" + name + r"\+", sc.group(1)) else 0
            v["slot.number"] = int(sc.group(2))
        rc = re.search(r"RootCtl: (.*)", t)
        if rc:
            v["root.pmeint"] = 1 if "PMEIntEna+" in rc.group(1) else 0
    names = {"Advanced Error Reporting": "Advanced Error Reporting", "Access Control Services": "ACS",
             "Transaction Processing Hints": "TPH", "Device Serial Number": "Serial Number",
             "Vendor Specific Information": "VendorSpecific"}
    def short(name):
        for long_name, title in names.items():
            if name.startswith(long_name):
                return title
        return name
    v["extended"] = sorted((int(at, 16), short(name.strip())) for at, name in
                           re.findall(r"Capabilities: \[([0-9a-f]{3}) v\d\]\s*(?:lspci:[^\n]*\n)?([^\n]*)", t)
                           if int(at, 16) >= 0x100 and not name.startswith("<"))
    sn = re.search(r"Device Serial Number ([0-9a-f-]+)", t)
    if sn:
        v["serial"] = int(sn.group(1).replace("-", ""), 16)
    ue = re.search(r"UESta:\t(.*)", t)
    if ue:
        bits = {"DLP": 4, "SDES": 5, "TLP": 12, "FCP": 13, "CmpltTO": 14, "CmpltAbrt": 15, "UnxCmplt": 16,
                "RxOF": 17, "MalfTLP": 18, "ECRC": 19, "UnsupReq": 20, "ACSViol": 21}
        v["aer.uesta"] = sum(1 << b for n, b in bits.items() if re.search(r"\b" + n + r"\+", ue.group(1)))
        ce = re.search(r"CESta:\t(.*)", t).group(1)
        cbits = {"RxErr": 0, "BadTLP": 6, "BadDLLP": 7, "Rollover": 8, "Timeout": 12, "AdvNonFatalErr": 13}
        v["aer.cesta"] = sum(1 << b for n, b in cbits.items() if re.search(r"\b" + n + r"\+", ce))
    return v


# pci's view -----------------------------------------------------------------
def dump_bytes(section, first, last):
    data = {}
    for at, row in re.findall(r"^  ([0-9A-F]{8}): ((?:[0-9A-F]{2}[ -]){1,16})", section, re.M):
        for i, b in enumerate(row.split()):
            pass
        values = row.replace("-", " ").split()
        for i, b in enumerate(values):
            data[int(at, 16) + i] = int(b, 16)
    return bytes(data.get(i, 0) for i in range(first, last))


def bar_view(config):
    bars = []
    htype = config[0x0E] & 0x7F
    count = 6 if htype == 0 else 2 if htype == 1 else 0
    n = 0
    while n < count:
        value = int.from_bytes(config[0x10 + 4 * n:0x14 + 4 * n], "little")
        if value & 1:
            if value & ~3:
                bars.append((n, "I/O ports", value & ~3))
            n += 1
            continue
        is64 = (value >> 1) & 3 == 2
        address = value & ~0xF
        if is64:
            address |= int.from_bytes(config[0x14 + 4 * n:0x18 + 4 * n], "little") << 32
        if address:
            bars.append((n, "Memory", address))
        n += 2 if is64 else 1
    return sorted(bars)


def pci_view(section):
    v = {}
    config = dump_bytes(section, 0, 256)
    v["bars"] = bar_view(config)
    cmd = {k: int(b) for k, b in re.findall(r"\((0\d)\)[^:]*:\s+(\d)", section.split("Status(6)")[0].split("Command(4)")[1])}
    for i, name in enumerate(("IO", "Mem", "BusMaster", "SpecCycle", "MemWINV", "VGASnoop", "ParErr", "Stepping", "SERR", "FastB2B")):
        v["command." + name] = cmd["%02d" % i]
    st = section.split("Status(6)")[1].split("Revision ID")[0]
    sb = {k: int(b) for k, b in re.findall(r"\((\d\d)\)[^:]*:\s+(\d)", st)}
    for bit, key in (("04", "cap"), ("05", "66mhz"), ("07", "fastb2b"), ("08", "parerr"), ("11", "sigtabort"),
                     ("12", "rcvtabort"), ("13", "rcvmabort"), ("14", "sigserr"), ("15", "parity")):
        v["status." + key] = sb[bit]
    v["status.devsel"] = re.search(r"DEVSEL timing:\s+(\w+)", st).group(1).lower()
    if "Pci Express device capability structure" in section:
        pcie = section.split("Pci Express device capability structure:")[1]
        get = lambda pattern: re.search(pattern, pcie).group(1)
        v["pcie.version"] = int(get(r"Capability Version\(3:0\):\s+0x(\w+)"), 16)
        types = {"PCI Express Endpoint": "Endpoint", "Legacy PCI Express Endpoint": "Legacy Endpoint",
                 "Root Port of PCI Express Root Complex": "Root Port",
                 "Upstream Port of PCI Express Switch": "Upstream Port",
                 "Downstream Port of PCI Express Switch": "Downstream Port",
                 "PCI Express to PCI/PCI-X Bridge": "PCI-Express to PCI/PCI-X Bridge",
                 "Root Complex Integrated Endpoint": "Root Complex Integrated Endpoint"}
        v["pcie.type"] = types.get(get(r"Device/PortType\(7:4\):\s+(.*)"), "?")
        m = re.search(r"Slot Implemented\(8\):\s+(\d)", pcie)
        if m:
            v["pcie.slot"] = int(m.group(1))
        m = re.search(r"Port Number\(31:24\):\s+0x(\w+)", pcie)
        if m:
            v["link.port"] = int(m.group(1), 16)
            v["link.speed"] = float(get(r"Maximum Link Speed\(3:0\):\s+([\d.]+)"))
            v["link.width"] = int(get(r"Maximum Link Width\(9:4\):\s+x(\d+)"))
            v["link.aspm"] = get(r"Management Support\(11:10\):\s+(.*) Supported")
        m = re.search(r"Current Link Speed\(3:0\):\s+([\d.]+)", pcie)
        if m:
            v["linksta.speed"] = float(m.group(1))
            v["linksta.width"] = int(get(r"Negotiated Link Width\(9:4\):\s+x(\d+)"))
        v["devcap.payload"] = int(get(r"Max_Payload_Size Supported\(2:0\):\s+(\d+)"))
        v["devcap.phantom"] = int(get(r"Phantom Functions Supported\(4:3\):\s+(\d)"))
        for name, label in (("CorrErr", "Correctable Error Detected"), ("NonFatalErr", "Non-Fatal Error Detected"),
                            ("FatalErr", "Fatal Error Detected"), ("UnsupReq", "Unsupported Request Detected"),
                            ("AuxPwr", "AUX Power Detected"), ("TransPend", "Transactions Pending")):
            v["devsta." + name] = int(get(re.escape(label) + r"\(\d\):\s+(\d)"))
        if "Physical Slot Number" in pcie:
            for name, label in (("AttnBtn", "Attention Button Present"), ("PwrCtrl", "Power Controller Present"),
                                ("MRL", "MRL Sensor Present"), ("AttnInd", "Attention Indicator Present"),
                                ("PwrInd", "Power Indicator Present"), ("HotPlug", "Hot-Plug Capable"),
                                ("Surprise", "Hot-Plug Surprise")):
                v["slot." + name] = int(get(re.escape(label) + r"\(\d\):\s+(\d)"))
            v["slot.number"] = int(get(r"Physical Slot Number\(31:19\):\s+(\d+)"))
        m = re.search(r"PME Interrupt Enable\(3\):\s+(\d)", pcie)
        if m:
            v["root.pmeint"] = int(m.group(1))
        v["extended"] = sorted((int(at, 16), title) for title, at in
                               re.findall(r"^  (\S[^\n]*)\n(?:    [^\n]*\n)*?    ([0-9A-F]{8}): ", pcie, re.M))
        m = re.search(r"SerialNumber\s+([0-9A-F]+)", pcie)
        if m:
            v["serial"] = int(m.group(1), 16)
        m = re.search(r"UncorrectableErrorStatus\s+([0-9A-F]{8})", pcie)
        if m:
            v["aer.uesta"] = int(m.group(1), 16) & 0x3FF030
            v["aer.cesta"] = int(re.search(r"CorrectableErrorStatus\s+([0-9A-F]{8})", pcie).group(1), 16) & 0x31C1
    else:
        v["extended"] = []
    return v, config


for arch, run, shell in (("host", runner, shells[0]), ("x64", runner, shells[1]), ("ia32", runner32, shells[2])):
    for dump in dumps:
        want = lspci_functions(dump)
        keys = sorted(want)
        lines = ["pci"] + ["pci %x %x %x -s %x -i" % (k[1], k[2], k[3], k[0]) for k in keys]
        out = run_shell(run, shell, dump, lines, arch)
        where = "%s %s" % (arch, os.path.basename(dump))
        listing = out.split("Shell> pci ")[0]
        got = {}
        for seg, bus, dev, fn, vendor, device, prog in re.findall(
                r"    ([0-9A-F]{2})   ([0-9A-F]{2})   ([0-9A-F]{2})    ([0-9A-F]{2}) ==> .*\n\s+Vendor ([0-9A-F]{4}) "
                r"Device ([0-9A-F]{4}) Prog Interface ([0-9A-F]+)", listing):
            got[(int(seg, 16), int(bus, 16), int(dev, 16), int(fn, 16))] = (int(vendor, 16), int(device, 16),
                                                                         int(prog, 16))
        # The listing's segment column is two digits wide.
        check(where + ": listing", sorted((k[0] & 0xFF, k[1], k[2], k[3], want[k]["vendor"], want[k]["device"],
                                            want[k]["progif"]) for k in keys),
              sorted(k + v for k, v in got.items()))
        sections = out.split("Shell> pci ")[1:]
        for k, section in zip(keys, sections):
            name = "%s %04x:%02x:%02x.%x" % (where, *k)
            mine, config = pci_view(section)
            check(name + ": class", want[k]["class"], config[0x0B] << 8 | config[0x0A])
            check(name + ": vendor and device", (want[k]["vendor"], want[k]["device"]),
                  (config[0] | config[1] << 8, config[2] | config[3] << 8))
            theirs = lspci_view(want[k])
            for field in sorted(set(theirs) | set(mine)):
                check(name + ": " + field, theirs.get(field), mine.get(field))
        check(where + ": every function explained", len(keys), len(sections))

    # What lspci cannot tell: the class texts where the tree has no name,
    # and the words pci refuses.
    crafted = [d for d in dumps if os.path.basename(d) == "crafted.dump"]
    if crafted:
        out = run_shell(run, shell, crafted[0], ["pci", "pci 3 1 -i", "pci", "echo status %lasterror%", "pci 0",
                                                  "pci 0 20", "pci 0 0 8", "pci 0 xz", "pci 0 1c -ec",
                                                  "pci 1 2 3 4", "pci 0 0 -s 2", "echo status %lasterror%",
                                                  "pci 0 1c -ec zz"], arch)
        only = run_shell(run, shell, crafted[0], ["pci 0 1c -i -ec 1"], arch)
        check(arch + ": -ec 1 explains the error reporting capability alone", ["  Advanced Error Reporting"],
              re.findall(r"^  [A-Z][^:\n]*$", only.split("Pci Express device capability structure:")[-1], re.M))
        check(arch + ": a class the tree does not name", True,
              "    00   03   00    00 ==> UNDEFINED - UNDEFINED" in out)
        check(arch + ": an interface the tree does not name", True,
              "Class: Serial Bus Controllers  - USB - UNDEFINED" in out)
        check(arch + ": refused words", [
            "status 0x0", "pci: Too few arguments.", "pci: Invalid argument - '20'", "pci: Invalid argument - '8'",
            "pci: Invalid parameter - 'xz'. Must be hexadecimal.", "pci: Missing argument for flag - '-ec'",
            "pci: Too many arguments.", "pci: Cannot find protocol interface for segment 2, bus 0.", "status 0xE",
            "pci: Invalid parameter - 'zz'. Must be hexadecimal."],
            [l for l in out.split("\n") if l.startswith(("pci: ", "status"))])
        with tempfile.NamedTemporaryFile("w", suffix=".dump") as empty:
            out = run_shell(run, shell, empty.name, ["pci", "echo status %lasterror%"], arch)
        check(arch + ": no root bridge", ["pci: Protocol - PciRootBridgeIo not found.", "status 0xE"],
              [l for l in out.split("\n") if l.startswith(("pci: ", "status"))])

print("%d checks, %d failed" % (checks, failures))
sys.exit(1 if failures else 0)
