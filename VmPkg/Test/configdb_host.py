#!/usr/bin/env python3
"""A QEMU boot with ConfigDbEarly, then the driver phase on the host over
the HOB list that boot left: the boot's checks (the probe's tokens in the
database HOB), then the host runner with ConfigDbService started from a
firmware volume holding its own image, and a reader that prints tokens
through the protocol. The values set in QEMU must come out unchanged, the
driver database's defaults as the registry has them, and sets must hold.

  configdb_host.py --qemu BINARY --bios FD --runner TESSEL-RUN --images DIR
                   --driver-db BIN --registry JSON [-- QEMU OPTIONS...]
"""

import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlog  # noqa: E402
import configdb_log  # noqa: E402
import qemu_boot  # noqa: E402

SERVICE_FILE = "80CF7257-87AB-47F9-A3FE-D50B76D89541"
# Driver-phase tokens the reader prints, by number, and what the reader
# sets 31 and 32 to.
DRIVER_TOKENS = (26, 27, 30, 31, 32, 33)
SETS = {31: 1024, 32: 768}


def registry_defaults(path):
    with open(path, encoding="utf-8") as f:
        registry = json.load(f)
    out = {}
    for t in registry.get("early", []) + registry.get("driver", []):
        if "number" in t and not isinstance(t.get("default"), dict):
            out[t["number"]] = int(t["default"])
    return out


def main():
    ap = qemu_boot.boot_parser()
    ap.add_argument("--runner", required=True)
    ap.add_argument("--images", required=True)
    ap.add_argument("--driver-db", required=True)
    ap.add_argument("--registry", required=True)
    args = ap.parse_args()
    text, status, _ = qemu_boot.boot(args.qemu, args.bios, args.extra, args.timeout)
    faults = bootlog.run_checks(text, status, "configdb")
    if faults:
        return bootlog.report(text, faults)
    probe = {int(n): int(v, 16) for n, v in
             re.findall(r"^VmConfigDbProbe: token (\d+) = (0x[0-9A-Fa-f]+)", text, re.M)}
    suffix = ".so" if args.images.rstrip("/").endswith("host/images") else ".efi"
    with tempfile.TemporaryDirectory() as tmp:
        hobs = os.path.join(tmp, "boot.hobs")
        with open(hobs, "wb") as f:
            f.write(configdb_log.hob_list_bytes(text))
        command = [args.runner, os.path.join(args.images, "ConfigDbReader" + suffix),
                   "--hob-list", hobs, "--fv-file", f"{SERVICE_FILE}={args.driver_db}",
                   "--driver", os.path.join(args.images, "ConfigDbService" + suffix)]
        run = subprocess.run(command, capture_output=True, text=True, timeout=60)
    lines = re.findall(r"^token (\d+) = (0x[0-9A-Fa-f]+)", run.stdout, re.M)
    read = [(int(n), int(v, 16)) for n, v in lines]
    first = dict(read[:len(read) - len(SETS)])
    after = dict(read[len(read) - len(SETS):])
    defaults = registry_defaults(args.registry)
    if run.returncode != 0:
        faults.append(f"the host run ended with {run.returncode}: {run.stderr.strip()}")
    for number, value in probe.items():
        if first.get(number) != value:
            faults.append(f"token {number}: {first.get(number)} on the host, {value:#x} in QEMU")
    for number in DRIVER_TOKENS:
        if first.get(number) != defaults.get(number):
            faults.append(f"token {number}: {first.get(number)} on the host, {defaults.get(number)} in the registry")
    if after != SETS:
        faults.append(f"after the sets: {after}")
    if faults:
        return bootlog.report(run.stdout + run.stderr, faults)
    print(f"{os.path.basename(args.bios)} {' '.join(args.extra)}: {len(probe)} tokens from QEMU read on the host")
    return 0


if __name__ == "__main__":
    sys.exit(main())
