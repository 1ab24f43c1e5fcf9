"""Reads what a boot of the virtual machine wrote on the debug port: the
core's messages, our modules' lines and the DXE-loader stand-in's HOB dump,
and checks them. Each check returns a list of faults (empty: it held).

The HOB dump's line forms are described at the top of
VmPkg/DxeLoader/DxeLoader.cpp. The checks of loaded images also take what
flashimages.py read from the images in the flash (GUID -> facts).
"""

import re

# QEMU exits with (code << 1) | 1 for a code written to isa-debug-exit
# (VmPkg/Include/VmExitCodes.h).
EXIT_SUCCESS = (0x10 << 1) | 1
EXIT_NO_CORE = (0x13 << 1) | 1

PEI_CORE_GUID = "52C05B14-0B98-496C-BC3B-04B50211D680"
FILES = {
    "StatusRouter": "C874461B-9B45-4DEC-A1FA-38D1EB65FDBD",
    "StatusSink": "9BACFEE0-814F-4DCF-9B21-EF43DF55E5C2",
    "ConfigDbEarly": "9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50",
    "MachineEarlyInit": "222C386D-5ABC-4FB4-B124-FBB82488ACF4",
    "VmOrderA": "65DF2C6A-A590-4CC1-8993-669DDC9C3247",
    "VmOrderB": "215AFB42-B0A3-45CC-B19F-F3727E59B289",
    "VmOrderC": "3A9D5894-35C3-4BC6-BE45-881CC2880EED",
    "VmOrderD": "8F35EF29-D52D-463D-A24D-D2C8EDBDD786",
    "VmOrderE": "59C1A0D3-7B64-4E2F-8D19-C3E5A7F0B246",
    "VmShadowEarly": "B4132B13-EE36-4EB8-98A9-3D138104D11B",
    "VmShadowLate": "1E7F4C2A-93B5-4D60-A8C1-6F2B9D0E5A37",
    "VmDxeLoader": "AB579D9D-FD26-4212-B97A-E1481ABBF715",
}
NESTED_VOLUME_FILE = "D0F3E6B1-0C9A-4E7E-9C55-5D41C0A8E2F7"
# The FV2/FV3 HOBs of a volume image name the volume that holds the file.
EARLY_VOLUME_NAME = "A1C4E9F0-3B27-4D58-9E61-7F2C8B5D0A94"
STATUS_LOG_GUID = "060CC026-4C0D-4DDA-8F41-595FEF00A502"
EARLY_VOLUME_BASE, EARLY_VOLUME_SIZE = 0x820000, 0xE0000
DRIVER_VOLUME_BASE = 0x900000
PAGE = 0x1000
TE_HEADER_SIZE = 40
CODEVIEW = 2
ACPI_NVS = 0xA
BS_CODE, BS_DATA = 0x3, 0x4
STACK_HOB_GUID = "4ED4BF27-4092-42E9-807D-527B1D00C9BD"
MASTER_BOOT_MODE_GUID = "7408D748-FC8C-4EE6-9288-C4BEC092A410"
FV_INFO_GUID = "49EDB1C1-BF21-4761-BB12-EB0031AABB39"
# What the phase before keeps in low memory: page tables, its data, the
# interrupt table's page and temporary RAM; reserved when S3 is offered.
S3_RESERVED = [(0x800000, 0x6000), (0x807000, 0x1000), (0x810000, 0x10000)]
LOCK_BOX = (0x806000, 0x1000)

PROGRESS = 0x1
CORE_STARTED = 0x03020000
PEIM_BEGIN = 0x03020002
PEIM_END = 0x03020003


def _fields(text):
    out = {}
    for key, value in re.findall(r"(\w+)=(\S+)", text):
        out[key] = int(value, 16) if value.startswith("0x") else value.upper()
    return out


class BootLog:
    def __init__(self, text):
        self.text = text
        self.lines = text.replace("\r", "").split("\n")
        self.hobs = []          # (kind, fields) in list order
        self.status = []        # (type, value, instance), oldest first
        self.list_status = None
        for line in self.lines:
            m = re.match(r"^HOB 0x[0-9A-Fa-f]+ (0x[0-9A-Fa-f]+) (0x[0-9A-Fa-f]+) (\w+)(.*)$", line)
            if m:
                f = _fields(m.group(4))
                f["hobtype"], f["hoblength"] = int(m.group(1), 16), int(m.group(2), 16)
                self.hobs.append((m.group(3), f))
                continue
            m = re.match(r"^STATUS 0x[0-9A-Fa-f]+ (.*)$", line)
            if m:
                f = _fields(m.group(1))
                self.status.append((f.get("type"), f.get("value"), f.get("instance")))
                continue
            m = re.match(r"^HOB-LIST END .*status=(.*)$", line)
            if m:
                self.list_status = m.group(1).strip()

    def hobs_of(self, kind):
        return [f for k, f in self.hobs if k == kind]

    def index(self, pattern, start=0):
        """The number of the first line at or after start matching pattern,
        or None."""
        rx = re.compile(pattern)
        for i in range(start, len(self.lines)):
            if rx.search(self.lines[i]):
                return i
        return None

    def all_indexes(self, pattern):
        rx = re.compile(pattern)
        return [i for i, line in enumerate(self.lines) if rx.search(line)]

    def loaded(self, name):
        """Lines where the core says it loads the named file."""
        return self.all_indexes(r"Loading PEIM " + re.escape(FILES[name]))

    def loads(self):
        """Each image the core loaded, in order: (file GUID, image address,
        entry point, name printed or ""), the address line being the first
        one behind the file's line; None for the address when it has none."""
        out, current = [], None
        for line in self.lines:
            m = re.match(r"^Loading PEIM ([0-9A-Fa-f-]{36})\s*$", line)
            if m:
                if current:
                    out.append((current, None, None, ""))
                current = m.group(1).upper()
                continue
            m = re.match(r"^Loading PEIM at 0x([0-9A-Fa-f]+) EntryPoint=0x([0-9A-Fa-f]+) ?(.*)$", line)
            if m and current:
                out.append((current, int(m.group(1), 16), int(m.group(2), 16), m.group(3).strip()))
                current = None
        if current:
            out.append((current, None, None, ""))
        return out


# ---------------------------------------------------------------- checks

def check_exit(log, status, expected=EXIT_SUCCESS):
    if status == expected:
        return []
    if expected is None:
        return [f"QEMU exit status {status:#x}; the machine should have halted"]
    if status is None:
        return ["QEMU did not end in time"]
    return [f"QEMU exit status {status:#x}, not {expected:#x}"]


def check_no_core(log):
    if log.index(r"^SEC: no early-phase core found") is None:
        return ["SEC did not say that it found no core"]
    return []


def check_zero_section(log):
    """A module whose first section has size 0: the core halts on the
    assertion before it loads the module, and never hands off."""
    faults = []
    if log.index(r"^ASSERT \S+\(\d+\): SectionLength != 0$") is None:
        faults.append("no assertion 'SectionLength != 0'")
    if log.loaded("VmOrderA"):
        faults.append("the corrupted module was loaded")
    if log.index(r"DXE IPL Entry") is not None:
        faults.append("the boot reached the hand-off")
    return faults


def check_no_assertion(log):
    return [f"assertion: {line.strip()}" for line in log.lines
            if line.startswith("ASSERT") or "CPU exception" in line]


def check_standin(log):
    faults = [line.strip() for line in log.lines if line.startswith("StandInCore: FAILED")]
    if log.index(r"^StandInCore: hand-off sound$") is None:
        faults.append("the stand-in core did not report a sound hand-off")
    if log.index(r"^SEC: early-phase volume at ") is None:
        faults.append("SEC did not place the early-phase volume")
    if log.index(r"^SEC: offering temporary-RAM migration") is not None:
        for what in ("running on the moved stack", "heap moved above the new stack",
                     "old temporary RAM poisoned"):
            if log.index(r"^StandInCore: ok " + what) is None:
                faults.append(f"migration: no '{what}'")
    return faults


def check_hob_list(log):
    faults = []
    if log.index(r"DXE IPL Entry") is None:
        faults.append("no 'DXE IPL Entry'")
    if log.list_status != "ok":
        faults.append(f"HOB list status: {log.list_status}")
    if not log.hobs or log.hobs[0][0] != "PHIT":
        faults.append("the HOB list does not start with the PHIT")
        return faults
    phit = log.hobs[0][1]
    if phit.get("version") != 9 or phit.get("bootmode") != 0:
        faults.append(f"PHIT version/boot mode {phit.get('version')}/{phit.get('bootmode')}")
    m = re.search(r"PeiInstallPeiMemory MemoryBegin (0x[0-9A-Fa-f]+), MemoryLength (0x[0-9A-Fa-f]+)", log.text)
    if not m:
        faults.append("the core did not say what permanent memory it was given")
        return faults
    base = int(m.group(1), 16)
    last = base + int(m.group(2), 16) - 1
    # After the move the PHIT describes permanent memory.
    if phit.get("membottom") != base or phit.get("memtop") != last + 1:
        faults.append(f"PHIT memory {phit.get('membottom')}-{phit.get('memtop')} is not the "
                      f"permanent memory {base:#x}-{last + 1:#x}")
    for k in ("freebottom", "freetop", "end"):
        if not base <= phit.get(k, -1) <= last + 1:
            faults.append(f"PHIT {k} lies outside permanent memory")
    if phit.get("freebottom", 0) > phit.get("freetop", 0):
        faults.append("PHIT free bottom above free top")
    return faults


def check_memory_hobs(log):
    faults = []
    res = [(f.get("start"), f.get("length")) for f in log.hobs_of("RESOURCE") if f.get("type") == 0]
    if (0, 0xA0000) not in res:
        faults.append("no system-memory resource for [0, 0xA0000)")
    allocs = {(f.get("base"), f.get("length")): f.get("type") for f in log.hobs_of("MEMALLOC")}
    s3 = log.index(r"^S3 support was detected on QEMU") is not None
    want = [((EARLY_VOLUME_BASE, EARLY_VOLUME_SIZE), ACPI_NVS if s3 else BS_DATA),
            (LOCK_BOX, ACPI_NVS if s3 else BS_DATA)]
    if s3:
        want += [(r, ACPI_NVS) for r in S3_RESERVED]
    for (base, length), kind in want:
        if allocs.get((base, length)) != kind:
            faults.append(f"no memory allocation of type {kind:#x} for the reserved [{base:#x}, +{length:#x})")
    if not s3 and any(allocs.get(r) is not None for r in S3_RESERVED):
        faults.append("S3 reservations without S3")
    return faults


def check_core_trail(log):
    """What the core and the machine start-up leave behind on a sound boot:
    the boot-mode PPI, the volume-info notification, the reinstalls after
    the core's move, the stack HOB of the move, boot-services-code
    allocations of the images loaded into memory, the a-priori files first
    and no module loaded twice but those re-run from memory."""
    faults = []
    if log.index(r"^Install PPI: " + MASTER_BOOT_MODE_GUID) is None:
        faults.append("no master boot mode PPI installed")
    if log.index(r"^Notify: PPI Guid: " + FV_INFO_GUID) is None:
        faults.append("no notification on the volume-info PPI ran")
    if log.index(r"^Reinstall PPI: ") is None:
        faults.append("the core reinstalled no PPI after its move")
    m = re.search(r"^Stack Hob: BaseAddress=(0x[0-9A-Fa-f]+) Length=(0x[0-9A-Fa-f]+)", log.text, re.M)
    stack = [f for f in log.hobs_of("MEMALLOC") if f.get("name") == STACK_HOB_GUID]
    if not m or not stack:
        faults.append("no stack HOB of the move to memory")
    elif (stack[0].get("base"), stack[0].get("length"), stack[0].get("type")) != \
            (int(m.group(1), 16), int(m.group(2), 16), BS_DATA):
        faults.append("the stack HOB is not the stack the core moved to")
    code = [f for f in log.hobs_of("MEMALLOC") if f.get("type") == BS_CODE]
    memory = re.search(r"PeiInstallPeiMemory MemoryBegin (0x[0-9A-Fa-f]+), MemoryLength (0x[0-9A-Fa-f]+)", log.text)
    if not code:
        faults.append("no boot-services-code allocation for the images loaded into memory")
    elif memory:
        lo, n = int(memory.group(1), 16), int(memory.group(2), 16)
        if any(not lo <= f["base"] and f["base"] + f["length"] <= lo + n for f in code):
            faults.append("a boot-services-code allocation outside permanent memory")
    first = [g for g, _, _, _ in log.loads()][:3]
    if first != [FILES["StatusRouter"], FILES["StatusSink"], FILES["VmOrderC"]]:
        faults.append(f"the a-priori modules did not run first: {[_name_of(g) for g in first]}")
    counts = {}
    for g, _, _, _ in log.loads():
        counts[g] = counts.get(g, 0) + 1
    for g, n in counts.items():
        if n > (2 if g == FILES["VmShadowEarly"] else 1):
            faults.append(f"{_name_of(g)} was loaded {n} times")
    return faults


def check_volume_hobs(log):
    faults = []
    if not any(f.get("base") == DRIVER_VOLUME_BASE for f in log.hobs_of("FV")):
        faults.append("no FV HOB for the driver-phase volume")
    # The volume image inside the early-phase volume, processed by the core.
    for kind in ("FV", "FV2", "FV3"):
        found = [f for f in log.hobs_of(kind) if f.get("base", 0) >= 0x820000
                 and f.get("base", 0) != DRIVER_VOLUME_BASE]
        if kind != "FV":
            found = [f for f in found if f.get("filename") == NESTED_VOLUME_FILE
                     and f.get("fvname") == EARLY_VOLUME_NAME]
        if not found:
            faults.append(f"no {kind} HOB for the nested volume")
    return faults


def check_status_log(log):
    faults = []
    if not any(f.get("name") == STATUS_LOG_GUID for f in log.hobs_of("GUID")):
        return ["no status-log GUID HOB"]
    values = [v for t, v, _ in log.status if t == PROGRESS]
    begins, ends = values.count(PEIM_BEGIN), values.count(PEIM_END)
    # Every module dispatched after the log exists reports a begin and an
    # end; the log starts with StatusSink's own end.
    after_sink = [n for n in FILES if n not in ("StatusRouter", "StatusSink") and log.loaded(n)]
    if begins < len(after_sink) or ends < len(after_sink):
        faults.append(f"status log has {begins} begin and {ends} end codes for "
                      f"{len(after_sink)} modules dispatched after it")
    if begins > ends:
        faults.append("more begin than end codes")
    bad = [v for t, v, _ in log.status if v in (PEIM_BEGIN, PEIM_END, CORE_STARTED) and t != PROGRESS]
    if bad:
        faults.append("core progress codes with a type other than progress")
    return faults


def _order(log, first, second):
    a, b = log.loaded(first), log.loaded(second)
    if not a or not b:
        return [f"{first if not a else second} was never loaded"]
    if a[0] > b[0]:
        return [f"{second} was loaded before {first}"]
    return []


def check_dispatch_order(log):
    faults = []
    for name in ("VmOrderA", "VmOrderB", "VmOrderC", "VmOrderD", "VmOrderE"):
        letter = name[-1]
        if log.index(rf"^VmOrder: {letter} dispatched") is None:
            faults.append(f"{name} did not run")
    # The a-priori file first, then the volume's order, then what waited.
    faults += _order(log, "VmOrderC", "VmShadowEarly")
    faults += _order(log, "VmOrderC", "VmOrderA")
    faults += _order(log, "VmOrderA", "VmOrderB")
    faults += _order(log, "VmOrderE", "VmOrderD")
    faults += _order(log, "VmDxeLoader", "VmOrderD")
    if len(log.all_indexes(r"^VmOrder: D dispatched")) != 1:
        faults.append("VmOrderD did not run exactly once")
    return faults


def check_shadow(log):
    faults = []
    m = re.search(r"^VmDxeLoader: called from \S+, the core runs (.*)$", log.text, re.M)
    if not m or m.group(1).strip() != "from memory":
        faults.append("the core did not reach the DXE loader from memory")
    for probe, first in (("Early", "in place"), ("Late", None)):
        entries = re.findall(rf"^VmShadow: {probe} entry at \S+ (.*)$", log.text, re.M)
        calls = re.findall(rf"^VmShadow: {probe} RegisterForShadow: (.*)$", log.text, re.M)
        if len(entries) != 2:
            faults.append(f"shadow probe {probe} ran {len(entries)} times, not 2")
            continue
        if first and entries[0].strip() != first:
            faults.append(f"shadow probe {probe} first ran {entries[0].strip()}")
        if entries[1].strip() != "from memory":
            faults.append(f"shadow probe {probe} was not called again from memory")
        # The second call comes from the second run of the entry; whether
        # the core counts that run as the file being dispatched (already
        # started) or not (not found), it must not register again.
        calls = [c.strip() for c in calls]
        if len(calls) != 2 or calls[0] != "Success" or calls[1] not in ("Already started", "Not Found"):
            faults.append(f"shadow probe {probe} RegisterForShadow gave {calls}")
        # Sections lie where their alignment says only on an aligned base.
        for data in re.findall(rf"^VmShadow: {probe} 64-byte aligned data at (\S+)", log.text, re.M):
            if int(data, 16) % 64:
                faults.append(f"shadow probe {probe}: its 64-byte aligned data lies at {data}")
    return faults


def _name_of(guid):
    return next((n for n, g in FILES.items() if g == guid), "PhaseOneCore" if guid == PEI_CORE_GUID else guid)


def _in_early_volume(address):
    return EARLY_VOLUME_BASE <= address < EARLY_VOLUME_BASE + EARLY_VOLUME_SIZE


def check_module_names(log, images):
    """Each load line ends with the name the image's CodeView record gives
    (as llvm-readobj reads it)."""
    faults = []
    loads = log.loads()
    if not loads:
        return ["no image was loaded"]
    for guid, at, _, printed in loads:
        if at is None:
            faults.append(f"{_name_of(guid)}: no 'Loading PEIM at' line")
            continue
        if images is None:
            if not printed.endswith(".efi"):
                faults.append(f"{_name_of(guid)}: no module name in the load line")
        elif guid not in images:
            faults.append(f"{_name_of(guid)}: loaded, but not an image of the flash")
        elif printed != images[guid]["name"]:
            faults.append(f"{_name_of(guid)}: load line names {printed!r}, its record {images[guid]['name']!r}")
    return faults


def check_image_records(log, images):
    """Every image carries a CodeView record, and it and the debug
    directory lie in stored section bytes, which an image running in place
    reads where the core looks for them."""
    faults = []
    for guid, f in sorted((images or {}).items()):
        name = _name_of(guid)

        def stored(rva, size):
            return any(v <= rva and rva + size <= v + r for v, r in f["sections"])

        if f["name"] is None:
            faults.append(f"{name}: no CodeView record")
        if f["debug"][1] and not stored(*f["debug"]):
            faults.append(f"{name}: debug directory outside the stored section data")
        for kind, rva, size in f["debug_entries"]:
            if kind == CODEVIEW and not (rva and stored(rva, size)):
                faults.append(f"{name}: CodeView record outside the stored section data")
    return faults


def check_te_images(log, images):
    """The images stored as TE: loaded at all, run in place with their base
    (StrippedSize - 40 below the header the core reports) on the image's
    section alignment, and, when loaded again after the move, from pages of
    memory with the same entry offset."""
    faults = []
    te = {g: f for g, f in (images or {}).items() if f["te"]}
    if images is not None and not te:
        return ["no image of the flash is stored as TE"]
    loads = log.loads()
    for guid, f in sorted(te.items()):
        name, shift = _name_of(guid), f["stripped"] - TE_HEADER_SIZE
        mine = [(at, entry) for g, at, entry, _ in loads if g == guid and at is not None]
        if not mine:
            faults.append(f"{name} (TE) was never loaded")
            continue
        if not _in_early_volume(mine[0][0]):
            faults.append(f"{name} (TE) did not first run in place")
        if len(mine) > 1 and _in_early_volume(mine[-1][0]):
            faults.append(f"{name} (TE) was loaded again, but not into memory")
        for at, entry in mine:
            base = at - shift
            where = "in place" if _in_early_volume(at) else "in memory"
            if entry - at != f["entry"] - shift:
                faults.append(f"{name} (TE) {where}: entry {entry:#x} is not the image's entry "
                              f"point for the TE header at {at:#x}")
            align = f["align"] if where == "in place" else max(f["align"], PAGE)
            if align and base % align:
                faults.append(f"{name} (TE) {where}: image base {base:#x} is not aligned to {align:#x}")
    return faults


def check_standin_dxe(log):
    """The stand-in core ran the DXE-loader stand-in on a HOB list of its
    own: the dump must be whole and parsed."""
    faults = []
    if log.index(r"^StandInCore: calling the DXE loader") is None:
        return ["the stand-in core did not call the DXE loader"]
    if log.list_status != "ok":
        faults.append(f"HOB list status: {log.list_status}")
    kinds = [k for k, _ in log.hobs]
    if kinds != ["PHIT", "RESOURCE", "MEMALLOC", "FV", "GUID", "END"]:
        faults.append(f"HOB kinds {kinds}")
    if log.status != [(PROGRESS, PEIM_BEGIN, 0), (PROGRESS, PEIM_END, 0)]:
        faults.append(f"status records {log.status}")
    return faults


FULL_CHECKS = [check_no_assertion, check_hob_list, check_memory_hobs, check_volume_hobs,
               check_status_log, check_dispatch_order, check_shadow, check_core_trail]
STANDIN_CHECKS = [check_no_assertion, check_standin]


# Checks that also take the facts of the flash's images (None: not known).
IMAGE_CHECKS = [check_module_names, check_image_records, check_te_images]
CHECKS = {"full": FULL_CHECKS + IMAGE_CHECKS, "standin": STANDIN_CHECKS,
          "standin-dxe": STANDIN_CHECKS + [check_standin_dxe],
          "no-core": [check_no_core], "zero-section": [check_zero_section]}
from configdb_log import check_configdb  # noqa: E402
from machine_log import check_machine  # noqa: E402
CHECKS["configdb"] = [check_no_assertion, check_hob_list, check_configdb]
CHECKS["machine"] = [check_no_assertion, check_hob_list, check_memory_hobs, check_machine]
from mpservices_log import check_mpservices  # noqa: E402
CHECKS["mpservices"] = [check_no_assertion, check_hob_list, check_mpservices]
# Checks that also take the QEMU command line of the boot.
ARGS_CHECKS = [check_machine, check_mpservices]
# The status each kind of boot ends with; None: the machine halts and is
# stopped by the test.
EXPECTED_EXIT = {"no-core": EXIT_NO_CORE, "zero-section": None}


def run_checks(text, exit_status, kind, images=None, args=None, stopped_ok=False):
    log = BootLog(text)
    expected = None if stopped_ok else EXPECTED_EXIT.get(kind, EXIT_SUCCESS)
    faults = check_exit(log, exit_status, expected)
    for check in CHECKS[kind]:
        if check in IMAGE_CHECKS:
            found = check(log, images)
        elif check in ARGS_CHECKS:
            found = check(log, args or [])
        else:
            found = check(log)
        faults += [f"{check.__name__}: {f}" for f in found]
    return faults


def report(text, faults, show_text=True):
    """Prints the faults (after the whole log, unless it was shown already)
    and gives the script's exit status."""
    if faults:
        if show_text:
            print(text)
        print("FAULTS:")
        for f in faults:
            print("  " + f)
        return 1
    print("all checks held")
    return 0
