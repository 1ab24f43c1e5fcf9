#!/usr/bin/env python3
"""Cases of ls's time-zone shift with the answers of Python's calendar:
a time stamped in zone Z (local = UTC - Z minutes) shown in zone L is the
time plus Z - L minutes. One case a line:
  year month day hour minute Z L -> year month day hour minute"""
import datetime
import random

random.seed(19)
fixed = [
    # 1 March 2024 00:30 in zone 0 shown in zone 60: the leap day before.
    (2024, 3, 1, 0, 30, 0, 60),
    (2100, 3, 1, 0, 30, 0, 60),
    (2000, 3, 1, 0, 30, 0, 60),
    (2024, 1, 1, 1, 0, 0, 60),
    (2024, 12, 31, 23, 59, -1440, 1440),
    (1999, 12, 31, 23, 0, -60, 0),
    (1900, 1, 1, 0, 0, 1440, -1440),
    (9999, 12, 30, 0, 0, -1440, 1440),
]
cases = list(fixed)
while len(cases) < 4000:
    year = random.choice([random.randint(1901, 9998), 2100, 2000, 1900 + 4 * random.randint(1, 2000)])
    year = min(max(year, 1901), 9998)
    month = random.randint(1, 12)
    day = random.randint(1, 31)
    try:
        datetime.date(year, month, day)
    except ValueError:
        continue
    cases.append((year, month, day, random.randint(0, 23), random.randint(0, 59),
                  random.randint(-1440, 1440), random.randint(-1440, 1440)))
for year, month, day, hour, minute, zone, local in cases:
    shown = datetime.datetime(year, month, day, hour, minute) + datetime.timedelta(minutes=zone - local)
    print(year, month, day, hour, minute, zone, local, "->",
          shown.year, shown.month, shown.day, shown.hour, shown.minute)
