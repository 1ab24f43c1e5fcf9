"""The configuration database in a boot's HOB dump: the HOB list rebuilt from
the DXE-loader stand-in's HOB-BYTES lines, and the check of a boot with
ConfigDbEarly and the probe module that sets its tokens.

The database is read here on its own, from the layout alone (header, token
table, datum offsets), not through the firmware's reader, so the check does
not share that reader's faults.
"""

import re
import struct
import uuid

DATABASE_HOB = "EA296D92-0B69-423C-8C28-33B4E0A91268"
CALLBACK_HOB = "9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50"
SIGNATURE = "3C7D193C-682C-4C14-A68F-552DEA4F437E"
GUID_EXTENSION = 4
# What the probe sets, by token number (10 is the bridge's own id).
PROBE_VALUES = {1: 1, 8: 1, 9: 8, 16: 0x1000000000}
HOST_BRIDGES = (0x1237, 0x29C0)
EARLY_PLAIN_TOKENS = 16


def hob_list_bytes(text):
    """The list's bytes from the HOB-BYTES lines; raises ValueError when a
    HOB's bytes are missing or are not as long as its line says."""
    lengths, chunks = {}, {}
    for line in text.replace("\r", "").split("\n"):
        m = re.match(r"^HOB (0x[0-9A-Fa-f]+) 0x[0-9A-Fa-f]+ (0x[0-9A-Fa-f]+) (\w+)", line)
        if m:
            lengths[int(m.group(1), 16)] = 8 if m.group(3) == "END" else int(m.group(2), 16)
            continue
        m = re.match(r"^HOB-BYTES (0x[0-9A-Fa-f]+) (0x[0-9A-Fa-f]+) ([0-9a-f]*)\s*$", line)
        if m:
            chunks.setdefault(int(m.group(1), 16), {})[int(m.group(2), 16)] = bytes.fromhex(m.group(3))
    if not lengths:
        raise ValueError("no HOB lines")
    out = b""
    for index in range(len(lengths)):
        if index not in lengths:
            raise ValueError(f"HOB {index} is missing")
        data = b"".join(chunks.get(index, {})[k] for k in sorted(chunks.get(index, {})))
        if len(data) != lengths[index]:
            raise ValueError(f"HOB {index}: {len(data)} bytes dumped, {lengths[index]} in its header")
        out += data
    return out


def guid_hobs(hobs, name):
    """The data of every GUID HOB named name, in list order."""
    want = uuid.UUID(name).bytes_le
    found, at = [], 0
    while at + 8 <= len(hobs):
        kind, length = struct.unpack_from("<HH", hobs, at)
        if kind == 0xFFFF or length < 8:
            break
        if kind == GUID_EXTENSION and hobs[at + 8:at + 24] == want:
            found.append(hobs[at + 24:at + length])
        at += length
    return found


def token_value(db, number):
    """A plain sized token's value from the live early database."""
    length, = struct.unpack_from("<I", db, 20)
    table, = struct.unpack_from("<I", db, 40)
    word, = struct.unpack_from("<I", db, table + 4 * (number - 1))
    offset, size = word & 0x20EFFFFF, (word >> 24) & 0xF
    zero_fill, = struct.unpack_from("<I", db, 36)
    if word & 0xD0000000 or size not in (1, 2, 4, 8) or offset + size > length + zero_fill:
        raise ValueError(f"token {number} is not a plain sized token inside the database")
    if offset >= length and offset + size > len(db):
        return 0  # in the zero fill, which a whole image does not store
    return int.from_bytes(db[offset:offset + size], "little")


def check_configdb(log):
    faults = []
    said = {int(n): int(v, 16) for n, v in
            re.findall(r"^VmConfigDbProbe: token (\d+) = (0x[0-9A-Fa-f]+)", log.text, re.M)}
    for number, value in PROBE_VALUES.items():
        if said.get(number) != value:
            faults.append(f"the probe read token {number} as {said.get(number)}, not {value:#x}")
    if said.get(10) not in HOST_BRIDGES:
        faults.append(f"the probe read the host bridge id as {said.get(10)}")
    m = re.search(r"^VmConfigDbProbe: plain tokens (0x[0-9A-Fa-f]+)", log.text, re.M)
    if not m or int(m.group(1), 16) != EARLY_PLAIN_TOKENS:
        faults.append("the probe did not count the early database's 16 plain tokens")
    try:
        hobs = hob_list_bytes(log.text)
    except ValueError as e:
        return faults + [f"HOB bytes: {e}"]
    dbs = guid_hobs(hobs, DATABASE_HOB)
    # No SKU was chosen: the end of the phase left the whole image too.
    if len(dbs) != 2:
        return faults + [f"{len(dbs)} database HOBs, not the database and the whole image"]
    live, image = dbs
    for what, db in (("database", live), ("whole image", image)):
        if db[:16] != uuid.UUID(SIGNATURE).bytes_le:
            faults.append(f"the {what} HOB has no database signature")
    count, = struct.unpack_from("<H", live, 68)
    length, = struct.unpack_from("<I", live, 20)
    zero_fill, = struct.unpack_from("<I", live, 36)
    if len(live) < length + zero_fill:
        faults.append("the database HOB is shorter than its database")
    image_length, = struct.unpack_from("<I", image, 32)
    if len(image) < image_length or image[:length] == live[:length]:
        faults.append("the whole-image HOB is not the image as it was built")
    try:
        for number, value in list(PROBE_VALUES.items()) + [(10, said.get(10))]:
            got = token_value(live, number)
            if got != value:
                faults.append(f"token {number} is {got:#x} in the database HOB, the probe read {value}")
        # The whole image keeps the built values.
        if token_value(image, 8) != 0:
            faults.append("the whole image carries a value set in the phase")
    except (ValueError, struct.error) as e:
        faults.append(f"database HOB: {e}")
    slots = guid_hobs(hobs, CALLBACK_HOB)
    if len(slots) != 1 or len(slots[0]) not in (count * 64, (count * 32 + 7) // 8 * 8):
        faults.append(f"callback HOB: {[len(s) for s in slots]} bytes for {count} tokens")
    return faults
