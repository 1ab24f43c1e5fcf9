"""Checks a boot with the MP services probe against the processor count of
QEMU's command line: which processors ran each procedure, the statuses of
the refused and timed-out calls, and who the boot processor was after each
step."""

import re

from machine_log import parse_args


def expected_steps(n):
    """(step, status, boot processor, mask, most at once or None) in order."""
    last = n - 1
    every = (1 << n) - 1
    aps = every & ~1
    return [
        ("all-aps", "Success", 0, aps, None),
        ("all-aps-single", "Success", 0, aps, 1),
        ("run-all", "Success", 0, every, None),
        ("this-ap", "Success", 0, 1 << last, 1),
        ("this-ap-bsp", "Invalid Parameter", 0, 0, 0),
        ("timeout", "Time out", 0, 0, 0),
        ("after-timeout", "Success", 0, 1 << last, 1),
        ("all-timeout", "Time out", 0, 0, 0),
        ("after-all-timeout", "Success", 0, aps, None),
        ("disable", "Success", 0, 0, 0),
        ("all-aps-disabled", "Success", 0, aps & ~2, None),
        ("switch-to-disabled", "Invalid Parameter", 0, 0, 0),
        ("enable", "Success", 0, 0, 0),
        ("all-aps-enabled", "Success", 0, aps, None),
        # QEMU's BSP bit cannot move: the switch is refused.
        ("switch", "Unsupported", 0, 0, 0),
        ("all-aps-switched", "Success", 0, aps, None),
        ("this-ap-switched", "Success", 0, 1 << last, 1),
    ]


STEP = re.compile(r"^VmMpProbe: (\S+) (.+) bsp (\d+) mask 0x([0-9A-Fa-f]+) most (\d+)$")
COUNT = re.compile(r"^VmMpProbe: count (\d+) enabled (\d+) (.+)$")


def check_mpservices(log, args):
    _, _, smp, _, _ = parse_args(args)
    faults = []
    steps = []
    counts = []
    for line in log.lines:
        m = STEP.match(line)
        if m:
            steps.append((m.group(1), m.group(2), int(m.group(3)), int(m.group(4), 16), int(m.group(5))))
        m = COUNT.match(line)
        if m:
            counts.append((int(m.group(1)), int(m.group(2)), m.group(3)))
    if log.index(r"^VmMpProbe: done") is None:
        faults.append("the probe did not finish")
    if counts != [(smp, smp, "Success"), (smp, smp - 1, "Success")]:
        faults.append(f"processor counts {counts}, QEMU has {smp}")
    want = expected_steps(smp)
    got = {s[0]: s for s in steps}
    if [s[0] for s in steps] != [w[0] for w in want]:
        faults.append(f"steps {[s[0] for s in steps]}")
    for name, status, bsp, mask, most in want:
        s = got.get(name)
        if s is None:
            continue
        if (s[1], s[2], s[3]) != (status, bsp, mask):
            faults.append(f"{name}: {s[1]} bsp {s[2]} mask {s[3]:#x}, expected {status} bsp {bsp} mask {mask:#x}")
        if most is not None and s[4] != most:
            faults.append(f"{name}: {s[4]} ran at once, expected {most}")
    return faults
