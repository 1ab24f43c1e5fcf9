#!/usr/bin/env python3
"""Compare the protocol name table with a transcription made without it.

  guid-table-check.py INDEPENDENT TABLE EXCEPTIONS
  guid-table-check.py --self-test

Both tables hold one "Name GUID" row a line, in table order. A row whose
GUID is "?" in INDEPENDENT was not transcribed and is skipped. EXCEPTIONS
lists reviewed rows ("<row> <name> <reason>"); an exception that no longer
matches a difference is reported too, so the list cannot go stale unnoticed.
Exit status: 0 when the tables agree, 1 on differences, 2 on unreadable input.
"""
import os, re, sys, tempfile

GUID = re.compile(r"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")


class InputError(Exception):
    pass


def read_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise InputError(f"{path}: cannot read: {e}")
    for number, line in enumerate(text.split("\n"), 1):
        line = line.strip()
        if line and not line.startswith("#"):
            yield number, line


def read_table(path, unknown_allowed):
    rows = []
    for number, line in read_lines(path):
        fields = line.split()
        if len(fields) != 2:
            raise InputError(f"{path}:{number}: expected 'Name GUID', got {line!r}")
        name, guid = fields
        if not (GUID.fullmatch(guid) or (unknown_allowed and guid == "?")):
            raise InputError(f"{path}:{number}: {guid!r} is not a GUID")
        rows.append((name, guid.upper()))
    return rows


def read_exceptions(path):
    reviewed = {}
    for number, line in read_lines(path):
        fields = line.split(None, 2)
        if len(fields) < 3 or not fields[0].isdigit():
            raise InputError(f"{path}:{number}: expected '<row> <name> <reason>', got {line!r}")
        row = int(fields[0])
        if row in reviewed:
            raise InputError(f"{path}:{number}: row {row} listed twice")
        reviewed[row] = fields[1]
    return reviewed


def compare(independent, table, reviewed):
    """Returns the list of problems (empty when the tables agree)."""
    problems = []
    if len(independent) != len(table):
        problems.append(f"row count: {len(independent)} transcribed, {len(table)} in the table")
    differing = set()
    for row, ((mine_name, mine), (name, guid)) in enumerate(zip(independent, table), 1):
        if mine_name != name:
            # Rows out of step make every later comparison meaningless.
            problems.append(f"row {row}: name {name!r} in the table, {mine_name!r} transcribed")
            return problems
        if mine == "?" or mine == guid:
            continue
        differing.add(row)
        if reviewed.get(row) == name:
            continue
        problems.append(f"row {row} {name}: table {guid}, transcribed {mine}")
    for row, name in sorted(reviewed.items()):
        if row > len(table) or table[row - 1][0] != name:
            problems.append(f"exception for row {row} {name}: no such row in the table")
        elif row not in differing:
            problems.append(f"exception for row {row} {name}: the row no longer differs, drop it")
    return problems


def run(independent_path, table_path, exceptions_path):
    try:
        problems = compare(read_table(independent_path, True),
                           read_table(table_path, False),
                           read_exceptions(exceptions_path))
    except InputError as e:
        print(f"guid-table-check: {e}", file=sys.stderr)
        return 2
    for p in problems:
        print(f"guid-table-check: {p}", file=sys.stderr)
    return 1 if problems else 0


def self_test():
    a = "11111111-2222-3333-4444-555555555555"
    b = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"
    c = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"
    # (what, independent, table, exceptions, expected exit status)
    cases = [
        ("equal rows, table in lower case", f"X {b}\nY {a}\n", f"X {c}\nY {a}\n", "", 0),
        ("one differing row", f"X {a}\nY {a}\n", f"X {a}\nY {b}\n", "", 1),
        ("untranscribed row skipped", f"X ?\nY {a}\n", f"X {b}\nY {a}\n", "", 0),
        ("reviewed difference", f"X {a}\nY {a}\n", f"X {a}\nY {b}\n", "2 Y reason\n", 0),
        ("exception names another row", f"X {a}\nY {a}\n", f"X {a}\nY {b}\n", "1 X reason\n", 1),
        ("stale exception", f"X {a}\n", f"X {a}\n", "1 X reason\n", 1),
        ("exception past the end", f"X {a}\n", f"X {a}\n", "5 X reason\n", 1),
        ("rows out of step", f"X {a}\nY {a}\n", f"Y {a}\nX {a}\n", "", 1),
        ("missing row", f"X {a}\nY {a}\n", f"X {a}\n", "", 1),
        ("'?' in the table itself", f"X {a}\n", "X ?\n", "", 2),
        ("malformed GUID", "X 1234\n", f"X {a}\n", "", 2),
        ("extra field", f"X {a} more\n", f"X {a}\n", "", 2),
        ("exception without reason", f"X {a}\n", f"X {a}\n", "1 X\n", 2),
        ("exception listed twice", f"X {a}\n", f"X {b}\n", "1 X r\n1 X r\n", 2),
        ("comments and blank lines", f"# c\n\nX {a}\n", f"X {a}\n\n", "# none\n", 0),
    ]
    def quiet_run(*paths):
        saved, sys.stderr = sys.stderr, open(os.devnull, "w")
        try:
            return run(*paths)
        finally:
            sys.stderr.close()
            sys.stderr = saved

    failed = 0
    with tempfile.TemporaryDirectory() as d:
        for what, mine, table, exc, want in cases:
            paths = []
            for i, text in enumerate((mine, table, exc)):
                paths.append(os.path.join(d, f"{i}.txt"))
                with open(paths[-1], "w", encoding="utf-8") as f:
                    f.write(text)
            got = quiet_run(*paths)
            if got != want:
                print(f"self-test '{what}': exit {got}, expected {want}", file=sys.stderr)
                failed += 1
        got = quiet_run(os.path.join(d, "absent"), paths[1], paths[2])
        if got != 2:
            print(f"self-test 'missing file': exit {got}, expected 2", file=sys.stderr)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(run(*sys.argv[1:]))
