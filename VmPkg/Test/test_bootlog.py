#!/usr/bin/env python3
"""The QEMU boot checks against a recorded log of a sound boot (X64) and
the facts of the images in its flash: it passes, and each fault a broken
core, module or image would cause is caught by the check meant for it."""

import copy
import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bootlog  # noqa: E402

with open(os.path.join(HERE, "Fixtures", "full-boot.txt")) as f:
    GOOD = f.read()
# flashimages.facts() of that boot's flash, without the image paths.
with open(os.path.join(HERE, "Fixtures", "full-boot-images.json")) as f:
    IMAGES = {g: dict(v, sections=[tuple(s) for s in v["sections"]],
                      debug_entries=[tuple(e) for e in v["debug_entries"]])
              for g, v in json.load(f).items()}
EARLY = bootlog.FILES["VmShadowEarly"]



def load_block(letter):
    """The lines from the core's load of an order probe to its own line."""
    m = re.search(rf"Loading PEIM {bootlog.FILES['VmOrder' + letter]}\n(?:Loading PEIM at .*\n)?"
                  rf"VmOrder: {letter} dispatched\n", GOOD)
    return m.group(0)


C_LOAD, D_LOAD, E_LOAD = load_block("C"), load_block("D"), load_block("E")
# Addresses of the fixture's boot, read from it so the cases follow it.
EARLY_LOADS = re.findall(r"^Loading PEIM at 0x[0-9A-F]+ EntryPoint=0x[0-9A-F]+ VmShadowEarly\.efi$", GOOD, re.M)
EARLY_IN_PLACE, EARLY_IN_MEMORY = EARLY_LOADS[0], EARLY_LOADS[-1]
EARLY_ENTRY = re.search(r"^VmShadow: Early entry at (\S+) from memory$", GOOD, re.M).group(1)
EARLY_DATA = re.search(r"^VmShadow: Early 64-byte aligned data at (\S+)$", GOOD, re.M).group(1)
LOAD_A = re.search(r"^Loading PEIM at 0x[0-9A-F]+ EntryPoint=(0x[0-9A-F]+) VmOrderA\.efi$", GOOD, re.M)
LOAD_B = re.search(r"^Loading PEIM at 0x[0-9A-F]+ EntryPoint=(0x[0-9A-F]+) VmOrderB\.efi$", GOOD, re.M)


def shifted(text, by):
    """Every hex number of text (without 0x) moved by by, in the same width."""
    return re.sub(r"[0-9A-F]{6,}", lambda m: f"{int(m.group(0), 16) + by:0{len(m.group(0))}X}", text)


def move(text, what, before):
    assert what in text and before in text
    return text.replace(what, "", 1).replace(before, what + before, 1)


class BootLogChecks(unittest.TestCase):
    def test_sound_boot_passes(self):
        self.assertEqual(bootlog.run_checks(GOOD, bootlog.EXIT_SUCCESS, "full"), [])

    def test_faults_are_caught(self):
        cases = [
            ("timeout", GOOD, None, "did not end in time"),
            ("exit code", GOOD, (0x11 << 1) | 1, "exit status 0x23"),
            ("assertion", GOOD.replace("DXE IPL Entry\n", "ASSERT Foo.cpp(1): x\nDXE IPL Entry\n"),
             bootlog.EXIT_SUCCESS, "check_no_assertion"),
            ("bad list", GOOD.replace("status=ok", "status=a HOB with a bad length"),
             bootlog.EXIT_SUCCESS, "HOB list status"),
            ("PHIT left in temporary RAM", re.sub(r"membottom=0x[0-9A-F]+", "membottom=0x810000", GOOD, count=1),
             bootlog.EXIT_SUCCESS, "is not the permanent memory"),
            ("PHIT version", GOOD.replace("version=0x9", "version=0x8"),
             bootlog.EXIT_SUCCESS, "PHIT version"),
            ("reserved range", GOOD.replace("base=0x806000 length=0x1000", "base=0x806000 length=0x2000"),
             bootlog.EXIT_SUCCESS, "reserved [0x806000"),
            ("no boot mode PPI", GOOD.replace("Install PPI: 7408D748", "Install PPI: 7408D749"),
             bootlog.EXIT_SUCCESS, "no master boot mode PPI"),
            ("loaded twice", GOOD.replace(C_LOAD, C_LOAD + C_LOAD), bootlog.EXIT_SUCCESS, "VmOrderC was loaded 2 times"),
            ("low memory", GOOD.replace("start=0x0 length=0xA0000", "start=0x0 length=0x9F000"),
             bootlog.EXIT_SUCCESS, "[0, 0xA0000)"),
            ("no FV3", GOOD.replace(" FV3 ", " OTHER "), bootlog.EXIT_SUCCESS, "no FV3 HOB"),
            ("no driver FV", GOOD.replace("FV base=0x900000", "FV base=0xA00000"),
             bootlog.EXIT_SUCCESS, "driver-phase volume"),
            ("status log short", GOOD.replace("value=0x3020002 instance=0x0\nSTATUS 0x4",
                                              "value=0x0 instance=0x0\nSTATUS 0x4"),
             bootlog.EXIT_SUCCESS, "end codes for"),
            ("no status log", GOOD.replace("060CC026", "160CC026"), bootlog.EXIT_SUCCESS,
             "no status-log GUID HOB"),
            ("a-priori ignored", move(GOOD, C_LOAD, "Loading PEIM 215AFB42"),
             bootlog.EXIT_SUCCESS, "VmOrderA was loaded before VmOrderC"),
            ("depex ignored", move(GOOD, D_LOAD, E_LOAD), bootlog.EXIT_SUCCESS,
             "VmOrderD was loaded before VmOrderE"),
            ("B never ran", GOOD.replace("VmOrder: B dispatched\n", ""), bootlog.EXIT_SUCCESS,
             "VmOrderB did not run"),
            ("no self-shadow", GOOD.replace("the core runs from memory", "the core runs in place"),
             bootlog.EXIT_SUCCESS, "the DXE loader from memory"),
            ("no shadow re-call", GOOD.replace(f"VmShadow: Early entry at {EARLY_ENTRY} from memory\n", ""),
             bootlog.EXIT_SUCCESS, "Early ran 1 times"),
            ("registered twice", GOOD.replace("Early RegisterForShadow: Already started",
                                              "Early RegisterForShadow: Success"),
             bootlog.EXIT_SUCCESS, "Early RegisterForShadow gave"),
            ("re-call in place", GOOD.replace(f"{EARLY_ENTRY} from memory", f"{EARLY_ENTRY} in place"),
             bootlog.EXIT_SUCCESS, "Early was not called again from memory"),
            ("misaligned data", GOOD.replace(f"aligned data at {EARLY_DATA}", f"aligned data at {shifted(EARLY_DATA, 0x28)}"),
             bootlog.EXIT_SUCCESS, f"aligned data lies at {shifted(EARLY_DATA, 0x28)}"),
            ("no name", GOOD.replace(f"EntryPoint={LOAD_A.group(1)} VmOrderA.efi", f"EntryPoint={LOAD_A.group(1)} "),
             bootlog.EXIT_SUCCESS, "VmOrderA: no module name"),
        ]
        for name, text, status, expected in cases:
            with self.subTest(name):
                faults = bootlog.run_checks(text, status, "full")
                self.assertTrue(any(expected in f for f in faults), f"{expected!r} not in {faults}")

    def test_image_faults_are_caught(self):
        self.assertEqual(bootlog.run_checks(GOOD, bootlog.EXIT_SUCCESS, "full", IMAGES), [])

        def facts(change):
            images = copy.deepcopy(IMAGES)
            change(images)
            return images

        def no_te(images):
            for f in images.values():
                f["te"] = False

        in_place, in_memory = EARLY_IN_PLACE, EARLY_IN_MEMORY
        cases = [
            ("name not the record's", GOOD.replace(f"{LOAD_B.group(1)} VmOrderB.efi", f"{LOAD_B.group(1)} VmOrderA.efi"), IMAGES,
             "VmOrderB: load line names 'VmOrderA.efi', its record 'VmOrderB.efi'"),
            ("no address line", GOOD.replace(LOAD_B.group(0) + "\n", ""),
             IMAGES, "VmOrderB: no 'Loading PEIM at' line"),
            ("not in the flash", GOOD, facts(lambda i: i.pop(bootlog.FILES["VmOrderE"])),
             "VmOrderE: loaded, but not an image of the flash"),
            ("no record", GOOD, facts(lambda i: i[EARLY].update(name=None)), "VmShadowEarly: no CodeView record"),
            ("record not stored", GOOD, facts(lambda i: i[EARLY].update(debug_entries=[(2, 0x9000, 42)])),
             "VmShadowEarly: CodeView record outside"),
            ("directory not stored", GOOD, facts(lambda i: i[EARLY].update(debug=(0x9000, 56))),
             "VmShadowEarly: debug directory outside"),
            ("no TE image", GOOD, facts(no_te), "no image of the flash is stored as TE"),
            # The header on the 64-byte boundary instead of the base.
            ("TE base misaligned", GOOD.replace(in_place, shifted(in_place, 0x28)),
             IMAGES, "VmShadowEarly (TE) in place: image base"),
            ("TE entry off", GOOD.replace(in_memory, re.sub(r"EntryPoint=0x([0-9A-F]+)",
                                                          lambda m: "EntryPoint=0x" + shifted(m.group(1), -0x40),
                                                          in_memory)),
             IMAGES, "VmShadowEarly (TE) in memory: entry"),
            ("TE not relocated", GOOD.replace(in_memory, in_place), IMAGES, "loaded again, but not into memory"),
            ("TE never loaded", GOOD.replace("Loading PEIM " + EARLY, "Loading PEIM " + bootlog.PEI_CORE_GUID),
             IMAGES, "VmShadowEarly (TE) was never loaded"),
        ]
        for name, text, images, expected in cases:
            with self.subTest(name):
                faults = bootlog.run_checks(text, bootlog.EXIT_SUCCESS, "full", images)
                self.assertTrue(any(expected in f for f in faults), f"{expected!r} not in {faults}")

    def test_zero_section(self):
        halted = GOOD[:GOOD.index("Loading PEIM " + bootlog.FILES["VmOrderA"])] + \
            "ASSERT TesselModulePkg/Core/Pei/FvLib/Sections.cpp(137): SectionLength != 0\n"
        self.assertEqual(bootlog.run_checks(halted, None, "zero-section"), [])
        # What the core did before: the module passed over, a sound hand-off.
        faults = bootlog.run_checks(GOOD, bootlog.EXIT_SUCCESS, "zero-section")
        for expected in ("no assertion", "was loaded", "reached the hand-off", "should have halted"):
            self.assertTrue(any(expected in f for f in faults), f"{expected!r} not in {faults}")

    def test_standin(self):
        good = "SEC: early-phase volume at 0x820000\nStandInCore: ok x\nStandInCore: hand-off sound\n"
        self.assertEqual(bootlog.run_checks(good, bootlog.EXIT_SUCCESS, "standin"), [])
        bad = good.replace("ok x", "FAILED stack fill pattern").replace("sound", "WRONG")
        faults = bootlog.run_checks(bad, (0x15 << 1) | 1, "standin")
        self.assertTrue(any("FAILED stack fill pattern" in f for f in faults), faults)
        self.assertTrue(any("exit status" in f for f in faults), faults)

    def test_standin_runs_the_dxe_loader(self):
        good = ("SEC: early-phase volume at 0x820000\nStandInCore: hand-off sound\n"
                "StandInCore: calling the DXE loader\nHOB-LIST BEGIN 8A0000\n"
                "HOB 0x0 0x1 0x38 PHIT version=0x9\nHOB 0x1 0x3 0x30 RESOURCE type=0x0\n"
                "HOB 0x2 0x2 0x30 MEMALLOC base=0x800000\nHOB 0x3 0x5 0x18 FV base=0x900000\n"
                "HOB 0x4 0x4 0x420 GUID name=060CC026-4C0D-4DDA-8F41-595FEF00A502\n"
                "STATUS 0x0 type=0x1 value=0x3020002 instance=0x0\n"
                "STATUS 0x1 type=0x1 value=0x3020003 instance=0x0\n"
                "HOB 0x5 0xFFFF 0x8 END\nHOB-LIST END count=0x6 status=ok\n")
        self.assertEqual(bootlog.run_checks(good, bootlog.EXIT_SUCCESS, "standin-dxe"), [])
        for name, text, expected in [
                ("no call", good.replace("calling the DXE loader", "x"), "did not call"),
                ("record lost", good.replace("STATUS 0x1 type=0x1 value=0x3020003 instance=0x0\n", ""),
                 "status records"),
                ("HOB lost", good.replace("HOB 0x3 0x5 0x18 FV base=0x900000\n", ""), "HOB kinds")]:
            with self.subTest(name):
                faults = bootlog.run_checks(text, bootlog.EXIT_SUCCESS, "standin-dxe")
                self.assertTrue(any(expected in f for f in faults), faults)


with open(os.path.join(HERE, "Fixtures", "machine-q35.txt")) as f:
    MACHINE = f.read()
MACHINE_ARGS = ["-machine", "q35", "-m", "6144", "-smp", "2", "-fw_cfg", "name=opt/kiva/X-PciMmio64Mb,string=0032"]


class MachineChecks(unittest.TestCase):
    """A q35 boot with 6 GB, read with QEMU's memory tree: sound as it is,
    and each fault the checks exist for is seen."""

    def run_machine(self, text, args=MACHINE_ARGS):
        return bootlog.run_checks(text, None, "machine", args=args, stopped_ok=True)

    def test_sound_machine_passes(self):
        self.assertEqual(self.run_machine(MACHINE), [])

    def test_faults_are_caught(self):
        cases = [
            ("other memory size", MACHINE, MACHINE_ARGS[:3] + ["4096"] + MACHINE_ARGS[4:], "is not the -m size"),
            ("other machine", MACHINE, ["-machine", "pc"] + MACHINE_ARGS[2:], "no I/O port resource"),
            ("counts", MACHINE, MACHINE_ARGS[:5] + ["2,maxcpus=4"] + MACHINE_ARGS[6:], "processor counts"),
            ("no RAM above 4 GB", MACHINE.replace("start=0x100000000 length=0x100000000",
                                                  "start=0x100000000 length=0xFF000000"), MACHINE_ARGS,
             "RAM resources"),
            ("PM region off", MACHINE.replace("ich9-pm", "ich9-pm [disabled]"), MACHINE_ARGS,
             "no enabled ich9-pm region"),
            ("no configuration window", MACHINE.replace("pcie-mmcfg-mmio", "pcie-mmcfg-mmio [disabled]"),
             MACHINE_ARGS, "PCI Express configuration window"),
            ("hole cached", MACHINE.replace("MTRR 0x201 0xFFF0000800", "MTRR 0x201 0xFFF0000000"), MACHINE_ARGS,
             "MTRRs give 0xb0000000 type 6, not 0"),
            ("aperture not as given", MACHINE, MACHINE_ARGS[:-1] + ["name=opt/kiva/X-PciMmio64Mb,string=2048"],
             "token 16 is 0x40000000, the command line implies 0x80000000"),
            ("S3 said off", MACHINE, MACHINE_ARGS + ["-global", "ICH9-LPC.disable_s3=1"], "token 1 is 0x1"),
            ("MTRRs off", re.sub(r"MTRR 0x2FF 0x\w+", "MTRR 0x2FF 0x6", MACHINE), MACHINE_ARGS,
             "MTRRs give 0x0 type 0, not 6"),
        ]
        for name, text, args, expected in cases:
            with self.subTest(name):
                faults = self.run_machine(text, args)
                self.assertTrue(any(expected in f for f in faults), f"{expected!r} not in {faults}")


if __name__ == "__main__":
    unittest.main()
