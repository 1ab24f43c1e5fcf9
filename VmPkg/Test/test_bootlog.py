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
            ("PHIT left in temporary RAM", GOOD.replace("membottom=0xC000000", "membottom=0x810000"),
             bootlog.EXIT_SUCCESS, "is not the permanent memory"),
            ("PHIT version", GOOD.replace("version=0x9", "version=0x8"),
             bootlog.EXIT_SUCCESS, "PHIT version"),
            ("reserved range", GOOD.replace("base=0x800000 length=0x20000", "base=0x800000 length=0x10000"),
             bootlog.EXIT_SUCCESS, "reserved [0x800000"),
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
            ("no shadow re-call", GOOD.replace("VmShadow: Early entry at FFD7240 from memory\n", ""),
             bootlog.EXIT_SUCCESS, "Early ran 1 times"),
            ("registered twice", GOOD.replace("Early RegisterForShadow: Already started",
                                              "Early RegisterForShadow: Success"),
             bootlog.EXIT_SUCCESS, "Early RegisterForShadow gave"),
            ("re-call in place", GOOD.replace("FFD7240 from memory", "FFD7240 in place"),
             bootlog.EXIT_SUCCESS, "Early was not called again from memory"),
            ("misaligned data", GOOD.replace("aligned data at 859EC0", "aligned data at 859EE8"),
             bootlog.EXIT_SUCCESS, "aligned data lies at 859EE8"),
            ("no name", GOOD.replace("EntryPoint=0x0000FFC5240 VmOrderA.efi", "EntryPoint=0x0000FFC5240 "),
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

        in_place = "Loading PEIM at 0x00000852E98 EntryPoint=0x00000852F80 VmShadowEarly.efi"
        in_memory = "Loading PEIM at 0x0000FFD7158 EntryPoint=0x0000FFD7240 VmShadowEarly.efi"
        cases = [
            ("name not the record's", GOOD.replace("FFBC240 VmOrderB.efi", "FFBC240 VmOrderA.efi"), IMAGES,
             "VmOrderB: load line names 'VmOrderA.efi', its record 'VmOrderB.efi'"),
            ("no address line", GOOD.replace("Loading PEIM at 0x0000FFBC000 EntryPoint=0x0000FFBC240 VmOrderB.efi\n", ""),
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
            ("TE base misaligned", GOOD.replace(in_place, in_place.replace("852E98", "852EC0").replace("852F80", "852FA8")),
             IMAGES, "VmShadowEarly (TE) in place: image base 0x852d68 is not aligned to 0x40"),
            ("TE entry off", GOOD.replace(in_memory, in_memory.replace("FFD7240", "FFD7200")), IMAGES,
             "VmShadowEarly (TE) in memory: entry 0xffd7200"),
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


if __name__ == "__main__":
    unittest.main()
