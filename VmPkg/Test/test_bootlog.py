#!/usr/bin/env python3
"""The QEMU boot checks against a recorded log of a sound boot: it passes,
and each fault a broken core or module would cause is caught by the check
meant for it."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bootlog  # noqa: E402

with open(os.path.join(HERE, "Fixtures", "full-boot.txt")) as f:
    GOOD = f.read()

C_LOAD = "Loading PEIM 3A9D5894-35C3-4BC6-BE45-881CC2880EED\nVmOrder: C dispatched\n"
D_LOAD = "Loading PEIM 8F35EF29-D52D-463D-A24D-D2C8EDBDD786\nVmOrder: D dispatched\n"
E_LOAD = "Loading PEIM 59C1A0D3-7B64-4E2F-8D19-C3E5A7F0B246\nVmOrder: E dispatched\n"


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
            ("no shadow re-call", GOOD.replace("VmShadow: Early entry at FFC03C0 from memory\n", ""),
             bootlog.EXIT_SUCCESS, "Early ran 1 times"),
            ("registered twice", GOOD.replace("Early RegisterForShadow: Already started",
                                              "Early RegisterForShadow: Success"),
             bootlog.EXIT_SUCCESS, "Early RegisterForShadow gave"),
            ("re-call in place", GOOD.replace("FFC03C0 from memory", "FFC03C0 in place"),
             bootlog.EXIT_SUCCESS, "Early was not called again from memory"),
        ]
        for name, text, status, expected in cases:
            with self.subTest(name):
                faults = bootlog.run_checks(text, status, "full")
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
