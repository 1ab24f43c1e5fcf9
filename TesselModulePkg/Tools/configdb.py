#!/usr/bin/env python3
"""Generates the configuration database images of both phases from one token
registry, and the header that gives every token its number.

  configdb.py REGISTRY --image early|driver OUT    write one image
  configdb.py REGISTRY --header OUT               write the token numbers
  configdb.py REGISTRY --table                    print the token table
  --without-names                                 (with any) leave the name table out

The registry (JSON):

  {"spaces": {"gSpace": "GUID", ...},      token spaces by C name
   "skus": [0, 1, ...],                    SKU ids (0 is the default)
   "names": true,                          carry a name table
   "early": [TOKEN, ...], "driver": [TOKEN, ...]}

  TOKEN: {"name": "PcdX", "space": "gSpace", "type": T, "default": VALUE,
          optional "number": N    the system-wide number it must get,
                   "ex": N        an ex token (GUID and number) of its space,
                   "max": BYTES   pointer tokens: the maximum size,
                   "storage": "plain" | "string" | "vpd" | "hii",
                   "vpd_offset": N,
                   "variable": NAME, "guid": GUID, "value_offset": N,
                   "attributes": N, "lock": true      (HII tokens),
                   "skus": {"ID": VALUE}}             other values per SKU
  T: UINT8, UINT16, UINT32, UINT64, BOOLEAN or VOID*.
  VALUE: a number or true/false; for VOID*: {"hex": "..."}, {"ascii": "..."}
  or {"text16": "..."} (UCS-2 with its NUL).

Within a database the plain tokens come first and the ex tokens last, each
in registry order; the early database's tokens are numbered from 1, the
driver database's after them. Every failure is one line on stderr and exit
status 1; nothing is written then.
"""

import argparse
import json
import os
import struct
import sys
import uuid

SIGNATURE = "3C7D193C-682C-4C14-A68F-552DEA4F437E"
HEADER_SIZE = 80
SIZES = {"UINT8": 1, "UINT16": 2, "UINT32": 4, "UINT64": 8, "BOOLEAN": 1, "VOID*": 0}
STORAGE = {"plain": 0, "string": 0x10000000, "vpd": 0x40000000, "hii": 0x80000000}
HII_STRING = 0x90000000
BOOLEAN_BIT = 0x00100000
# A delta carries a 24-bit offset; a token offset must leave bit 29 clear.
MAX_DATABASE = 1 << 24


class RegistryError(Exception):
    pass


def guid_bytes(text):
    try:
        return uuid.UUID(text).bytes_le
    except (ValueError, AttributeError, TypeError):
        raise RegistryError(f"'{text}' is not a GUID")


def align(value, to):
    return (value + to - 1) // to * to


def number(value, what):
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, int):
        return value
    if isinstance(value, str):
        try:
            return int(value, 0)
        except ValueError:
            pass
    raise RegistryError(f"{what}: '{value}' is not a number")


def unsigned(value, bits, what):
    n = number(value, what)
    if not 0 <= n < (1 << bits):
        raise RegistryError(f"{what}: {value} does not fit {bits} bits")
    return n


class Token:
    def __init__(self, desc, spaces):
        if not isinstance(desc, dict):
            raise RegistryError("a token is not an object")
        self.name = desc.get("name")
        if not isinstance(self.name, str) or not self.name.isidentifier():
            raise RegistryError(f"a token has no usable name: {desc}")
        where = f"token {self.name}"
        self.space = desc.get("space")
        if self.space not in spaces:
            raise RegistryError(f"{where}: unknown token space '{self.space}'")
        self.type = desc.get("type")
        if self.type not in SIZES:
            raise RegistryError(f"{where}: unknown type '{self.type}'")
        self.storage = desc.get("storage", "plain")
        if self.storage not in STORAGE:
            raise RegistryError(f"{where}: unknown storage '{self.storage}'")
        self.ex = unsigned(desc["ex"], 32, where) if "ex" in desc else None
        self.number = number(desc["number"], where) if "number" in desc else None
        self.pointer = self.type == "VOID*"
        if self.pointer:
            self.max = number(desc.get("max", -1), where)
            if not 0 < self.max <= 0xFFFF:
                raise RegistryError(f"{where}: a pointer token needs a max of 1 to 65535 bytes")
        else:
            self.max = SIZES[self.type]
            if self.storage == "string":
                raise RegistryError(f"{where}: only pointer tokens can be strings")
        self.default = self.value(desc.get("default", 0 if not self.pointer else {"hex": ""}), where)
        self.skus = {}
        for sku, value in desc.get("skus", {}).items():
            self.skus[unsigned(sku, 64, where)] = self.value(value, where)
        self.vpd_offset = unsigned(desc.get("vpd_offset", 0), 32, where)
        if self.storage == "hii":
            self.variable = desc.get("variable")
            if not isinstance(self.variable, str) or not self.variable:
                raise RegistryError(f"{where}: an HII token needs a variable name")
            self.variable_guid = guid_bytes(desc.get("guid"))
            self.value_offset = number(desc.get("value_offset", 0), where)
            if not 0 <= self.value_offset <= 0xFFFF:
                raise RegistryError(f"{where}: value_offset out of range")
            self.attributes = unsigned(desc.get("attributes", 0), 32, where)
            self.lock = bool(desc.get("lock", False))
            if self.skus:
                raise RegistryError(f"{where}: HII tokens take their SKU values from the variable")
        if self.storage == "vpd" and self.skus:
            raise RegistryError(f"{where}: VPD tokens have no SKU values")

    def value(self, value, where):
        if self.pointer:
            if not isinstance(value, dict) or len(value) != 1:
                raise RegistryError(f"{where}: a pointer value is {{\"hex\"|\"ascii\"|\"text16\": ...}}")
            kind, text = next(iter(value.items()))
            if kind == "hex":
                data = bytes.fromhex(text)
            elif kind == "ascii":
                data = text.encode("ascii") + b"\0"
            elif kind == "text16":
                data = text.encode("utf-16-le") + b"\0\0"
            else:
                raise RegistryError(f"{where}: unknown pointer value kind '{kind}'")
            if len(data) > self.max:
                raise RegistryError(f"{where}: the value is longer than max ({len(data)} > {self.max})")
            return data
        if self.type == "BOOLEAN" and not isinstance(value, bool):
            raise RegistryError(f"{where}: a BOOLEAN value is true or false")
        n = number(value, where)
        size = SIZES[self.type]
        if not 0 <= n < (1 << (8 * size)):
            raise RegistryError(f"{where}: {value} does not fit {self.type}")
        return n.to_bytes(size, "little")

    def stored(self, value):
        """The bytes of a value in the datum's room (pointer rooms are max long)."""
        return value.ljust(self.max, b"\0")

    def zero(self):
        return (self.storage == "plain" and not self.pointer and not any(self.default)
                and not self.skus)


class Image:
    """One database image, laid out from its ordered tokens."""

    def __init__(self, tokens, first, spaces, skus, names):
        self.tokens = tokens
        self.first = first
        self.spaces = spaces
        self.skus = skus
        self.names = names
        self.data = bytearray(HEADER_SIZE)
        self.strings = bytearray()
        self.string_at = {}
        self.guids = []

    def guid_index(self, raw):
        if raw not in self.guids:
            self.guids.append(raw)
        return self.guids.index(raw)

    def string(self, raw):
        """Offset in the string table of a (shared) name."""
        if raw not in self.string_at:
            self.string_at[raw] = len(self.strings)
            self.strings += raw
            self.strings += b"\0" * (align(len(self.strings), 2) - len(self.strings))
        return self.string_at[raw]

    def room(self, raw, alignment):
        """Places raw bytes in the data area; returns their offset."""
        self.data += b"\0" * (align(len(self.data), alignment) - len(self.data))
        at = len(self.data)
        self.data += raw
        return at

    def build(self):
        # Ex tokens need their space's GUID in the table before any other.
        for t in self.tokens:
            if t.ex is not None:
                self.guid_index(guid_bytes(self.spaces[t.space]))
        plan = []      # per token: (kind, ...) resolved once the tables lie
        zero = []
        for t in self.tokens:
            if t.storage == "plain" and t.zero():
                zero.append(t)
                plan.append(None)
            elif t.storage == "plain":
                t.at = self.room(t.stored(t.default), max(1, min(8, t.max if not t.pointer else 8)))
                plan.append(t.at)
            elif t.storage == "vpd":
                t.at = self.room(struct.pack("<I", t.vpd_offset), 4)
                plan.append(t.at)
            elif t.storage == "string":
                t.string = len(self.strings)
                self.strings += t.stored(t.default)
                self.strings += b"\0" * (align(len(self.strings), 2) - len(self.strings))
                t.at = self.room(struct.pack("<I", t.string), 4)
                plan.append(t.at)
            else:
                name = self.string(t.variable.encode("utf-16-le") + b"\0\0")
                if t.pointer:
                    t.string = len(self.strings)
                    self.strings += t.stored(t.default)
                    self.strings += b"\0" * (align(len(self.strings), 2) - len(self.strings))
                    default = self.room(struct.pack("<I", t.string), 4)
                else:
                    default = self.room(t.stored(t.default), 8)
                t.default_at = default
                record = struct.pack("<IIHHIB", name, default, self.guid_index(t.variable_guid),
                                     t.value_offset, t.attributes, 1 if t.lock else 0)
                t.at = self.room(record + b"\0" * 3, 4)
                plan.append(t.at)
        if self.names:
            for t in self.tokens:
                t.names = (self.string(t.space.encode("ascii") + b"\0"),
                           self.string(t.name.encode("ascii") + b"\0"))

        tokens_at = align(len(self.data), 4)
        exmap_at = tokens_at + 4 * len(self.tokens)
        ex = [t for t in self.tokens if t.ex is not None]
        guids_at = align(exmap_at + 8 * len(ex), 8)
        strings_at = guids_at + 16 * len(self.guids)
        pointers = [t for t in self.tokens if t.pointer]
        sizes_at = align(strings_at + len(self.strings), 4)
        skus_at = align(sizes_at + 4 * len(pointers), 8)
        names_at = skus_at + 8 + 8 * len(self.skus)
        length = names_at + (8 * len(self.tokens) if self.names else 0)
        if not self.names:
            names_at = 0
        # Zero-valued plain datums live in the zero fill behind the tables.
        fill_at = align(length, 8)
        fill = fill_at
        for t in zero:
            fill = align(fill, t.max)
            t.at = fill
            fill += t.max
        zero_fill = fill - length if zero else 0
        if length + zero_fill > MAX_DATABASE:
            raise RegistryError("the database is larger than 16 MB")

        table = b""
        for index, t in enumerate(self.tokens):
            word = t.at | (SIZES[t.type] << 24)
            if t.type == "BOOLEAN":
                word |= BOOLEAN_BIT
            storage = STORAGE[t.storage]
            if t.storage == "hii" and t.pointer:
                storage = HII_STRING
            table += struct.pack("<I", word | storage)
        body = bytearray(self.data)
        body += b"\0" * (tokens_at - len(body)) + table
        for t in ex:
            number = self.first + self.tokens.index(t) + 1
            body += struct.pack("<IHH", t.ex, number, self.guid_index(guid_bytes(self.spaces[t.space])))
        body += b"\0" * (guids_at - len(body)) + b"".join(self.guids)
        body += self.strings
        body += b"\0" * (sizes_at - len(body))
        for t in pointers:
            body += struct.pack("<HH", t.max, t.max if t.storage == "vpd" else len(t.default))
        body += b"\0" * (skus_at - len(body))
        body += struct.pack("<Q", len(self.skus)) + b"".join(struct.pack("<Q", s) for s in self.skus)
        if self.names:
            for t in self.tokens:
                body += struct.pack("<II", *t.names)
        assert len(body) == length

        records = b""
        live = bytearray(body) + bytearray(zero_fill)
        for sku in self.skus:
            if sku == 0:
                continue
            deltas = b""
            for t in self.tokens:
                if sku not in t.skus:
                    continue
                place = strings_at + t.string if t.storage == "string" else t.at
                new = t.stored(t.skus[sku])
                for i, byte in enumerate(new):
                    if live[place + i] != byte:
                        deltas += struct.pack("<I", (place + i) | (byte << 24))
                if t.pointer:
                    pair = sizes_at + 4 * pointers.index(t) + 2
                    for i, byte in enumerate(struct.pack("<H", len(t.skus[sku]))):
                        if live[pair + i] != byte:
                            deltas += struct.pack("<I", (pair + i) | (byte << 24))
            if deltas:
                records += b"\0" * (align(length + len(records), 8) - length - len(records))
                records += struct.pack("<QQI", sku, 0, 20 + len(deltas)) + deltas
        image = bytearray(body)
        if records:
            image += records
        header = guid_bytes(SIGNATURE) + struct.pack(
            "<IIQIIIIIIIIIHHH6x", 7, length, 0, len(image), zero_fill, tokens_at, exmap_at,
            guids_at, strings_at, sizes_at, skus_at, names_at, len(self.tokens), len(ex),
            len(self.guids))
        image[0:HEADER_SIZE] = header
        return bytes(image)


class Registry:
    def __init__(self, path):
        try:
            with open(path, encoding="utf-8") as f:
                desc = json.load(f)
        except (OSError, ValueError) as e:
            raise RegistryError(f"cannot read the registry: {e}")
        if not isinstance(desc, dict):
            raise RegistryError("the registry is not an object")
        self.spaces = desc.get("spaces", {})
        for name, guid in self.spaces.items():
            guid_bytes(guid)
        self.skus = [unsigned(s, 64, "skus") for s in desc.get("skus", [0])]
        if 0 not in self.skus or len(set(self.skus)) != len(self.skus):
            raise RegistryError("the SKU list must hold 0 and no id twice")
        self.names = bool(desc.get("names", True))
        self.databases = {}
        seen = set()
        first = 0
        for db in ("early", "driver"):
            tokens = [Token(t, self.spaces) for t in desc.get(db, [])]
            ordered = [t for t in tokens if t.ex is None] + [t for t in tokens if t.ex is not None]
            for i, t in enumerate(ordered):
                if t.name in seen:
                    raise RegistryError(f"token {t.name} is defined twice")
                seen.add(t.name)
                t.system = first + i + 1
                if t.number is not None and t.number != t.system:
                    raise RegistryError(f"token {t.name} must be number {t.number} but is {t.system}")
                for sku in t.skus:
                    if sku not in self.skus:
                        raise RegistryError(f"token {t.name}: SKU {sku} is not in the SKU list")
            pairs = [(t.space, t.ex) for t in ordered if t.ex is not None]
            if len(set(pairs)) != len(pairs):
                raise RegistryError(f"an ex token number is used twice in one space of the {db} database")
            if len(ordered) > 0xFFFF or first + len(ordered) > 0xFFFF:
                raise RegistryError("too many tokens")
            self.databases[db] = (ordered, first)
            first += len(ordered)

    def image(self, db):
        tokens, first = self.databases[db]
        return Image(tokens, first, self.spaces, self.skus, self.names).build()

    def header(self):
        early = len(self.databases["early"][0])
        driver = len(self.databases["driver"][0])
        lines = ["// Generated from the token registry: do not edit.", "#pragma once", "",
                 f"#define CONFIG_DB_EARLY_TOKEN_COUNT {early}U",
                 f"#define CONFIG_DB_DRIVER_TOKEN_COUNT {driver}U", ""]
        for db in ("early", "driver"):
            for t in self.databases[db][0]:
                if t.ex is None:
                    lines.append(f"#define PCD_TOKEN_{t.name} {t.system}U")
                else:
                    lines.append(f"#define PCD_EX_{t.name} 0x{t.ex:X}U")
        return "\n".join(lines) + "\n"

    def table(self):
        rows = []
        for db in ("early", "driver"):
            for t in self.databases[db][0]:
                kind = f"ex 0x{t.ex:X}" if t.ex is not None else "plain"
                rows.append(f"{t.system:3} {db:6} {kind:11} {t.type:7} {t.storage:6} {t.name}")
        return "\n".join(rows) + "\n"


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("registry")
    ap.add_argument("--image", nargs=2, metavar=("DATABASE", "OUT"))
    ap.add_argument("--header", metavar="OUT")
    ap.add_argument("--table", action="store_true")
    ap.add_argument("--without-names", action="store_true")
    args = ap.parse_args()
    try:
        registry = Registry(args.registry)
        if args.without_names:
            registry.names = False
        if args.image:
            if args.image[0] not in registry.databases:
                raise RegistryError(f"no database '{args.image[0]}' (early or driver)")
            write(args.image[1], registry.image(args.image[0]))
        if args.header:
            write(args.header, registry.header().encode())
        if args.table:
            sys.stdout.write(registry.table())
    except RegistryError as e:
        print(f"configdb: {args.registry}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
