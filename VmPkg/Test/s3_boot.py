#!/usr/bin/env python3
"""Suspends and resumes a flash image of ours under QEMU and checks the log.

  s3_boot.py --qemu BINARY --bios FD [--resumes N] [--vector 16|32|64]
             [--spoil | --smm 32|64] [--expect resume|refused64|smm-refused|stale|none]
             [--timeout S] [--echo] [-- QEMU OPTIONS...]

The DXE-loader stand-in is asked through fw_cfg ("opt/tessel/s3") for N
resumes into the given waking vector. QEMU's monitor (QMP) is polled for
the "suspended" state, and each time the machine sleeps it is woken with
system_wakeup, until the waking stub ends the machine after the N-th resume.

  --expect resume       every resume runs the whole path in order (default)
  --expect refused64    a 64-bit vector is reported and refused (no stub runs)
  --expect smm-refused  the 64-bit build stops on an SMM resume state
  --expect stale        S3 is off on the command line: the stand-in resets
                        with a stale CMOS flag, and the next boot is normal
  --expect none         no check beyond the exit (./tessel boot --s3)
  --spoil               the stub spoils a lock-box entry after the
                        next-to-last resume: the last one must refuse it
  --smm 32|64           the machine has SMM's part: a resume state entered
                        in 32-bit or long mode

S3 is switched on for the machine's chipset unless --expect stale, which
switches it off and lets the machine reset; otherwise a reset (a triple
fault on a broken resume) ends QEMU at once. With --echo the debug port is
printed as it comes.

Exit status 0 when every check held; the faults and the log otherwise.
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlog  # noqa: E402
from qemu_boot import boot_parser, chooses_accelerator, missing_flash, read_text  # noqa: E402

EXIT_SUCCESS = (0x10 << 1) | 1
EXIT_RESUME_FAILED = (0x16 << 1) | 1
EXEC_BASE = 0xA000
WAKE_BASE = 0x9000

CONTEXT_GUID = "AF9FFD67-EC10-488A-9DFC-6CBF5EE22C2E"
VARIABLE_GUID = "0EF98D3A-3E33-497A-A401-77BE3EB74F38"
EXECUTOR_GUID = "3079818C-46D4-4A73-AEF3-E3E46CF1EEDB"
EXECUTOR_CODE_GUID = "79CB58C4-AC51-442F-AFD7-98E47D2E9908"
DATUM_GUID = "B1B1FC4E-B06A-4CB0-879A-CF0F746E4975"
END_OF_S3_GUID = "96F5296D-05F7-4F3C-8467-E456890E0CB5"
CALLER = "89E549B0-7CFE-449D-9BA3-10D8B2312D71"


class Qmp:
    def __init__(self, path, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(timeout)
        self.buf = b""
        self._read()  # greeting
        self.command("qmp_capabilities")

    def _read(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise OSError("QMP closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def command(self, name):
        self.sock.sendall(json.dumps({"execute": name}).encode() + b"\n")
        while True:
            reply = self._read()
            if "return" in reply or "error" in reply:
                return reply


def s3_globals(extra, on):
    machine = "pc"
    for i, a in enumerate(extra):
        if a in ("-machine", "-M") and i + 1 < len(extra):
            machine = extra[i + 1].split(",")[0]
    device = "ICH9-LPC" if machine.startswith("q35") else "PIIX4_PM"
    return ["-global", f"{device}.disable_s3={0 if on else 1}"]


def boot(qemu, bios, resumes, vector, extra, timeout, s3_on, echo, until=None, spoil=False, smm=None):
    """Returns (debug-port text, exit status or None, times woken). With
    until, the boot is stopped at the first line that matches it."""
    with tempfile.TemporaryDirectory() as tmp:
        debug_file = os.path.join(tmp, "debugcon.txt")
        spoil = ",,spoil" if spoil else f",,smm{smm}" if smm else ""
        qmp_path = os.path.join(tmp, "qmp.sock")
        accel = [] if chooses_accelerator(extra) else ["-accel", "tcg"]
        cmd = [qemu] + accel + ["-net", "none", "-display", "none",
               "-bios", bios, "-debugcon", f"file:{debug_file}", "-global", "isa-debugcon.iobase=0x402",
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
               "-qmp", f"unix:{qmp_path},server=on,wait=off",
               "-fw_cfg", f"name=opt/tessel/s3,string={resumes},,{vector}{spoil}"]
        # A wake is no reset request: -no-reboot leaves the resumes alone.
        cmd += s3_globals(extra, s3_on) + ([] if not s3_on else ["-no-reboot"]) + extra
        err_file = os.path.join(tmp, "stderr.txt")
        woken = 0
        shown = 0
        with open(err_file, "wb") as err:
            proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err)
            start = time.monotonic()
            status = None
            try:
                qmp = Qmp(qmp_path)
                while True:
                    try:
                        status = proc.wait(timeout=0.1)
                        break
                    except subprocess.TimeoutExpired:
                        pass
                    if echo:
                        text = read_text(debug_file)
                        sys.stdout.write(text[shown:])
                        sys.stdout.flush()
                        shown = len(text)
                    if time.monotonic() - start > timeout:
                        break
                    if until and re.search(until, read_text(debug_file), re.M):
                        break
                    try:
                        state = qmp.command("query-status").get("return", {}).get("status")
                    except OSError:
                        continue
                    if state == "suspended":
                        woken += 1
                        qmp.command("system_wakeup")
            except OSError as e:
                print(f"QMP: {e}")
            finally:
                if proc.poll() is None:
                    proc.kill()
                proc.wait()
        text = read_text(debug_file)
        if echo:
            sys.stdout.write(text[shown:])
        errors = read_text(err_file)
        if errors:
            text += "\n[qemu stderr] " + errors
        return text, status, woken


def number(text):
    return int(text, 16)


class Trail:
    """Lines matched in order: each pattern after the one before."""

    def __init__(self, lines, faults, where):
        self.lines, self.faults, self.where, self.at = lines, faults, where, 0

    def expect(self, pattern):
        rx = re.compile(pattern)
        for i in range(self.at, len(self.lines)):
            m = rx.search(self.lines[i])
            if m:
                self.at = i + 1
                return m
        self.faults.append(f"{self.where}: no line /{pattern}/ after line {self.at}")
        return None


def check_facs(hexbytes, vector, faults):
    """Our FACS bytes through the ACPI disassembler (iasl)."""
    iasl = shutil.which("iasl")
    if iasl is None:
        # The project installs it (./tessel), so a missing one is a broken
        # machine, not a reason to pass unchecked.
        faults.append("iasl not found (Debian acpica-tools): the FACS cannot be checked")
        return
    data = bytes.fromhex(hexbytes)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "facs.dat")
        with open(path, "wb") as f:
            f.write(data)
        run = subprocess.run([iasl, "-d", path], cwd=tmp, capture_output=True, text=True)
        dsl = os.path.join(tmp, "facs.dsl")
        if run.returncode != 0 or not os.path.exists(dsl):
            faults.append(f"iasl could not disassemble the FACS: {run.stdout} {run.stderr}")
            return
        text = read_text(dsl)
    fields = {}
    for line in text.splitlines():
        m = re.match(r"\s*\[[0-9A-Fa-f]+h [0-9]+\s+[0-9]+\]\s+(.*?)\s*:\s*(\S+)", line)
        if m:
            fields[m.group(1)] = m.group(2)
    want = {
        "Signature": '"FACS"',
        "Length": "00000040",
        "32 Firmware Waking Vector": f"{WAKE_BASE:08X}",
        "Version": "02",
    }
    x = "0000000000000000" if vector == 16 else None
    for name, value in want.items():
        if fields.get(name) != value:
            faults.append(f"iasl reads the FACS {name} as {fields.get(name)}, not {value}")
    got_x = fields.get("64 Firmware Waking Vector")
    if got_x is None or (x is not None and got_x != x) or (x is None and int(got_x, 16) == 0):
        faults.append(f"iasl reads the FACS 64 Firmware Waking Vector as {got_x}")
    print("iasl reads our FACS as: " + ", ".join(f"{k}={v}" for k, v in fields.items()))
    flags = fields.get("Flags (decoded below)")
    if flags is None:
        faults.append("iasl shows no FACS flags")
    elif int(flags, 16) != (2 if vector == 64 else 0):
        faults.append(f"iasl reads the FACS flags as {flags}")
    ospm = fields.get("OspmFlags (decoded below)")
    if ospm is None or int(ospm, 16) != (1 if vector == 64 else 0):
        faults.append(f"iasl reads the FACS OSPM flags as {ospm}")


SMM_LABELS = ["Signature", "Stack Base", "Stack Size", "Resume Entry Point", "CR0", "CR3", "CR4", "Return CS",
              "Return Entry Point", "Return Context1", "Return Context2", "Return Stack Pointer", "Smst"]
S3_SMM_INIT_DONE_GUID = "8F9D4825-797D-48FC-8471-845025792EF6"


def check_resume(text, status, woken, resumes, vector, spoiled=False, smm=None):
    """Every resume in order; with spoiled, the stub spoils a lock-box entry
    after the next-to-last one, and the last resume must refuse the table:
    the error report, no executor, the table intact, the machine ended."""
    faults = []
    want = EXIT_RESUME_FAILED if spoiled else EXIT_SUCCESS
    if status != want:
        faults.append(f"QEMU exit status {status}, not {want}")
    if woken != resumes:
        faults.append(f"the machine slept {woken} times, not {resumes}")
    if re.search(r"^ASSERT", text, re.M):
        faults.append("an assertion")
    lines = text.splitlines()
    resets = [i for i, line in enumerate(lines) if re.match(r"SEC: (X64|IA32) reset", line)]
    if len(resets) != resumes + 1:
        faults.append(f"{len(resets)} resets, not {resumes + 1}")
        return faults
    first = lines[:resets[1]]
    save = Trail(first, faults, "the normal boot")
    boxes = {}
    for guid in (CONTEXT_GUID, VARIABLE_GUID, EXECUTOR_GUID, EXECUTOR_CODE_GUID, DATUM_GUID):
        m = save.expect(rf"^S3-SAVE box {guid} home=(0x\w+) saved=(0x\w+) length=(0x\w+) flags=(0x\w+)")
        if m:
            boxes[guid] = [int(g, 16) for g in m.groups()]
    facs_line = Trail(first, faults, "the normal boot").expect(r"^S3-FACS ([0-9a-f]{128})$")
    m = save.expect(r"^S3-SAVE context=(0x\w+) executor=(0x\w+) facs=(0x\w+)")
    context, facs = (int(m.group(1), 16), int(m.group(3), 16)) if m else (None, None)
    save.expect(r"^VmDxeLoader: suspending to S3 through PM1a_CNT at 0x(604|[Bb]004)$")
    if facs_line:
        check_facs(facs_line.group(1), vector, faults)
    if boxes.get(EXECUTOR_CODE_GUID, [0])[0] != EXEC_BASE:
        faults.append("the executor's lock box is not at its home")

    for n in range(resumes):
        end = resets[n + 2] if n + 2 < len(resets) else len(lines)
        part = lines[resets[n + 1]:end]
        t = Trail(part, faults, f"resume {n + 1}")
        t.expect(r"^VmDxeLoader: S3 resume, resume PPI: Success")
        t.expect(r"^Enter S3 PEIM")
        if spoiled and n + 1 == resumes:
            t.expect(rf"^RestoreLockBox: lock box {VARIABLE_GUID} lies outside the memory it may restore$")
            t.expect(rf"^STATUS-CODE type=0x80000002 value=0x3031004 instance=0x0 caller={CALLER}$")
            t.expect(r"^VmDxeLoader: the S3 resume came back: Security Violation$")
            t.expect(rf"^VmDxeLoader: the lock-box page after the resume: signature 0x5347424C, first entry "
                     rf"{CONTEXT_GUID}$")
            if any(line.startswith(("S3-EXECUTOR", "S3-WAKE", "ASSERT")) for line in part):
                faults.append(f"resume {n + 1}: went on past a spoiled table")
            break
        m = t.expect(r"^AcpiS3Context = ([0-9A-Fa-f]+)$")
        if m and context is not None and number(m.group(1)) != context:
            faults.append(f"resume {n + 1}: the S3 context restored as {m.group(1)}, saved {context:#x}")
        m = t.expect(r"^Waking Vector = ([0-9A-Fa-f]+)$")
        if m and number(m.group(1)) != WAKE_BASE:
            faults.append(f"resume {n + 1}: waking vector {m.group(1)}")
        m = t.expect(r"^AcpiS3Context->AcpiFacsTable = ([0-9A-Fa-f]+)$")
        if m and facs is not None and number(m.group(1)) != facs:
            faults.append(f"resume {n + 1}: FACS at {m.group(1)}, saved {facs:#x}")
        for field in ("IdtrProfile", "S3NvsPageTableAddress", "S3DebugBufferAddress", "BootScriptStackBase",
                      "BootScriptStackSize"):
            t.expect(rf"^AcpiS3Context->{field} = [0-9A-Fa-f]+$")
        m = t.expect(r"^EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = ([0-9A-Fa-f]+)$")
        if m and number(m.group(1)) != EXEC_BASE:
            faults.append(f"resume {n + 1}: executor entry {m.group(1)}")
        if smm:
            # SMM's resume code first, then back to the boot script.
            signature = "534D4D53"
            for label in SMM_LABELS:
                m = t.expect(rf"^SMM S3 {label} += ([0-9A-Fa-f]+)$")
                if label == "Signature" and m and m.group(1) != signature:
                    faults.append(f"resume {n + 1}: SMM signature {m.group(1)}")
            mode = "long mode" if smm == 64 else "32-bit protected mode"
            t.expect(rf"^S3-SMM: SMM's resume code entered in {mode}; back to the boot script$")
        t.expect(r"^S3ResumeExecuteBootScript\(\)$")
        if smm:
            t.expect(r"^Signal S3SmmInitDone$")
            t.expect(rf"^Signal {S3_SMM_INIT_DONE_GUID} to SMM - Enter$")
            t.expect(r"^Locate Smm Communicate Ppi failed \(Not Found\)!$")
        t.expect(r"^PeiS3ResumeState - [0-9A-Fa-f]+")
        t.expect(rf"^STATUS-CODE type=0x1 value=0x3031005 instance=0x0 caller={CALLER}$")
        t.expect(r"^transfer control to Standalone Boot Script Executor")
        t.expect(r"^S3-EXECUTOR: ")
        t.expect(r"^Signal EndOfS3Resume$")
        t.expect(rf"^Signal {END_OF_S3_GUID} to SMM - Enter$")
        t.expect(r"^Locate Smm Communicate Ppi failed \(Not Found\)!$")
        t.expect(rf"^STATUS-CODE type=0x1 value=0x3031006 instance=0x0 caller={CALLER}$")
        if vector == 16:
            t.expect(rf"^Transfer to 16bit OS waking vector - {WAKE_BASE:X}$")
            t.expect(r"^S3-WAKE: the 16-bit waking vector was reached in real mode \(CR0=0x")
        else:
            t.expect(r"^S3ResumeBootOs\(\) Stack Base: 0x[0-9A-Fa-f]+, Stack Size: 0x80$")
            t.expect(r"^Transfer to 32bit OS waking vector - [0-9A-Fa-f]+$")
            t.expect(r"^S3-WAKE: the 32-bit waking vector was reached in 32-bit protected mode, paging off")
        t.expect(r"^S3-WAKE: CMOS 0x0F=0x00$")
        t.expect(r"^S3-WAKE: lock box 0 restored$")
        t.expect(r"^S3-WAKE: lock box 1 restored$")
        t.expect(r"^S3-WAKE: lock box 2 restored$")
        t.expect(rf"^S3-WAKE: resume 0x{n + 1:02x} of 0x{resumes:02x}$")
        if spoiled and n + 2 == resumes:
            t.expect(r"^S3-WAKE: a lock-box entry spoiled, as the operating system may$")
        t.expect(r"^S3-WAKE: done$" if n + 1 == resumes else r"^S3-WAKE: suspending again$")
        if any(re.search(r"STATUS-CODE type=0x(80000002|40000002)", line) for line in part):
            faults.append(f"resume {n + 1}: an error status code")
    return faults


def check_smm_refused(text, status, woken):
    """The 64-bit build with an SMM resume state: the module's assertion
    stops it before SMM's code or the boot script."""
    faults = []
    lines = text.splitlines()
    t = Trail(lines, faults, "the SMM state in the 64-bit build")
    t.expect(r"^VmDxeLoader: the SMM resume-state HOB: Success$")
    t.expect(r"^Enter S3 PEIM")
    t.expect(r"^ASSERT .*sizeof \(UINTN\) == sizeof \(UINT32\)$")
    if any(line.startswith(("S3-SMM", "S3ResumeExecuteBootScript")) for line in lines):
        faults.append("the 64-bit build went on with an SMM resume state")
    return faults


def check_refused64(text, status, woken):
    """A 64-bit waking vector: reported and refused, as neither build enters
    one; the module stops on its assertion and no stub runs."""
    faults = []
    if woken != 1:
        faults.append(f"the machine slept {woken} times, not once")
    lines = text.splitlines()
    t = Trail(lines, faults, "the 64-bit vector")
    t.expect(r"^Enter S3 PEIM")
    t.expect(rf"^STATUS-CODE type=0x1 value=0x3031006 instance=0x0 caller={CALLER}$")
    t.expect(r"^S3ResumeBootOs\(\) Stack Base: 0x[0-9A-Fa-f]+, Stack Size: 0x80$")
    t.expect(r"^Transfer to 64bit OS waking vector - [0-9A-Fa-f]+$")
    t.expect(rf"^STATUS-CODE type=0x80000002 value=0x3031004 instance=0x0 caller={CALLER}$")
    t.expect(r"^Unsupported for 32bit DXE transfer to 64bit OS waking vector!$")
    t.expect(r"^ASSERT ")
    if any(line.startswith("S3-WAKE") for line in lines):
        faults.append("the stub ran for a refused 64-bit vector")
    return faults


def check_stale(text, status, woken):
    faults = []
    if status != EXIT_SUCCESS:
        faults.append(f"QEMU exit status {status}, not {EXIT_SUCCESS}")
    if woken:
        faults.append("the machine slept without S3")
    lines = text.splitlines()
    t = Trail(lines, faults, "the stale flag")
    t.expect(r"^VmDxeLoader: the machine offers no S3; resetting with CMOS 0x0F=0xFE$")
    t.expect(r"^SEC: (X64|IA32) reset")
    t.expect(r"S3 resume requested by CMOS, but the machine offers no S3: booting normally$")
    t.expect(r"^VmDxeLoader: the boot after the stale S3 flag: boot mode normal, CMOS 0x0F=0x0$")
    t.expect(r"^HOB 0x0 0x1 0x\w+ PHIT version=0x9 bootmode=0x0 ")
    t.expect(r"^VmDxeLoader: done$")
    if any(line.startswith("Enter S3 PEIM") for line in lines):
        faults.append("a resume from a stale flag")
    return faults


def main():
    ap = boot_parser(timeout=60)
    ap.add_argument("--resumes", type=int, default=2)
    ap.add_argument("--vector", type=int, choices=(16, 32, 64), default=16)
    ap.add_argument("--expect", choices=("resume", "refused64", "smm-refused", "stale", "none"), default="resume")
    ap.add_argument("--echo", action="store_true")
    ap.add_argument("--smm", type=int, choices=(32, 64))
    ap.add_argument("--spoil", action="store_true",
                    help="the stub spoils a lock-box entry before it sleeps again")
    args = ap.parse_args()
    if missing_flash(args.bios):
        return 1
    start = time.monotonic()
    text, status, woken = boot(args.qemu, args.bios, args.resumes, args.vector, args.extra, args.timeout,
                               args.expect != "stale", args.echo,
                               until=r"^ASSERT " if args.expect in ("refused64", "smm-refused", "none") else None,
                               spoil=args.spoil, smm=args.smm)
    took = time.monotonic() - start
    if args.expect == "resume":
        faults = check_resume(text, status, woken, args.resumes, args.vector, args.spoil, args.smm)
    elif args.expect == "smm-refused":
        faults = check_smm_refused(text, status, woken)
    elif args.expect == "refused64":
        faults = check_refused64(text, status, woken)
    elif args.expect == "stale":
        faults = check_stale(text, status, woken)
    else:
        # A user's cycles: a stopped module (an assertion spins) ends the run.
        faults = [] if status == EXIT_SUCCESS else [f"QEMU exit status {status}"]
        faults += [line for line in text.splitlines() if line.startswith("ASSERT ")]
    print(f"{os.path.basename(args.bios)} {args.resumes} resume(s), {args.vector}-bit vector "
          f"{' '.join(args.extra)}: woken {woken} times, exit {status}, {took:.2f} s")
    return bootlog.report(text, faults, show_text=not args.echo)


if __name__ == "__main__":
    sys.exit(main())
