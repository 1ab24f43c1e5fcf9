#!/usr/bin/env python3
"""The ping round trip from the Shell beside the kernel's own, in one run.

The Shell (with the IPv4 driver, on a TAP device in a network namespace of
its own) pings the kernel at the other end of the TAP device, while the
kernel pings the Shell; in two more namespaces joined by a veth pair, the
kernel's ping measures its own round trip. Every address is in the
documentation ranges and nothing leaves the namespaces, which are removed
at the end. Figures only: nothing here passes or fails on speed.

  bench_net.py --build BUILD [--arch host,x64,ia32] [--count N] [--dry-run]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

TAP = "tslb0"
SHELL_ADDRESS = "192.0.2.2"
KERNEL_ADDRESS = "192.0.2.1"
VETH_A, VETH_B = "198.51.100.1", "198.51.100.2"

SHELL_RTT = re.compile(r"min=(\d+)~(\d+)ms max=(\d+)~(\d+)ms avg=(\d+)~(\d+)ms")
SHELL_COUNTS = re.compile(r"(\d+) packets transmitted, (\d+) received")
KERNEL_RTT = re.compile(r"= ([\d.]+)/([\d.]+)/([\d.]+)/([\d.]+) ms")
KERNEL_COUNTS = re.compile(r"(\d+) packets transmitted, (\d+) received")
KERNEL_PING = ["ping", "-n", "-q", "-i", "0.2", "-c"]


def run(command, dry, check=True, **kwargs):
    if dry:
        print("  " + " ".join(command))
        return subprocess.CompletedProcess(command, 0, "", "")
    return subprocess.run(command, check=check, capture_output=True, text=True, **kwargs)


class Namespaces:
    """Network namespaces made for the run, removed however it ends."""

    def __init__(self, dry):
        self.dry = dry
        self.names = []

    def add(self, name):
        run(["ip", "netns", "add", name], self.dry)
        self.names.append(name)
        run(["nsenter", f"--net=/run/netns/{name}", "sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"], self.dry, check=False)
        run(["nsenter", f"--net=/run/netns/{name}", "ip", "link", "set", "lo", "up"], self.dry)
        return name

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for name in reversed(self.names):
            run(["ip", "netns", "del", name], self.dry, check=False)


def images(build, arch):
    """The runner and the Shell of a build (the driver comes from the same folder)."""
    if arch == "host":
        return f"{build}/host-run/tessel-run", f"{build}/host-run/images/Shell.so"
    if arch == "x64":
        return f"{build}/host-run/tessel-run", f"{build}/x64/images/Shell.efi"
    return f"{build}/host32/tessel-run", f"{build}/ia32/images/Shell.efi"


def shell_ping(build, arch, count, dry):
    """The Shell's ping over TAP in ms, a problem when it gave none, and the kernel's ping of the Shell."""
    runner, shell = images(build, arch)
    with Namespaces(dry) as spaces, tempfile.TemporaryDirectory() as folder:
        space = spaces.add(f"tessel-bench-tap-{os.getpid()}")
        inside = ["nsenter", f"--net=/run/netns/{space}"]
        run(inside + ["ip", "tuntap", "add", "dev", TAP, "mode", "tap"], dry)
        run(inside + ["ip", "addr", "add", f"{KERNEL_ADDRESS}/24", "dev", TAP], dry)
        run(inside + ["ip", "link", "set", TAP, "up"], dry)
        with open(os.path.join(folder, "bench.nsh"), "w", newline="") as script:
            script.write(f"ifconfig -s eth0 static {SHELL_ADDRESS} 255.255.255.0 {KERNEL_ADDRESS}\r\n")
            script.write(f"ping -n {count} {KERNEL_ADDRESS}\r\n")
        command = inside + [runner, shell, "--fs", folder, "--driver", "Ipv4Stack", "--tap", TAP, "--",
                            "-nostartup", "-noversion", "-nomap", "-exit", "fs0:\\bench.nsh"]
        if dry:
            run(command, dry)
            run(inside + KERNEL_PING + [str(count), SHELL_ADDRESS], dry)
            return None
        # While the Shell pings (its Poll drives the stack), the kernel pings
        # the Shell: that round trip is measured on the kernel's clock.
        shell_run = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)
        toward = run(inside + KERNEL_PING + [str(max(1, count * 4 - 8)), SHELL_ADDRESS], dry, check=False,
                     timeout=count * 2 + 30)
        try:
            stdout, stderr = shell_run.communicate(timeout=count * 2 + 60)
        except subprocess.TimeoutExpired:
            shell_run.kill()
            stdout, stderr = shell_run.communicate()
        result = subprocess.CompletedProcess(command, shell_run.returncode, stdout, stderr)
    text = result.stdout.replace("\r", "")
    counts = SHELL_COUNTS.search(text)
    rtt = SHELL_RTT.search(text)
    if counts is None or rtt is None:
        last = [line for line in text.splitlines() if line.strip()][-3:]
        return None, " / ".join(last) or result.stderr.strip() or f"exit status {result.returncode}", \
            kernel_figures(toward)
    low = [int(rtt.group(i)) for i in (1, 5, 3)]
    high = [int(rtt.group(i)) for i in (2, 6, 4)]
    return (low, high, int(counts.group(2)), int(counts.group(1))), None, kernel_figures(toward)


def kernel_figures(result):
    """([min, avg, max], received, sent) from the kernel's ping, or (None, problem)."""
    counts = KERNEL_COUNTS.search(result.stdout)
    rtt = KERNEL_RTT.search(result.stdout)
    if counts is None or rtt is None:
        return None, result.stderr.strip() or result.stdout.strip() or f"exit status {result.returncode}"
    return ([float(rtt.group(i)) for i in (1, 2, 3)], int(counts.group(2)), int(counts.group(1))), None


def kernel_ping(count, dry):
    """The kernel's own ping over a veth pair, as kernel_figures gives it."""
    with Namespaces(dry) as spaces:
        a = spaces.add(f"tessel-bench-a-{os.getpid()}")
        b = spaces.add(f"tessel-bench-b-{os.getpid()}")
        run(["ip", "link", "add", "tslva", "netns", a, "type", "veth", "peer", "name", "tslvb", "netns", b], dry)
        run(["nsenter", f"--net=/run/netns/{a}", "ip", "addr", "add", f"{VETH_A}/24", "dev", "tslva"], dry)
        run(["nsenter", f"--net=/run/netns/{b}", "ip", "addr", "add", f"{VETH_B}/24", "dev", "tslvb"], dry)
        run(["nsenter", f"--net=/run/netns/{a}", "ip", "link", "set", "tslva", "up"], dry)
        run(["nsenter", f"--net=/run/netns/{b}", "ip", "link", "set", "tslvb", "up"], dry)
        result = run(["nsenter", f"--net=/run/netns/{a}"] + KERNEL_PING + [str(count), VETH_B], dry, check=False,
                     timeout=count + 30)
    if dry:
        return None
    return kernel_figures(result)


def kernel_row(label, figures):
    found, problem = figures
    if found is None:
        return label, None, problem
    values, received, sent = found
    return label, [f"{v:.3f}" for v in values] + [f"{received}/{sent}"], None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--arch", default="host,x64,ia32")
    parser.add_argument("--count", type=int, default=10)
    parser.add_argument("--dry-run", action="store_true")
    args = parser.parse_args()
    if not 1 <= args.count <= 10000:
        sys.exit("bench net: --count takes 1 to 10000")
    arches = [a for a in args.arch.split(",") if a]
    for arch in arches:
        if arch not in ("host", "x64", "ia32"):
            sys.exit(f"bench net: unknown --arch '{arch}' (host, x64 or ia32)")
    if not args.dry_run:
        missing = [tool for tool in ("ip", "ping") if shutil.which(tool) is None]
        if os.geteuid() != 0:
            print("bench net: skipped, it needs root to make network namespaces and a TAP device")
            return
        if missing or not os.access("/dev/net/tun", os.R_OK | os.W_OK):
            print("bench net: skipped, it needs " + (", ".join(missing) if missing else "/dev/net/tun"))
            return

    rows = []
    for arch in arches:
        figures = shell_ping(args.build, arch, args.count, args.dry_run)
        if args.dry_run:
            continue
        found, problem, toward = figures
        label = f"Shell ping over TAP ({arch})"
        if found is None:
            rows.append((label, None, problem))
        else:
            low, high, received, sent = found
            cells = [f"{l}~{h}" for l, h in zip(low, high)]
            rows.append((label, cells + [f"{received}/{sent}"], None))
        rows.append(kernel_row(f"kernel ping of the Shell ({arch})", toward))
    figures = kernel_ping(args.count, args.dry_run)
    if args.dry_run:
        return
    rows.append(kernel_row("kernel ping over veth", figures))

    print(f"ping round trip, {args.count} echoes each, in ms (the Shell's on its 1 ms tick, as a range)")
    print(f"{'':30} {'min':>10} {'avg':>10} {'max':>10} {'answered':>9}")
    for label, cells, problem in rows:
        if cells is None:
            print(f"{label:30} no figures: {problem}")
        else:
            print(f"{label:30} {cells[0]:>10} {cells[1]:>10} {cells[2]:>10} {cells[3]:>9}")


if __name__ == "__main__":
    main()
