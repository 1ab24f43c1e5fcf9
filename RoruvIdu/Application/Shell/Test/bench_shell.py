#!/usr/bin/env python3
"""Times the Shell's script runner against dash on the same work, side by
side in one run: the median of several runs each, and the ratio of dash's
time over the Shell's (1.0 would be dash's speed). Then the large scripts,
whose time should grow with their size and no faster. Figures only:
nothing here passes or fails on time.

  bench_shell.py --build DIR [--arch host,x64,ia32] [--runs N]
                 [--iterations N] [--flat N,N,...] [--large N,N,...]
                 [--timeout S] [--dry-run]

--flat runs the counting loop at each count (default none) and prints the
time and the peak memory per iteration; --large sets the base sizes of the
large scripts (default 1000,10000: each script scales them as it says).
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LOOP_NSH = """@echo -off
for %i run (1 {n})
  if %i == {half} then
    echo hit
  endif
endfor
"""

LOOP_SH = """i=1
while [ $i -le {n} ]; do
  if [ $i -eq {half} ]; then
    echo hit
  fi
  i=$((i + 1))
done
"""

# What a real script does per line: variables set and expanded (a loop's
# own, and "lasterror" that every command sets), a jump, and a redirection
# to a file.
LINES_NSH = """@echo -off
for %i run (1 {n})
  for %a in item%i
    echo %a of {n}, %lasterror% > {out}
  endfor
  goto next
  echo never
:next
endfor
type {out}
"""

LINES_SH = """i=1
while [ $i -le {n} ]; do
  for a in item$i; do
    echo "$a of {n}, $?" > {out}
  done
  i=$((i + 1))
done
cat {out}
"""


def labels_nsh(n):
    """n label lines, then one line that runs: the cost of loading."""
    return "@echo -off\n" + "".join(f":l{i}\n" for i in range(n)) + "echo hit\n"


def gotos_nsh(n):
    """A chain of n forward gotos, each to the label after it."""
    body = "".join(f"goto l{i}\n:l{i}\n" for i in range(n))
    return "@echo -off\n" + body + "echo hit\n"


def ifs_nsh(n):
    """n nested ifs whose conditions all hold."""
    return ("@echo -off\n" + "if a == a then\n" * n + "echo hit\n" + "endif\n" * n)


def ifs_false_nsh(n):
    """n nested ifs inside one whose condition fails: all skipped."""
    return ("@echo -off\nif a == b then\n" + "if a == a then\n" * n + "echo never\n" +
            "endif\n" * (n + 1) + "echo hit\n")


class Target:
    def __init__(self, name, runner, image):
        self.name, self.runner, self.image = name, runner, image

    def command(self, folder, script):
        return [self.runner, self.image, "--fs", folder, "--",
                "-nostartup", "-noversion", "-exit", "fs0:\\" + script]


def targets(build, arches):
    table = {
        "host": Target("host", f"{build}/host-run/tessel-run", f"{build}/host-run/images/Shell.so"),
        "x64": Target("X64", f"{build}/host-run/tessel-run", f"{build}/x64/images/Shell.efi"),
        "ia32": Target("IA32", f"{build}/host32/tessel-run", f"{build}/ia32/images/Shell.efi"),
    }
    return [table[a] for a in arches]


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_once(command, timeout, cwd=None):
    """(wall seconds, processor seconds, output) of one run; the seconds
    are None past the timeout. The processor time is the run's own (runs
    follow one another), so it holds on a loaded machine too."""
    start = time.monotonic()
    cpu = children_cpu()
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, cwd=cwd)
    try:
        out, _ = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return None, None, b""
    return time.monotonic() - start, children_cpu() - cpu, out


def measure(command, runs, timeout, expect, cwd=None):
    """Median wall and processor seconds over runs, or a word that says why
    there are none."""
    walls, cpus = [], []
    for _ in range(runs):
        wall, cpu, out = run_once(command, timeout, cwd)
        if wall is None:
            return None, f"over {timeout:.0f} s"
        if expect is not None and expect.encode() not in out:
            tail = out.decode("utf-8", "replace").strip().splitlines()[-1:] or ["(no output)"]
            return None, f"did not finish its work: {tail[0][:60]}"
        walls.append(wall)
        cpus.append(cpu)
    return (statistics.median(walls), statistics.median(cpus)), None


def fmt(t, why):
    if t is None:
        return why
    return f"{t[0]:8.3f} s  (processor {t[1]:7.3f} s)"


def side_by_side(title, nsh, sh, tgts, folder, runs, timeout):
    print(f"\n{title}")
    name = "bench.nsh"
    with open(os.path.join(folder, name), "w") as f:
        f.write(nsh)
    shfile = os.path.join(folder, "bench.sh")
    with open(shfile, "w") as f:
        f.write(sh)
    dash, why = measure(["dash", shfile], runs, timeout, "hit" if "hit" in sh else None, folder)
    print(f"  {'dash':<6} {fmt(dash, why)}")
    for t in tgts:
        shell, why = measure(t.command(folder, name), runs, timeout,
                             "hit" if "hit" in nsh else "item", folder)
        ratio = ""
        if shell and dash:
            ratio = f"ratio {dash[0] / shell[0]:6.3f}  (processor {dash[1] / max(shell[1], 1e-6):6.3f})"
        print(f"  {t.name:<6} {fmt(shell, why)}  {ratio}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--arch", default="host,x64,ia32")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--iterations", type=int, default=100000)
    ap.add_argument("--flat", default="")
    ap.add_argument("--large", default="1000,10000")
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--dry-run", action="store_true")
    args = ap.parse_args()
    tgts = targets(os.path.abspath(args.build), args.arch.split(","))
    folder = tempfile.mkdtemp(prefix="tessel-bench-")
    try:
        if args.dry_run:
            for t in tgts:
                print(" ".join(t.command(folder, "bench.nsh")))
            print("dash " + os.path.join(folder, "bench.sh"))
            return 0
        for t in tgts:
            for f in (t.runner, t.image):
                if not os.path.exists(f):
                    print(f"no {f}: build it first", file=sys.stderr)
                    return 2
        n = args.iterations
        print(f"medians of {args.runs} runs; ratio = dash's time / the Shell's; the processor time "
              "is user + system, the figure that holds on a loaded machine")
        side_by_side(f"counting loop, {n} iterations", LOOP_NSH.format(n=n, half=n // 2),
                     LOOP_SH.format(n=n, half=n // 2), tgts, folder, args.runs, args.timeout)
        lines = max(n // 5, 1)
        side_by_side(f"per-line work (loop variables, lasterror, goto, redirection), {lines} iterations",
                     LINES_NSH.format(n=lines, out="fs0:\\bench.out"),
                     LINES_SH.format(n=lines, out="bench.out"), tgts, folder, args.runs,
                     args.timeout)
        if args.flat:
            print("\nflatness: the counting loop per iteration (one run each)")
            for t in tgts:
                for count in (int(c) for c in args.flat.split(",")):
                    with open(os.path.join(folder, "flat.nsh"), "w") as f:
                        f.write(flat_nsh(count))
                    secs, cpu, peak = flat_run(t.command(folder, "flat.nsh"), args.timeout, folder)
                    if secs is None:
                        print(f"  {t.name:<6} {count:>9}  over {args.timeout:.0f} s")
                    else:
                        print(f"  {t.name:<6} {count:>9}  {secs:8.2f} s  processor "
                              f"{cpu / count * 1e6:7.2f} us/iteration  peak resident {peak} KiB")
        sizes = [int(s) for s in args.large.split(",") if s]
        if sizes:
            print("\nlarge scripts (one run each; the time should grow with the size, no faster)")
            large = [
                ("label lines", lambda s: 2 * s, labels_nsh),
                ("forward gotos", lambda s: 2 * s, gotos_nsh),
                ("nested ifs, held", lambda s: s // 10 or 1, ifs_nsh),
                ("nested ifs, skipped", lambda s: s // 10 or 1, ifs_false_nsh),
            ]
            for title, size_of, make in large:
                for t in tgts:
                    for base in sizes:
                        size = size_of(base)
                        with open(os.path.join(folder, "large.nsh"), "w") as f:
                            f.write(make(size))
                        secs, why = measure(t.command(folder, "large.nsh"), 1, args.timeout,
                                            "hit", folder)
                        print(f"  {title:<20} {t.name:<6} {size:>8}  {fmt(secs, why)}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


def resident_kib(pid):
    """The process's resident memory now, in KiB (0 once it is gone)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def flat_run(command, timeout, cwd):
    """Seconds, processor seconds and the largest resident memory in KiB
    seen while the run went on (the figure that shows growth: it is read
    from the process itself, not inherited from this one)."""
    start = time.monotonic()
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL, cwd=cwd)
    deadline = start + timeout
    peak = 0
    while True:
        peak = max(peak, resident_kib(proc.pid))
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid != 0:
            proc.returncode = status
            return time.monotonic() - start, usage.ru_utime + usage.ru_stime, peak
        if time.monotonic() > deadline:
            proc.kill()
            proc.wait()
            return None, None, 0
        time.sleep(0.01)


def flat_nsh(count):
    """The counting loop for count iterations; a range holds at most six
    digits, so a larger count runs as an outer loop of 100,000-step ones."""
    if count <= 100000:
        return LOOP_NSH.format(n=count, half=count // 2)
    outer = count // 100000
    return ("@echo -off\nfor %j run (1 " + str(outer) + ")\n  for %i run (1 100000)\n"
            "    if %i == 50000 then\n      echo hit\n    endif\n  endfor\nendfor\n")


if __name__ == "__main__":
    sys.exit(main())
