#!/usr/bin/env python3
"""The system commands (map, load, reset, date, time, timezone) in the Shell
of every build, on machines the runner assembles for each case: folders on
SATA, SCSI, USB and CD-ROM disks, a block device, a real-time clock that
starts at a known time, an untrusted driver image, a failing clock.

The calendar and the time zones are checked against Python's datetime; the
other cases against fixture files beside this script. Every build must also
print the same as the host build.

    system_commands.py RUNNER RUNNER32 BUILD_ROOT
"""

import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
START = datetime.datetime(2024, 2, 28, 23, 59, 30)
RESET_EXIT_BASE = 0xC0

failures = []


def check(name, expected, actual):
    if expected == actual:
        print("ok   " + name)
        return
    print("FAIL " + name)
    import difflib
    for line in difflib.unified_diff(str(expected).splitlines(), str(actual).splitlines(), "expected", "actual",
                                     lineterm=""):
        print("  " + line)
    failures.append(name)


class Build:
    def __init__(self, arch, runner, root):
        self.arch = arch
        self.runner = runner
        if arch == "host":
            self.shell = os.path.join(root, "host", "images", "Shell.so")
            self.images = os.path.join(root, "host", "images")
            self.ext = ".so"
        else:
            self.shell = os.path.join(root, arch, "images", "Shell.efi")
            self.images = os.path.join(root, arch, "images")
            self.ext = ".efi"

    def run(self, work, script, options=(), folders=None, keys=None):
        """Runs script (a list of lines) as fs0:\\t.nsh; returns (output, exit code, standard error)."""
        os.makedirs(work, exist_ok=True)
        if folders is None:
            folders = [("sata", os.path.join(work, "fs"))]
        first = folders[0][1]
        os.makedirs(first, exist_ok=True)
        with open(os.path.join(first, "t.nsh"), "w", newline="\r\n") as f:
            f.write("@echo -off\nfs0:\n" + "\n".join(script) + "\n")
        command = [self.runner, self.shell, "--virtual-time"]
        for bus, folder in folders:
            os.makedirs(folder, exist_ok=True)
            command += ["--fs-on", bus, folder]
        command += list(options)
        if keys is not None:
            command += ["--keys", keys]
        command += ["--", "-nostartup", "-noversion", "-nomap", "-exit", "fs0:\\t.nsh"]
        # The PE images run on the stack firmware gives an application.
        prefix = [] if self.arch == "host" else ["bash", "-c", 'ulimit -s 128 && exec "$@"', "run"]
        done = subprocess.run(prefix + command, capture_output=True, timeout=120)
        return done.stdout.decode("utf-8", "replace").replace("\r", ""), done.returncode, done.stderr.decode(
            "utf-8", "replace")


# ---------------------------------------------------------------------------
# The clock, with datetime as the calendar
# ---------------------------------------------------------------------------

ALL_ONES = None  # an empty part: the field keeps all ones and SetTime refuses it


def date_of_word(word, current):
    """The date "date WORD" sets, or None when it must be refused."""
    if not re.fullmatch(r"\d[\d/]*", word) or word.count("/") != 2:
        return None
    parts = [int(p) if p else ALL_ONES for p in word.split("/")]
    month, day, year = parts
    if month is ALL_ONES or day is ALL_ONES or year is ALL_ONES:
        return None
    if year < 100:
        year += 2000 if year < 98 else 1900
    if not 1900 <= year <= 9999:
        return None
    try:
        return current.replace(year=year, month=month, day=day)
    except (ValueError, OverflowError):
        return None


def time_of_word(word, current):
    if not re.fullmatch(r"\d[\d:]*", word) or not 1 <= word.count(":") <= 2:
        return None
    parts = word.split(":") + [""]
    if parts[0] == "" or parts[1] == "":
        return None
    hour, minute = int(parts[0]), int(parts[1])
    second = int(parts[2]) if parts[2] else 0
    try:
        return current.replace(hour=hour, minute=minute, second=second)
    except (ValueError, OverflowError):
        return None


def zone_text(zone):
    """How a TimeZone reads: local time = UTC - TimeZone, so 60 is UTC-01:00."""
    if zone == 2047:
        return "LOCAL"
    east = datetime.timedelta(minutes=-zone)
    if abs(zone) < 1440:
        name = datetime.timezone(east).tzname(None)  # "UTC", "UTC+05:30", "UTC-12:00"
        return "UTC+00:00" if name == "UTC" else name
    return "UTC%s24:00" % ("+" if zone < 0 else "-")


def time_line(now, zone):
    if zone == 2047:
        return now.strftime("%H:%M:%S") + " (LOCAL)"
    return now.strftime("%H:%M:%S") + " (" + zone_text(zone) + ")"


def clock_cases(build, work):
    script, expected = [], []
    now, zone = START, 2047

    def step(command, output, status):
        script.extend([command, "echo %lasterror%"])
        expected.extend(output + [status])

    dates = ["2/29/2024", "2/29/2023", "2/29/1900", "2/29/2000", "12/31/99", "1/1/97", "1/1/98", "3/5/24",
             "4/31/2024", "4/30/2024", "13/1/2024", "0/1/2024", "1/0/2024", "1/1/1899", "12/31/9999",
             "1/1/10000", "3/5/", "3//2024", "3/5", "3-5-2024", "3/5/2024x",
             # Numbers that only a cut to the field's width would make valid.
             "3/5/67536", "259/5/2024", "3/261/2024", "3/5/4294967296"]
    for word in dates:
        new = date_of_word(word, now)
        if new is None:
            step("date " + word, ["date: Invalid argument - '%s'" % word], "0x2")
        else:
            now = new
            step("date " + word, [], "0x0")
        step("date", [now.strftime("%m/%d/%Y")], "0x0")

    times = ["10:30", "23:59:59", "0:0:0", "7:5", "10:30:", "24:00", "266:30", "10:60", "10:30:60", "10",
             "10::", "1:2:3:4", "4294967306:30"]
    for word in times:
        new = time_of_word(word, now)
        if new is None:
            step("time " + word, ["time: Invalid argument - '%s'" % word], "0x2")
        else:
            now = new
            step("time " + word, [], "0x0")
        step("time", [time_line(now, zone)], "0x0")

    # -tz N: N minutes ahead of UTC, stored as -N.
    for word in ["60", "-60", "+330", "0", "1440", "-1440", "_LOCAL", "-300"]:
        zone = 2047 if word.lower() == "_local" else -int(word)
        step("time -tz " + word, [], "0x0")
        step("time", [time_line(now, zone)], "0x0")
    for word, shown in [("1441", "1441"), ("-1441", "1441"), ("65596", "65596"), ("abc", "abc"), ("--5", "-5")]:
        step("time -tz " + word, ["time: Bad value - '%s' for flag - '-tz'" % shown], "0x2")
    step("time", [time_line(now, zone)], "0x0")

    for flags, text in [("0", "Not Affected"), ("1", "Affected"), ("3", "Affected and Adjusted")]:
        step("time -d " + flags, [], "0x0")
        step("time -d", [time_line(now, zone) + " DST: " + text], "0x0")
    for word in ["2", "4", "256", "-1", "x"]:
        step("time -d " + word, ["time: Bad value - '%s' for flag - '-d'" % word], "0x2")
    step("time -d", [time_line(now, zone) + " DST: Affected and Adjusted"], "0x0")
    step("time 1:2:3 4", ["time: Too many arguments."], "0x2")

    # Every zone of the list: set by its offset, shown by it again, and
    # reached as well through the minutes of time -tz.
    listed, code, _ = build.run(work, ["timezone -l"])
    rows = [line for line in listed.splitlines() if line]
    check(build.arch + ": timezone -l lists 36 zones from UTC-12:00 to LOCAL",
          (36, "UTC-12:00, International Date Line West", "UTC+14:00, Line Islands", "LOCAL    , Local Time"),
          (len(rows), rows[0] if rows else "", rows[-2] if len(rows) > 1 else "", rows[-1] if rows else ""))
    for row in rows:
        offset = row.split(",")[0].strip()
        if offset == "LOCAL":
            word, zone = "_local", 2047
        elif offset == "UTC":
            word, zone = "00:00", 0
        else:
            sign, hours, minutes = offset[3], int(offset[4:6]), int(offset[7:9])
            east = (hours * 60 + minutes) * (1 if sign == "+" else -1)
            word, zone = ("-" if sign == "-" else "") + offset[4:], -east
            step("time -tz %d" % east, [], "0x0")
            step("timezone -f", [row], "0x0")
        step("timezone -s " + word, [], "0x0")
        step("timezone", ["LOCAL" if zone == 2047 else zone_text(zone)], "0x0")
        step("timezone -f", [row], "0x0")
        step("time", [time_line(now, zone)], "0x0")
    for word in ["05:15", "1092:16", "24:01", "-24:00", "5", "05:30:00", "+05:30", "ab:cd"]:
        step("timezone -s " + word, ["timezone: Invalid argument - '%s'" % word], "0x2")
    step("timezone", ["LOCAL"], "0x0")
    step("timezone -s 05:30 -l", ["timezone: Invalid argument - '-l or -f'"], "0x2")
    step("timezone -s", ["timezone: Missing argument for flag - '-s'"], "0x2")
    step("timezone extra", ["timezone: Too many arguments."], "0x2")
    # A zone outside the table, as time -tz can set it.
    step("time -tz 7", [], "0x0")
    step("timezone", ["UTC+00:07"], "0x0")
    script.append("timezone -f")
    expected.append("UTC+00:07\nNo additional information known.")

    output, code, _ = build.run(work, script, ["--rtc", START.strftime("%Y-%m-%dT%H:%M:%S")])
    check(build.arch + ": date, time and timezone against datetime", "\n".join(expected), output.rstrip("\n"))

    # The standard-format date, read back by parse.
    script = ["date -sfo", "date -sfo | parse Date 2", "date -sfo | parse Date 3", "date -sfo | parse Date 4"]
    output, code, _ = build.run(work, script, ["--rtc", "2025-11-07T08:00:00"])
    check(build.arch + ": date -sfo and its fields through parse",
          'ShellCommand,"date"\nDate,"07","11","2025"\n07\n11\n2025\n', output)
    return output


def clock_fault_cases(build, work):
    script = ["date", "echo %lasterror%", "time", "echo %lasterror%", "timezone", "echo %lasterror%",
              "date 1/1/2024", "echo %lasterror%", "timezone -s 01:00", "echo %lasterror%"]
    output, _, _ = build.run(work, script, ["--rtc-fault", "get"])
    failed = "%s: UEFI function 'gRT->GetTime' returned: Device Error"
    check(build.arch + ": a clock that cannot be read", "\n".join([
        failed % "date", "0x7", failed % "time", "0x7", failed % "timezone", "0x7",
        failed % "date", "date: Invalid argument - '1/1/2024'", "0x2",
        failed % "timezone", "timezone: Invalid argument - '01:00'", "0x2"]) + "\n", output)

    script = ["date 1/1/2024", "echo %lasterror%", "time 1:00", "echo %lasterror%", "date", "time"]
    output, _, _ = build.run(work, script, ["--rtc", "2024-06-01T12:00:00", "--rtc-fault", "set"])
    check(build.arch + ": a clock that cannot be set keeps its time", "\n".join([
        "date: Invalid argument - '1/1/2024'", "0x2", "time: Invalid argument - '1:00'", "0x2",
        "06/01/2024", "12:00:00 (LOCAL)"]) + "\n", output)


# ---------------------------------------------------------------------------
# map on disks of every bus
# ---------------------------------------------------------------------------

def map_cases(build, work):
    buses = [("usb", "u"), ("sata", "s"), ("scsi", "c"), ("cdrom", "d")]
    folders = [(bus, os.path.join(work, name)) for bus, name in buses]
    os.makedirs(work, exist_ok=True)
    disk = os.path.join(work, "disk.img")
    with open(disk, "wb") as f:
        f.truncate(64 * 1024)
    # Handle numbers depend on what else the platform installs: the block
    # device's is looked up, and the table's are shown relative to the first.
    listed, _, _ = build.run(work, ["map -v"], ["--disk", disk], folders)
    blk0 = re.search(r"BLK0: Alias.*\n.*\n +Handle: +\[([0-9A-F]+)\]", listed)
    with open(os.path.join(HERE, "map.nsh")) as f:
        script = [line.rstrip("\n").replace("@BLK0@", blk0.group(1) if blk0 else "none")
                  for line in f if not line.startswith("#")]
    output, code, _ = build.run(work, script, ["--disk", disk], folders)
    numbers = [int(n, 16) for n in re.findall(r"Handle: +\[([0-9A-F]+)\]", output)]
    first = min(numbers) if numbers else 0
    output = re.sub(r"(Handle: +)\[([0-9A-F]+)\]", lambda m: "%s[h+%d]" % (m.group(1), int(m.group(2), 16) - first),
                    output)
    with open(os.path.join(HERE, "map.expected")) as f:
        check(build.arch + ": map on disks of every bus", f.read(), output)

    # The standard-format records read back by parse give what the table shows.
    output, _, _ = build.run(work, ["map -f", "map -sfo > m.sfo", "parse m.sfo Mappings 2",
                                    "parse m.sfo Mappings 3"], ["--disk", disk], folders)
    lines = output.splitlines()
    table = lines[1:lines.index("FS0:")] if "FS0:" in lines else lines
    names = [line.split()[0] for line in table[0::2]]
    paths = [line.strip() for line in table[1::2]]
    rest = lines[len(table) + 1:]
    check(build.arch + ": map -sfo through parse gives the names and paths of map",
          names + paths, rest)
    return output


# ---------------------------------------------------------------------------
# load of each test driver
# ---------------------------------------------------------------------------

def load_cases(build, work):
    folder = os.path.join(work, "drivers")
    os.makedirs(folder, exist_ok=True)
    for name in ["LoadNotDriver", "LoadRefused", "LoadBinding"]:
        shutil.copy(os.path.join(build.images, name + build.ext), folder)
    os.makedirs(work, exist_ok=True)
    disk = os.path.join(work, "disk.img")
    with open(disk, "wb") as f:
        f.truncate(64 * 1024)
    with open(os.path.join(HERE, "load.nsh")) as f:
        script = [line.rstrip("\n") for line in f if not line.startswith("#")]
    output, _, _ = build.run(work, script, ["--disk", disk, "--untrusted", "LoadRefused" + build.ext],
                             [("sata", folder)])
    output = re.sub(r"loaded at [0-9A-F]+ ", "loaded at ADDRESS ", output).replace(build.ext + "'", ".EXT'")
    with open(os.path.join(HERE, "load.expected")) as f:
        check(build.arch + ": load of each test driver", f.read(), output)

    # What was refused is unloaded again; only the driver that ran stays.
    _, _, errors = build.run(work, ["load LoadNotDriver.*", "load LoadRefused.*", "load -nc LoadBinding.*"],
                             ["--untrusted", "LoadRefused" + build.ext, "--report-images"], [("sata", folder)])
    check(build.arch + ": load leaves only the driver that ran loaded", "tessel-run: images still loaded: 1",
          errors.strip().splitlines()[-1] if errors.strip() else "")
    return output


# ---------------------------------------------------------------------------
# reset of each type, with its data
# ---------------------------------------------------------------------------

def os_indications(vars_file):
    """The value and attributes of "OsIndications" in a variables file, or None."""
    if not os.path.exists(vars_file):
        return None
    data = open(vars_file, "rb").read()
    name = "OsIndications\0".encode("utf-16-le")
    at = data.find(name)
    if at < 12:
        return None
    attributes = int.from_bytes(data[at - 12:at - 8], "little")
    size = int.from_bytes(data[at - 4:at], "little")
    value = int.from_bytes(data[at + len(name):at + len(name) + size], "little")
    return value, attributes, size


def reset_cases(build, work):
    cold, warm, shutdown = 0, 1, 2
    cases = [
        # command, supported bits (None: no variable), expected record, printed text, lasterror
        ("reset -w update", None, (warm, "update"), "", None),
        ("reset -s bye", None, (shutdown, "bye"), "Reset with bye (8 bytes)", None),
        ("reset -s", None, (shutdown, None), "Reset with  (0 bytes)", None),
        ("reset", None, (cold, None), "", None),
        ("reset -c \"cold start\"", None, (cold, "cold start"), "", None),
        ("reset -s -c", None, None, "reset: Too many arguments.\n", "0x2"),
        ("reset -w a -s b", None, None, "reset: Too many arguments.\n", "0x2"),
        ("reset extra", None, None, "reset: Too many arguments.\n", "0x2"),
        ("reset -q", None, None, "reset: Unknown flag - '-q'\n", "0x2"),
        ("reset -fwui", None, None, "", "0x3"),
        ("reset -fwui -w", 1, (warm, None), "", None),
        ("reset -fwui", 0, (cold, None), "", None),
        # A refused reset asks nothing of the firmware either.
        ("reset -fwui -s -c", 1, None, "reset: Too many arguments.\n", "0x2"),
    ]
    for command, supported, record, printed, status in cases:
        record_file = os.path.join(work, "reset.record")
        vars_file = os.path.join(work, "reset.vars")
        for stale in (record_file, vars_file):
            if os.path.exists(stale):
                os.remove(stale)
        options = ["--reset-record", record_file, "--vars", vars_file]
        if supported is not None:
            options += ["--os-indications-supported", str(supported)]
        output, code, _ = build.run(work, [command, "echo %lasterror%"], options)
        if record is None:
            check(build.arch + ": " + command + " is refused", (printed + status + "\n", False, 0),
                  (output, os.path.exists(record_file), code))
        else:
            kind, text = record
            data = "" if text is None else (text + "\0").encode("utf-16-le").hex()
            size = 0 if text is None else 2 * (len(text) + 1)
            got = open(record_file).read().strip() if os.path.exists(record_file) else "no reset"
            check(build.arch + ": " + command,
                  ("type=%d status=0x0 size=%d data=%s" % (kind, size, data), RESET_EXIT_BASE + kind, printed),
                  (got, code, output))
        wanted = (1, 7, 8) if supported == 1 and record is not None else None
        check(build.arch + ": " + command + ": OsIndications", wanted, os_indications(vars_file))


def main():
    runner, runner32, root = sys.argv[1:4]
    builds = [Build("host", runner, root), Build("x64", runner, root), Build("ia32", runner32, root)]
    seen = {}
    for build in builds:
        with tempfile.TemporaryDirectory() as work:
            outputs = [clock_cases(build, os.path.join(work, "clock")),
                       map_cases(build, os.path.join(work, "map")),
                       load_cases(build, os.path.join(work, "load"))]
            clock_fault_cases(build, os.path.join(work, "fault"))
            reset_cases(build, os.path.join(work, "reset"))
        seen[build.arch] = outputs
    for arch in ("x64", "ia32"):
        check(arch + ": the same output as the host build", "\n".join(seen["host"]), "\n".join(seen[arch]))
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
