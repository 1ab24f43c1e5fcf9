#!/usr/bin/env python3
"""The encoder beside gzip -9 and xz -6, and the host decompress protocol
beside gzip -d, on one corpus, side by side in one run.

    bench_compress.py --tool COMPRESS_TOOL --root REPOSITORY [--runs N]
                      [--work DIR]

The corpus is made here, the same on every run: the repository's sources
(text), the host images (code), a run of one byte, and random bytes (which
no compressor can shrink). For eficompress and efidecompress the time is the
encoder's and the decoder's own (compress-tool reports it, without process
start or file reads); gzip and xz are timed as whole processes reading the
file and writing to /dev/null, which favours the encoder slightly. Each
figure is the best of --runs runs. Sizes are the whole outputs (the 8-byte
header included for eficompress; the gzip and xz container overheads
included for those). Nothing here fails on a time: the targets are printed
beside the figures.
"""
import argparse
import glob
import os
import random
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024


def gather(root, limit, patterns):
    out = bytearray()
    for pattern in patterns:
        for name in sorted(glob.glob(os.path.join(root, pattern), recursive=True)):
            # The sources, not what the builds made of them.
            if (not pattern.startswith("build/") and "/build/" in name) or not os.path.isfile(name):
                continue
            out += open(name, "rb").read()
            if len(out) >= limit:
                return bytes(out[:limit])
    return bytes(out)


def make_corpus(root, work):
    rng = random.Random(140)
    files = {
        "sources.txt": gather(root, 8 * MIB, ["**/*.cpp", "**/*.h", "**/*.md", "**/*.txt"]),
        "images.bin": gather(root, 4 * MIB, ["build/host-run/images/*.so", "build/x64/images/*.efi",
                                             "build/ia32/images/*.efi"]),
        "run.bin": b"\xee" * (2 * MIB),
        "random.bin": bytes(rng.getrandbits(8) for _ in range(MIB)),
    }
    if len(files["images.bin"]) == 0:
        del files["images.bin"]
    paths = []
    for name, data in files.items():
        path = os.path.join(work, name)
        open(path, "wb").write(data)
        paths.append(path)
    return paths


def best(runs, action):
    """The shortest of the runs: the time the action reports, or else its
    wall-clock time."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        reported = action()
        elapsed = time.perf_counter() - start
        times.append(reported if reported is not None else elapsed)
    return min(times)


def tool_time(tool, verb, source, target):
    output = subprocess.run([tool, verb, source, target], check=True, capture_output=True, text=True).stdout
    return float(output.strip())


def process_time(command, source, target):
    with open(source, "rb") as stdin, open(target, "wb") as stdout:
        subprocess.run(command, stdin=stdin, stdout=stdout, check=True)
    return None


def mibps(size, seconds):
    return size / MIB / seconds if seconds > 0 else float("inf")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work")
    args = parser.parse_args()

    if args.work:
        os.makedirs(args.work, exist_ok=True)
        return run(args, args.work)
    with tempfile.TemporaryDirectory(prefix="bench-compress-") as work:
        return run(args, work)


def run(args, work):
    paths = make_corpus(args.root, work)
    rows = []
    totals = {"size": 0, "efi": 0, "gzip": 0, "xz": 0, "t_efi": 0.0, "t_gzip": 0.0, "t_xz": 0.0,
              "t_undo": 0.0, "t_gunzip": 0.0}
    for path in paths:
        size = os.path.getsize(path)
        efi, gz, xz, back = path + ".cmp", path + ".gz", path + ".xz", path + ".back"
        t_efi = best(args.runs, lambda: tool_time(args.tool, "c", path, efi))
        t_gzip = best(args.runs, lambda: process_time(["gzip", "-9", "-c"], path, gz))
        t_xz = best(args.runs, lambda: process_time(["xz", "-6", "-c", "-T1"], path, xz))
        t_undo = best(args.runs, lambda: tool_time(args.tool, "d", efi, back))
        if open(back, "rb").read() != open(path, "rb").read():
            print(f"{os.path.basename(path)}: the round trip through the decompress protocol differs", file=sys.stderr)
            return 1
        t_gunzip = best(args.runs, lambda: process_time(["gzip", "-d", "-c"], gz, back))
        row = {"name": os.path.basename(path), "size": size, "efi": os.path.getsize(efi), "gzip": os.path.getsize(gz),
               "xz": os.path.getsize(xz), "t_efi": t_efi, "t_gzip": t_gzip, "t_xz": t_xz, "t_undo": t_undo,
               "t_gunzip": t_gunzip}
        rows.append(row)
        for key in totals:
            totals[key] += row[key]
    totals["name"] = "total"
    rows.append(totals)

    print(f"corpus of {len(paths)} files made in {work}; best of {args.runs} runs; ratio = output / input; speeds in MiB/s of input")
    print()
    print(f"{'file':<12} {'size':>10} | {'eficompress':>22} | {'gzip -9':>22} | {'xz -6':>22}")
    print(f"{'':<12} {'':>10} | {'bytes':>10} {'ratio':>5} {'MiB/s':>5} | {'bytes':>10} {'ratio':>5} {'MiB/s':>5} | "
          f"{'bytes':>10} {'ratio':>5} {'MiB/s':>5}")
    for r in rows:
        cells = []
        for key in ("efi", "gzip", "xz"):
            cells.append(f"{r[key]:>10} {r[key] / r['size']:>5.3f} {mibps(r['size'], r['t_' + key]):>5.1f}")
        print(f"{r['name']:<12} {r['size']:>10} | " + " | ".join(cells))
    print()
    print(f"{'file':<12} {'efidecompress MiB/s':>20} {'gzip -d MiB/s':>15}")
    for r in rows:
        print(f"{r['name']:<12} {mibps(r['size'], r['t_undo']):>20.1f} {mibps(r['size'], r['t_gunzip']):>15.1f}")
    print()
    over = totals["efi"] / totals["gzip"] - 1
    print(f"target: compressed size within 10% of gzip -9's: eficompress is {over * 100:+.1f}% "
          f"({'met' if over <= 0.10 else 'not met'})")
    undo, gunzip = mibps(totals["size"], totals["t_undo"]), mibps(totals["size"], totals["t_gunzip"])
    print(f"target: decompression at least gzip -d's speed: {undo:.1f} against {gunzip:.1f} MiB/s "
          f"({'met' if undo >= gunzip else 'not met'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
