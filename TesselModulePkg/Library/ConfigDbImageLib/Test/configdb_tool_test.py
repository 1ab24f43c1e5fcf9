#!/usr/bin/env python3
"""The generator refuses a bad registry with one line and writes nothing, and
keeps every token at the number the registry asks for."""

import json
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
SPACE = {"gS": "A1AFF049-FDEB-442A-B320-13AB4CB72BBC"}


def token(name, **extra):
    t = {"name": name, "space": "gS", "type": "UINT32", "default": 1}
    t.update(extra)
    return t


def run(registry, *args):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "r.json")
        with open(path, "w") as f:
            f.write(registry if isinstance(registry, str) else json.dumps(registry))
        out = os.path.join(tmp, "out.bin")
        p = subprocess.run([sys.executable, TOOL, path, "--image", "early", out] + list(args),
                           capture_output=True, text=True)
        return p.returncode, p.stderr, os.path.exists(out)


CASES = [
    ("not JSON", "{", "cannot read the registry"),
    ("unknown type", {"spaces": SPACE, "early": [token("A", type="UINT24")]}, "unknown type"),
    ("unknown space", {"spaces": SPACE, "early": [token("A", space="gX")]}, "unknown token space"),
    ("value too wide", {"spaces": SPACE, "early": [token("A", type="UINT8", default=256)]}, "does not fit"),
    ("pointer without max", {"spaces": SPACE, "early": [token("A", type="VOID*", default={"hex": "00"})]},
     "needs a max"),
    ("pointer value too long",
     {"spaces": SPACE, "early": [token("A", type="VOID*", max=2, default={"ascii": "abc"})]},
     "longer than max"),
    ("number moved", {"spaces": SPACE, "early": [token("A"), token("B", number=1)]}, "must be number 1"),
    ("ex tokens come last",
     {"spaces": SPACE, "early": [token("A", ex=5), token("B", number=2)]}, "must be number 2"),
    ("ex pair twice", {"spaces": SPACE, "early": [token("A", ex=5), token("B", ex=5)]}, "used twice"),
    ("name twice", {"spaces": SPACE, "early": [token("A")], "driver": [token("A")]}, "defined twice"),
    ("unknown SKU", {"spaces": SPACE, "skus": [0, 1], "early": [token("A", skus={"2": 3})]}, "not in the SKU list"),
    ("HII without variable", {"spaces": SPACE, "early": [token("A", storage="hii")]}, "needs a variable name"),
    # Fields the image stores in 32 or 64 bits: refused in one line, never a traceback.
    ("ex number too wide", {"spaces": SPACE, "early": [token("A", ex="0x100000000")]}, "does not fit 32 bits"),
    ("attributes too wide",
     {"spaces": SPACE,
      "early": [token("A", storage="hii", variable="V", guid=SPACE["gS"], attributes=-1)]}, "does not fit 32 bits"),
    ("SKU id too wide", {"spaces": SPACE, "skus": [0, 1 << 64], "early": [token("A")]}, "does not fit 64 bits"),
    ("bad GUID",
     {"spaces": SPACE, "early": [token("A", storage="hii", variable="V", guid="nope")]}, "is not a GUID"),
]

faults = []
for what, registry, expected in CASES:
    code, err, written = run(registry)
    if code != 1 or expected not in err or written or len(err.strip().splitlines()) != 1:
        faults.append(f"{what}: exit {code}, written {written}, stderr {err!r}")

good = {"spaces": SPACE, "skus": [0, 1],
        "early": [token("A", number=1), token("X", ex=7, number=3), token("B", number=2, skus={"1": 9})],
        "driver": [token("C", number=4)]}
code, err, written = run(good)
if code != 0 or not written:
    faults.append(f"good registry: exit {code}, {err!r}")

for f in faults:
    print(f)
sys.exit(1 if faults else 0)
