#!/usr/bin/env python3
"""Moves the runner's variables file to and from a folder in the efivarfs
layout, so that an operating system's tools can read and write it:

    vars_efivarfs.py export VARSFILE DIR   one file NAME-GUID per variable in DIR
    vars_efivarfs.py import DIR VARSFILE   VARSFILE made from the files in DIR

An efivarfs file holds 4 bytes of attributes (little-endian) and then the
data. The variables file is the runner's own (HostPkg/Runtime/VariableFile.h):
a 16-byte header, one record per variable and a CRC-32 of all before it.
Either direction checks everything it reads first and writes nothing when
anything is wrong; the file it writes is replaced in one rename.
"""

import os
import re
import struct
import sys
import tempfile
import zlib

MAGIC = bytes([0x89]) + b"TVAR\r\n\x1a"
VERSION = 1
ATTRIBUTES = 0x7  # non-volatile, boot-service and runtime access: all a stored variable may carry
GUID_TEXT = re.compile(r"^(.+)-([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})$")


class Refused(Exception):
    pass


def guid_text(raw):
    d1, d2, d3 = struct.unpack_from("<IHH", raw)
    return f"{d1:08x}-{d2:04x}-{d3:04x}-{raw[8:10].hex()}-{raw[10:16].hex()}"


def guid_bytes(text):
    parts = text.split("-")
    return struct.pack("<IHH", int(parts[0], 16), int(parts[1], 16), int(parts[2], 16)) + bytes.fromhex(
        parts[3] + parts[4])


def read_store(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 20 or data[:8] != MAGIC:
        raise Refused(f"{path}: not a variables file")
    if struct.unpack_from("<I", data, len(data) - 4)[0] != zlib.crc32(data[:-4]) & 0xFFFFFFFF:
        raise Refused(f"{path}: CRC mismatch")
    version, count = struct.unpack_from("<II", data, 8)
    if version != VERSION:
        raise Refused(f"{path}: unsupported version {version}")
    variables, at, end = [], 16, len(data) - 4
    for index in range(count):
        if end - at < 28:
            raise Refused(f"{path}: record {index} truncated")
        guid = data[at:at + 16]
        attributes, name_size, data_size = struct.unpack_from("<III", data, at + 16)
        at += 28
        if name_size < 4 or name_size % 2 or name_size + data_size > end - at:
            raise Refused(f"{path}: record {index} inconsistent")
        name = data[at:at + name_size - 2].decode("utf-16-le")
        value = data[at + name_size:at + name_size + data_size]
        at += name_size + data_size
        variables.append((name, guid, attributes, value))
    if at != end:
        raise Refused(f"{path}: bytes after the last record")
    return variables


def encode_store(variables):
    out = bytearray(MAGIC + struct.pack("<II", VERSION, len(variables)))
    for name, guid, attributes, value in variables:
        encoded = name.encode("utf-16-le") + b"\0\0"
        out += guid + struct.pack("<III", attributes, len(encoded), len(value)) + encoded + value
    out += struct.pack("<I", zlib.crc32(bytes(out)) & 0xFFFFFFFF)
    return bytes(out)


def replace_file(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".vars-")
    with os.fdopen(handle, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def export(vars_file, folder):
    variables = read_store(vars_file)
    os.makedirs(folder, exist_ok=True)
    for name, guid, attributes, value in variables:
        if "/" in name or name in (".", ".."):
            raise Refused(f"{name!r}: the name cannot be a file name")
    for name, guid, attributes, value in variables:
        replace_file(os.path.join(folder, f"{name}-{guid_text(guid)}"), struct.pack("<I", attributes) + value)


def import_(folder, vars_file):
    variables = []
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if not os.path.isfile(path):
            continue
        match = GUID_TEXT.match(entry)
        if not match:
            raise Refused(f"{entry}: not NAME-GUID")
        with open(path, "rb") as f:
            data = f.read()
        if len(data) < 5:
            raise Refused(f"{entry}: no attributes and data")
        attributes = struct.unpack_from("<I", data)[0]
        if attributes & ~ATTRIBUTES or not attributes & 1:
            raise Refused(f"{entry}: attributes {attributes:#x} are not those of a stored variable")
        name = match.group(1)
        if "\0" in name:
            raise Refused(f"{entry}: a NUL in the name")
        variables.append((name, guid_bytes(match.group(2)), attributes, data[4:]))
    replace_file(vars_file, encode_store(variables))


def main(argv):
    if len(argv) != 4 or argv[1] not in ("export", "import"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        if argv[1] == "export":
            export(argv[2], argv[3])
        else:
            import_(argv[2], argv[3])
    except (OSError, Refused, ValueError, UnicodeError) as problem:
        print(f"vars {argv[1]}: {problem}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
