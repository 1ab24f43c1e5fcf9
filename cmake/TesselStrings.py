#!/usr/bin/env python3
"""Turns a string source into a UEFI HII string package array and a header
of fixed string ids.

Source format (UTF-8):

    # A comment line.
    [en-US]
    STR_GREETING = "Hello, %s\\r\\n"
    STR_HELP     = "First line\\r\\n"
                   "second line\\r\\n"
    [fr-FR]
    STR_GREETING = "Bonjour, %s\\r\\n"
    STR_HELP     = "..."

A "[tag]" line starts the block of one language; every line "NAME = text"
in it gives that language's text of NAME, where text is one or more quoted
pieces, and a line holding only quoted pieces continues the text above it.
Escapes: \\\\ \\" \\n \\r \\t \\uXXXX. Ids are numbered from 1 in the order the
names first appear in the file, so adding a name at the end keeps the
others' ids. A name may fix its id, "STR_HELP @135 = ...", when other
programs know the number; the ids after it follow on from it, fixed ids
must grow through the file, and the gap before one is a skip block.

The output is one C++ source holding

    const UINT8 <Name>[] = { UINT32 total length, one string package per
                             language in the order asked for };

and a header with the ids as EFI_STRING_ID constants. Every name must have
a text in every language asked for, and every language asked for must have
a block; otherwise the tool reports each fault as "file:line: error: ..."
and exits with status 1, writing nothing.
"""

import argparse
import re
import struct
import sys

EFI_HII_PACKAGE_STRINGS = 0x04
SIBT_END = 0x00
SIBT_STRING_UCS2 = 0x14
SIBT_SKIP2 = 0x21
NAME_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")
ESCAPES = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t"}


class SourceError(Exception):
    pass


def parse_pieces(text, where, errors):
    """The concatenated quoted pieces of text, or None after an error."""
    out = []
    i = 0
    while i < len(text):
        if text[i] in " \t":
            i += 1
            continue
        if text[i] != '"':
            errors.append(f"{where}: error: expected a quoted text, found {text[i:]!r}")
            return None
        i += 1
        while True:
            if i >= len(text):
                errors.append(f"{where}: error: text not closed by a double quote")
                return None
            c = text[i]
            if c == '"':
                i += 1
                break
            if c == "\\":
                if i + 1 >= len(text):
                    errors.append(f"{where}: error: escape at the end of the line")
                    return None
                e = text[i + 1]
                if e in ESCAPES:
                    out.append(ESCAPES[e])
                    i += 2
                elif e == "u" and re.fullmatch(r"[0-9A-Fa-f]{4}", text[i + 2:i + 6] or ""):
                    out.append(chr(int(text[i + 2:i + 6], 16)))
                    i += 6
                else:
                    errors.append(f"{where}: error: unknown escape \\{e}")
                    return None
                continue
            out.append(c)
            i += 1
    return "".join(out)


def parse_source(path, lines):
    """(ordered names, {language: {name: (text, line)}}, {language: line}, errors)."""
    errors = []
    names = []
    fixed = {}
    blocks = {}
    block_lines = {}
    language = None
    last = None  # (language, name) a continuation line adds to
    for number, raw in enumerate(lines, 1):
        where = f"{path}:{number}"
        line = raw.rstrip("\r\n")
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        m = re.fullmatch(r"\[\s*([A-Za-z0-9-]+)\s*\]", stripped)
        if m:
            language = m.group(1)
            if language in blocks:
                errors.append(f"{where}: error: second block for language {language}")
            blocks.setdefault(language, {})
            block_lines.setdefault(language, number)
            last = None
            continue
        if stripped.startswith('"'):
            if last is None:
                errors.append(f"{where}: error: continued text without a string above it")
                continue
            more = parse_pieces(stripped, where, errors)
            if more is not None:
                text, first = blocks[last[0]][last[1]]
                blocks[last[0]][last[1]] = (text + more, first)
            continue
        if "=" not in stripped:
            errors.append(f"{where}: error: expected NAME = \"text\"")
            continue
        name, rest = stripped.split("=", 1)
        name = name.strip()
        fixed_id = None
        if "@" in name:
            name, _, number_text = name.partition("@")
            name = name.strip()
            if not number_text.strip().isdigit() or not 1 <= int(number_text) <= 0xFFFF:
                errors.append(f"{where}: error: {number_text.strip()!r} is not a string id")
                continue
            fixed_id = int(number_text)
        if language is None:
            errors.append(f"{where}: error: string {name} outside a [language] block")
            continue
        if not NAME_RE.match(name):
            errors.append(f"{where}: error: {name!r} is not a valid id name")
            continue
        text = parse_pieces(rest, where, errors)
        if text is None:
            continue
        if name in blocks[language]:
            errors.append(f"{where}: error: {name} given twice for {language}")
            continue
        if any(ord(c) > 0xFFFF or 0xD800 <= ord(c) <= 0xDFFF for c in text) or "\0" in text:
            errors.append(f"{where}: error: {name} holds a character UCS-2 cannot carry")
            continue
        blocks[language][name] = (text, number)
        if name not in names:
            names.append(name)
        if fixed_id is not None:
            if fixed.get(name, fixed_id) != fixed_id:
                errors.append(f"{where}: error: {name} is given two ids")
            fixed[name] = fixed_id
        last = (language, name)
    return names, fixed, blocks, block_lines, errors


def assign_ids(path, names, fixed):
    """The id of every name, in file order, and the errors of the fixed ones."""
    ids = []
    errors = []
    next_id = 1
    for name in names:
        wanted = fixed.get(name, next_id)
        if wanted < next_id:
            errors.append(f"{path}:1: error: {name} @{wanted} does not follow id {next_id - 1}")
        ids.append(wanted)
        next_id = max(wanted, next_id) + 1
    if next_id - 1 > 0xFFFF:
        errors.append(f"{path}:1: error: ids pass 65535")
    return ids, errors


def check(path, names, blocks, languages):
    errors = []
    for language in languages:
        if language not in blocks:
            errors.append(f"{path}:1: error: no [{language}] block for a language the deliverable carries")
            continue
        for name in names:
            if name not in blocks[language]:
                errors.append(f"{path}:1: error: {name} has no {language} text")
    return errors


def string_package(language, texts, ids):
    fixed = b"\0" * 32 + struct.pack("<H", 0) + language.encode("ascii") + b"\0"
    header_size = 12 + len(fixed)
    blocks = bytearray()
    next_id = 1
    for text, string_id in zip(texts, ids):
        if string_id > next_id:
            blocks.append(SIBT_SKIP2)
            blocks += struct.pack("<H", string_id - next_id)
        next_id = string_id + 1
        blocks.append(SIBT_STRING_UCS2)
        blocks += text.encode("utf-16-le") + b"\0\0"
    blocks.append(SIBT_END)
    length = header_size + len(blocks)
    if length >= 1 << 24:
        raise SourceError(f"the {language} package exceeds the 16 MiB a package can hold")
    return struct.pack("<III", length | (EFI_HII_PACKAGE_STRINGS << 24), header_size, header_size) + fixed + bytes(blocks)


def render_source(array, header_name, data):
    rows = []
    for start in range(0, len(data), 16):
        rows.append("  " + ", ".join(f"0x{b:02X}" for b in data[start:start + 16]) + ",")
    return (
        "// Generated from a string source; edit that file, not this one.\n"
        f'#include "{header_name}"\n\n'
        f"const UINT8 {array}[] = {{\n" + "\n".join(rows) + "\n};\n"
    )


def render_header(array, names, ids, languages, size):
    lines = [
        "// Generated from a string source; edit that file, not this one.",
        "#pragma once",
        "",
        "#include <Uefi.h>",
        "",
        f"// HII package array (UINT32 total length, then the string packages of",
        f"// {', '.join(languages)}), {size} bytes.",
        f"extern const UINT8 {array}[];",
        "",
    ]
    for name, number in zip(names, ids):
        lines.append(f"inline constexpr UINT16 {name} = 0x{number:04X};")
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--source", required=True)
    p.add_argument("--name", required=True, help="name of the generated array")
    p.add_argument("--languages", required=True, nargs="+")
    p.add_argument("--out-source", required=True)
    p.add_argument("--out-header", required=True)
    args = p.parse_args(argv)
    try:
        with open(args.source, encoding="utf-8") as f:
            lines = f.readlines()
    except (OSError, UnicodeDecodeError) as e:
        print(f"{args.source}: error: cannot read: {e}", file=sys.stderr)
        return 1
    names, fixed, blocks, _, errors = parse_source(args.source, lines)
    errors += check(args.source, names, blocks, args.languages)
    ids, id_errors = assign_ids(args.source, names, fixed)
    errors += id_errors
    if not names and not errors:
        errors.append(f"{args.source}:1: error: no strings")
    if errors:
        for e in errors:
            print(e, file=sys.stderr)
        return 1
    try:
        packages = b"".join(string_package(l, [blocks[l][n][0] for n in names], ids) for l in args.languages)
    except SourceError as e:
        print(f"{args.source}:1: error: {e}", file=sys.stderr)
        return 1
    data = struct.pack("<I", len(packages) + 4) + packages
    header_name = args.out_header.replace("\\", "/").rsplit("/", 1)[-1]
    write_if_changed(args.out_header, render_header(args.name, names, ids, args.languages, len(data)))
    write_if_changed(args.out_source, render_source(args.name, header_name, data))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
