#!/usr/bin/env python3
"""Tests of the firmware-volume builder: exact bytes for small cases, a small
walker of our own over what it builds, and the independent checks (pefile,
UEFIExtract) where they are installed."""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import fvtool  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
# The images of the PE builds, wherever ./tessel puts them.
BUILD = os.path.abspath(os.environ.get("TESSEL_BUILD_DIR") or os.path.join(ROOT, "build"))
HELLO = {arch: os.path.join(BUILD, arch, "images", "HelloApp.efi")
         for arch in ("x64", "ia32")}
# An early-phase image: linked with the 64-byte alignment of images that
# run in place, where HelloApp has 4 KB.
PEIM = {arch: os.path.join(BUILD, arch, "images", "VmShadowEarly.efi")
        for arch in ("x64", "ia32")}

G = ["%08X-0000-4000-8000-%012X" % (i, i) for i in range(16)]
PAD_NAME = "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"


def guid_str(b):
    return str(uuid.UUID(bytes_le=bytes(b))).upper()


def walk(volume, at=0):
    """Walks the files of the volume at offset `at`, checking every header
    and file checksum and state on the way; returns the files as dicts with
    their offset, and the volume's length."""
    fv = volume
    (length,) = struct.unpack_from("<Q", fv, at + 32)
    assert fv[at + 40:at + 44] == b"_FVH", "no volume signature"
    attrs, hlen, _, ext = struct.unpack_from("<IHHH", fv, at + 44)
    header = fv[at:at + hlen]
    assert sum(struct.unpack(f"<{hlen // 2}H", header)) & 0xFFFF == 0
    erase = 0xFF if attrs & 0x800 else 0
    ffs3 = guid_str(fv[at + 16:at + 32]) == fvtool.FFS3_GUID
    off = hlen
    files = []
    while off + 24 <= length:
        h = fv[at + off:at + off + 24]
        if all(x == erase for x in h):
            break
        large = h[19] & 1
        assert not large or ffs3, "large file in an FFS2 volume"
        hsize = 32 if large else 24
        size = struct.unpack_from("<Q", fv, at + off + 24)[0] if large else \
            int.from_bytes(h[20:23], "little")
        hdr = bytearray(fv[at + off:at + off + hsize])
        state = hdr[23] ^ erase
        assert state == 0x07, f"state {state:#x}"
        hdr[17] = hdr[23] = 0
        assert sum(hdr) & 0xFF == 0, "header checksum"
        data = fv[at + off + hsize:at + off + size]
        if h[19] & 0x40:
            assert (h[17] + sum(data)) & 0xFF == 0, "file checksum"
        else:
            assert h[17] == 0xAA
        files.append({"name": guid_str(h[:16]), "type": h[18], "attrs": h[19],
                      "offset": off, "data_offset": off + hsize, "data": data})
        off = (off + size + 7) & ~7
    return files, length, attrs


def sections(data):
    return [s[1:] for s in sections_at(data)]


def sections_at(data):
    """The sections in data as (start, type, data offset, data)."""
    out, off = [], 0
    while off + 4 <= len(data):
        size = int.from_bytes(data[off:off + 3], "little")
        hsize = 4
        if size == 0xFFFFFF:
            size, hsize = struct.unpack_from("<I", data, off + 4)[0], 8
        assert size >= hsize and off + size <= len(data), "section size"
        out.append((off, data[off + 3], off + hsize, data[off + hsize:off + size]))
        off = (off + size + 3) & ~3
    return out


def build(desc):
    return fvtool.build(desc)


class ExactBytes(unittest.TestCase):
    def test_smallest_volume_and_file(self):
        fv = build({"files": [{"name": "00112233-4455-6677-8899-AABBCCDDEEFF",
                               "type": "raw", "hex": "AB"}]})
        self.assertEqual(fv[:0x48].hex(),
                         "00" * 16 + "78e58c8c3d8a1c4f9935896185c32dd3"
                         "0010000000000000" "5f465648" "060e0300" "4800" "c8c7"
                         "0000" "00" "02" "0100000000100000" "0000000000000000")
        # Name, header sum 0xAE, file sum of the one data byte, raw, checksum
        # attribute, size 25, state 0x07 stored inverted.
        self.assertEqual(fv[0x48:0x48 + 25].hex(),
                         "33221100554477668899aabbccddeeff"
                         "ae55" "01" "40" "190000" "f8" "ab")
        self.assertEqual(set(fv[0x48 + 25:]), {0xFF})

    def test_formats_polarity_and_checksum_choice(self):
        for fmt, polarity in (("ffs2", 1), ("ffs3", 1), ("ffs2", 0), ("ffs3", 0)):
            with self.subTest(fmt=fmt, polarity=polarity):
                fv = build({"format": fmt, "erase_polarity": polarity,
                            "block_size": 512, "size": 2048,
                            "files": [{"name": G[1], "type": "peim",
                                       "checksum": False, "hex": "0102"}]})
                self.assertEqual(len(fv), 2048)
                self.assertEqual(struct.unpack_from("<IIII", fv, 56), (4, 512, 0, 0))
                self.assertEqual(guid_str(fv[16:32]),
                                 fvtool.FFS3_GUID if fmt == "ffs3" else fvtool.FFS2_GUID)
                files, _, attrs = walk(fv)
                self.assertEqual(bool(attrs & 0x800), bool(polarity))
                self.assertEqual([(f["name"], f["type"]) for f in files], [(G[1], 6)])
                self.assertEqual(fv[-1], 0xFF if polarity else 0)

    def test_named_volume_carries_extended_header(self):
        fv = build({"name": G[9], "files": [{"name": G[1], "hex": "00"}]})
        (ext,) = struct.unpack_from("<H", fv, 52)
        self.assertEqual(guid_str(fv[ext:ext + 16]), G[9])
        self.assertEqual(struct.unpack_from("<I", fv, ext + 16)[0], 20)
        files, _, _ = walk(fv)
        # The header lies in a pad file; the first real file follows it at
        # the 8-byte boundary behind the extended header.
        self.assertEqual([f["type"] for f in files], [0xF0, 0x02])
        self.assertEqual(files[1]["offset"], (ext + 20 + 7) & ~7)

    def test_large_file_in_ffs3(self):
        big = 0x1000000
        fv = build({"format": "ffs3", "block_size": 0x10000,
                    "files": [{"name": G[1], "type": "raw", "size": big}]})
        (f,) = walk(fv)[0]
        self.assertEqual(f["attrs"] & 1, 1)
        self.assertEqual(len(f["data"]), big)
        with self.assertRaisesRegex(fvtool.FvError, "FFS3"):
            build({"files": [{"name": G[1], "type": "raw", "size": big}]})

    def test_large_section_in_ffs3(self):
        big = 0x1000000
        desc = {"format": "ffs3", "block_size": 0x10000, "files": [
            {"name": G[1], "sections": [{"type": "raw", "size": big, "fill": 7}]}]}
        (f,) = walk(build(desc))[0]
        ((stype, off, body),) = sections(f["data"])
        self.assertEqual((stype, off, len(body)), (0x19, 8, big))
        self.assertEqual(f["data"][:8], b"\xff\xff\xff\x19" +
                         struct.pack("<I", big + 8))
        desc["format"] = "ffs2"
        with self.assertRaisesRegex(fvtool.FvError, "FFS3"):
            build(desc)


class AlignmentAndPads(unittest.TestCase):
    def test_file_alignment_table(self):
        # (requested, data alignment achieved, attribute bits 3-5, bit 1)
        cases = [(16, 16, 1, 0), (64, 128, 2, 0), (512, 512, 3, 0),
                 (4096, 4096, 5, 0), (65536, 65536, 7, 0), (0x20000, 0x20000, 0, 1),
                 (0x100000, 0x100000, 3, 1)]
        for want, got, code, second in cases:
            with self.subTest(align=want):
                fv = build({"block_size": 0x1000, "files": [
                    {"name": G[1], "hex": "11"},
                    {"name": G[2], "type": "peim", "align": want,
                     "sections": [{"type": "raw", "hex": "22"}]}]})
                files, _, attrs = walk(fv)
                self.assertGreaterEqual(1 << (attrs >> 16 & 0x1F), got)
                names = [f["name"] for f in files if f["type"] != 0xF0]
                self.assertEqual(names, [G[1], G[2]])
                f = files[-1]
                self.assertEqual(f["data_offset"] % got, 0)
                self.assertEqual(f["attrs"] >> 3 & 7, code)
                self.assertEqual(f["attrs"] >> 1 & 1, second)
                pads = [p for p in files if p["type"] == 0xF0]
                self.assertLessEqual(len(pads), 1)

    def test_section_alignment_and_nested_volume(self):
        # The inner volume's alignment is asked for, or follows from a file
        # in it; either way the volume section lands on that boundary.
        inners = [{"format": "ffs3", "alignment": 12, "block_size": 0x1000,
                   "files": [{"name": G[5], "type": "raw", "hex": "5A"}]},
                  {"format": "ffs3", "files": [
                      {"name": G[5], "type": "raw", "align": 4096, "hex": "5A"}]}]
        for inner in inners:
            with self.subTest(inner=inner):
                self.check_nested(inner)

    def check_nested(self, inner):
        fv = build({"base": 0x820000, "files": [
            {"name": G[1], "type": "freeform",
             "sections": [{"type": "raw", "hex": "01"},
                          {"type": "raw", "hex": "02", "align": 64}]},
            {"name": G[2], "type": "firmware_volume_image",
             "sections": [{"type": "ui", "text": "Inner"},
                          {"type": "fv", "volume": inner}]}]})
        files, _, attrs = walk(fv)
        self.assertGreaterEqual(attrs >> 16 & 0x1F, 12)
        secs = sections(files[0]["data"])
        aligned = [s for s in secs if s[2] == b"\x02"]
        self.assertEqual((files[0]["data_offset"] + aligned[0][1]) % 64, 0)
        secs = sections(files[1]["data"])
        self.assertEqual(secs[0][0], 0x15)
        self.assertEqual(secs[0][2], "Inner\0".encode("utf-16-le"))
        (vol,) = [s for s in secs if s[0] == 0x17]
        at = files[1]["data_offset"] + vol[1]
        self.assertEqual(at % 0x1000, 0)
        inner_files, length, inner_attrs = walk(fv, at)
        self.assertEqual(inner_attrs >> 16 & 0x1F, 12)
        self.assertEqual(length, len(vol[2]))
        self.assertEqual([(f["name"], f["data"]) for f in inner_files
                          if f["type"] != 0xF0], [(G[5], b"\x5A")])

    def test_apriori_file_comes_first(self):
        fv = build({"apriori": [G[3], G[2]], "files": [
            {"name": G[2], "type": "peim", "sections": []},
            {"name": G[3], "type": "peim", "sections": []}]})
        files, _, _ = walk(fv)
        self.assertEqual(files[0]["name"], fvtool.PEI_APRIORI_GUID)
        ((stype, _, body),) = sections(files[0]["data"])
        self.assertEqual(stype, 0x19)
        self.assertEqual(body, uuid.UUID(G[3]).bytes_le + uuid.UUID(G[2]).bytes_le)
        fv = build({"apriori": {"kind": "dxe", "files": [G[2]]}, "files": []})
        self.assertEqual(walk(fv)[0][0]["name"], fvtool.DXE_APRIORI_GUID)

    def test_section_kinds(self):
        fv = build({"files": [{"name": G[1], "type": "driver", "sections": [
            {"type": "version", "build": 0x1234, "text": "1.2"},
            {"type": "te", "hex": "565a"},
            {"type": "guid", "guid": G[7], "auth_status_valid": True,
             "sections": [{"type": "raw", "hex": "aa"}]},
            {"type": "compression", "sections": [{"type": "raw", "hex": "bb"}]},
            {"type": "dxe_depex", "expr": "SOR"}]}]})
        secs = sections(walk(fv)[0][0]["data"])
        self.assertEqual([s[0] for s in secs], [0x14, 0x12, 0x02, 0x01, 0x13])
        self.assertEqual(secs[0][2], b"\x34\x12" + "1.2\0".encode("utf-16-le"))
        g = secs[2][2]
        self.assertEqual(guid_str(g[:16]), G[7])
        self.assertEqual(struct.unpack_from("<HH", g, 16), (24, 2))
        self.assertEqual(sections(g[20:]), [(0x19, 4, b"\xaa")])
        c = secs[3][2]
        self.assertEqual(struct.unpack_from("<IB", c), (5, 0))
        self.assertEqual(sections(c[5:]), [(0x19, 4, b"\xbb")])
        self.assertEqual(secs[4][2], b"\x09\x06\x08")

    def test_stored_size_overrides_the_header_only(self):
        fv = build({"files": [{"name": G[1], "type": "peim", "checksum": False, "sections": [
            {"type": "pei_depex", "expr": "TRUE", "stored_size": 0},
            {"type": "raw", "hex": "cc"}]}]})
        data = walk(fv)[0][0]["data"]
        # The depex keeps its bytes and its place; only its size field lies.
        self.assertEqual(data.hex(), "0000001b" "0608" "0000" "05000019" "cc")
        with self.assertRaises(fvtool.FvError):
            build({"files": [{"name": G[1], "sections": [
                {"type": "raw", "hex": "cc", "stored_size": 0x1000000}]}]})


class Depex(unittest.TestCase):
    A, B, C = G[1], G[2], G[3]

    def test_opcodes(self):
        a, b, c = (uuid.UUID(x).bytes_le for x in (self.A, self.B, self.C))
        P = lambda g: b"\x02" + g  # noqa: E731
        cases = [
            (f"PUSH {self.A} AND TRUE", "pei", P(a) + b"\x06\x03\x08"),
            ("TRUE", "pei", b"\x06\x08"),
            ("FALSE END", "pei", b"\x07\x08"),
            (f"{self.A} OR {self.B} AND {self.C}", "pei",
             P(a) + P(b) + P(c) + b"\x03\x04\x08"),
            (f"({self.A} OR {self.B}) AND NOT {self.C}", "pei",
             P(a) + P(b) + b"\x04" + P(c) + b"\x05\x03\x08"),
            (f"NOT NOT {self.A}", "pei", P(a) + b"\x05\x05\x08"),
            (f"BEFORE {self.A}", "dxe", b"\x00" + a + b"\x08"),
            (f"AFTER {self.B}", "dxe", b"\x01" + b + b"\x08"),
            (f"SOR {self.A} AND TRUE", "dxe", b"\x09" + P(a) + b"\x06\x03\x08"),
        ]
        for text, kind, want in cases:
            with self.subTest(text=text):
                self.assertEqual(fvtool.compile_depex(text, kind), want)

    def test_errors(self):
        cases = [("", "pei"), ("AND", "pei"), (f"{self.A} AND", "pei"),
                 (f"({self.A}", "pei"), (f"{self.A} {self.B}", "pei"),
                 ("PUSH", "pei"), ("PUSH nonsense", "pei"), ("TRUE ) ", "pei"),
                 (f"BEFORE {self.A}", "pei"), (f"SOR {self.A}", "pei"),
                 (f"BEFORE {self.A} AND TRUE", "dxe"), (f"TRUE AND SOR", "dxe"),
                 ("END TRUE", "pei")]
        for text, kind in cases:
            with self.subTest(text=text):
                with self.assertRaises(fvtool.FvError):
                    fvtool.compile_depex(text, kind)


class BadInput(unittest.TestCase):
    def test_descriptions_that_fail_cleanly(self):
        cases = [
            {"files": [{"name": "not-a-guid"}]},
            {"files": [{"name": G[1], "type": "nonsense"}]},
            {"files": [{"name": G[1], "sections": [{"type": "what"}]}]},
            {"files": [{"name": G[1], "sections": [{"hex": "00"}]}]},
            {"files": [{"name": G[1], "align": 3}]},
            {"files": [{"name": G[1], "size": 0x2000}], "size": 0x1000},
            {"size": 0x1800},
            {"format": "ffs9"},
            {"erase_polarity": 2},
            {"files": "x"},
            {"base": 0x820000,
             "files": [{"name": G[1], "sections": [{"type": "pe32", "hex": "4d5a00"}]}]},
            {"files": [{"name": G[1], "sections": [{"type": "pe32", "file": "/nonexistent"}]}]},
            {"flash": {"size": 0x2000, "volumes": [{"offset": 0x1000, "volume": {"size": 0x2000}}]}},
            {"flash": {"size": 0x4000, "volumes": [{"offset": 0, "volume": {"size": 0x2000}},
                                                   {"offset": 0x1000, "volume": {}}]}},
            {"base": 0x820004, "files": []},
            ["not", "an", "object"],
        ]
        for desc in cases:
            with self.subTest(desc=desc):
                with self.assertRaises(fvtool.FvError):
                    fvtool.build(desc)

    def test_command_line(self):
        with tempfile.TemporaryDirectory() as d:
            src, out = os.path.join(d, "fv.json"), os.path.join(d, "fv.bin")
            with open(os.path.join(d, "data.bin"), "wb") as f:
                f.write(b"\x42" * 3)
            with open(src, "w") as f:
                json.dump({"files": [{"name": G[1], "sections": [
                    {"type": "raw", "file": "data.bin"}]}]}, f)
            tool = os.path.join(os.path.dirname(HERE), "fvtool.py")
            r = subprocess.run([sys.executable, tool, src, out],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, "rb") as f:
                self.assertEqual(sections(walk(f.read())[0][0]["data"]),
                                 [(0x19, 4, b"\x42" * 3)])
            with open(src, "w") as f:
                f.write("{broken")
            r = subprocess.run([sys.executable, tool, src, out],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertIn("fvtool:", r.stderr)
            self.assertNotIn("Traceback", r.stderr)


def image_base(pe_bytes):
    pe = struct.unpack_from("<I", pe_bytes, 0x3C)[0]
    magic = struct.unpack_from("<H", pe_bytes, pe + 24)[0]
    if magic == 0x20B:
        return struct.unpack_from("<Q", pe_bytes, pe + 48)[0]
    return struct.unpack_from("<I", pe_bytes, pe + 52)[0]


class Rebase(unittest.TestCase):
    def check(self, arch):
        path = HELLO[arch]
        if not os.path.exists(path):
            self.skipTest(f"{path} is not built")
        with open(path, "rb") as f:
            image = f.read()
        fv = build({"flash": {"size": 0x40000, "base": 0x800000, "volumes": [
            {"offset": 0x20000, "volume": {"files": [
                {"name": G[1], "type": "peim", "align": 4096,
                 "sections": [{"type": "pe32", "file": path}]}]}}]}})
        files = [f for f in walk(fv, 0x20000)[0] if f["type"] != 0xF0]
        ((stype, off, placed),) = sections(files[0]["data"])
        self.assertEqual(stype, 0x10)
        where = 0x800000 + 0x20000 + files[0]["data_offset"] + off
        self.assertEqual(image_base(placed), where)
        self.assertNotEqual(placed, image)
        # Moving it back undoes every relocation.
        self.assertEqual(fvtool.rebase_pe(placed, image_base(image)), image)
        try:
            import pefile
        except ImportError:
            self.skipTest("pefile is not installed; compared only with itself")
        pe = pefile.PE(data=image)
        pe.relocate_image(where)
        self.assertEqual(placed, pe.write())

    def test_pe32_plus(self):
        self.check("x64")

    def test_pe32(self):
        self.check("ia32")

    def test_unplaced_volume_keeps_image_base(self):
        path = HELLO["x64"]
        if not os.path.exists(path):
            self.skipTest(f"{path} is not built")
        with open(path, "rb") as f:
            image = f.read()
        fv = build({"files": [{"name": G[1], "sections": [
            {"type": "pe32", "file": path}]}]})
        self.assertEqual(sections(walk(fv)[0][0]["data"])[0][2], image)

    def test_truncated_images(self):
        path = HELLO["x64"]
        if not os.path.exists(path):
            self.skipTest(f"{path} is not built")
        with open(path, "rb") as f:
            image = f.read()
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        for cut in (2, 64, pe + 10, pe + 100, pe + 400, len(image) // 2):
            with self.subTest(cut=cut):
                try:
                    fvtool.rebase_pe(image[:cut], 0x900000)
                except fvtool.FvError:
                    pass


@unittest.skipUnless(shutil.which("UEFIExtract"), "UEFIExtract is not installed")
class IndependentParser(unittest.TestCase):
    def report(self, data):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "fv.bin")
            with open(path, "wb") as f:
                f.write(data)
            r = subprocess.run(["UEFIExtract", path, "report"],
                               capture_output=True, text=True, cwd=d)
            with open(path + ".report.txt") as f:
                rows = [line.split("|") for line in f.read().splitlines()[1:]]
        complaints = [line for line in (r.stdout + r.stderr).splitlines()
                      if "invalid" in line.lower() or "error" in line.lower()]
        self.assertEqual(complaints, [])
        return [[c.strip() for c in row] for row in rows if len(row) >= 6]

    def test_same_files(self):
        inner = {"format": "ffs3", "alignment": 12, "files": [
            {"name": G[8], "type": "raw", "hex": "55"},
            {"name": G[9], "type": "peim",
             "sections": [{"type": "pei_depex", "expr": "TRUE"}]}]}
        # Only erase polarity 1: this parser reads the zero-filled free space
        # of a polarity-0 volume as a file with a bad size, so it cannot
        # judge those volumes; our own walker covers them above.
        for polarity in (1,):
            desc = {"name": G[15], "erase_polarity": polarity,
                    "apriori": [G[2]], "files": [
                        {"name": G[1], "type": "raw", "hex": "00"},
                        {"name": G[2], "type": "peim", "align": 4096, "sections": [
                            {"type": "pei_depex", "expr": f"PUSH {G[1]} AND TRUE"},
                            {"type": "te", "hex": "565a" + "00" * 38},
                            {"type": "ui", "text": "Second"},
                            {"type": "compression", "sections": [
                                {"type": "raw", "hex": "0102"},
                                {"type": "version", "build": 7, "text": "7"}]}]},
                        {"name": G[3], "type": "firmware_volume_image", "sections": [
                            {"type": "guid", "guid": G[7],
                             "sections": [{"type": "fv", "volume": inner}]}]}]}
            if os.path.exists(HELLO["x64"]):
                desc["files"][1]["sections"].insert(
                    1, {"type": "pe32", "file": HELLO["x64"]})
            with self.subTest(polarity=polarity):
                fv = build(desc)
                rows = self.report(fv)
                theirs = self.tree_rows(rows)
                self.assertEqual(theirs, tree(fv))
                self.assertEqual([r[1] for r in rows if r[0] == "Volume"],
                                 ["FFSv2", "FFSv3"])
                self.assertIn(G[9], [t[2] for t in theirs])

    def test_flash_image(self):
        flash = {"flash": {"size": 0x30000, "volumes": [
            {"offset": 0x20000, "volume": {"files": [
                {"name": G[4], "type": "pei_core", "sections": [
                    {"type": "pei_depex", "expr": "TRUE"}]}]}},
            {"offset": 0x8000, "volume": {"format": "ffs3", "files": [
                {"name": G[5], "type": "raw", "hex": "01"}]}}]}}
        fv = build(flash)
        self.assertEqual(len(fv), 0x30000)
        self.assertEqual(set(fv[:0x8000]), {0xFF})
        theirs = self.tree_rows(self.report(fv))
        self.assertEqual(theirs, tree(fv, 0x8000) + tree(fv, 0x20000))

    @staticmethod
    def tree_rows(rows):
        out = []
        for row in rows:
            if row[0] in ("Volume", "File", "Section") and row[1] != "Pad":
                name = row[5]
                depth = len(name) - len(name.lstrip("-"))
                label = name.lstrip("- ").split(" ")[0] if row[0] == "File" else ""
                out.append((depth, row[0], label))
        return out


def tree(fv, at=0, depth=1):
    """Our own view of volumes, files and sections, depth first, as rows of
    (depth, kind, file name)."""
    rows = [(depth, "Volume", "")]
    for f in walk(fv, at)[0]:
        if f["type"] == 0xF0:
            continue
        rows.append((depth + 1, "File", f["name"]))
        rows += section_tree(fv, f["data_offset"], f["data"], depth + 2)
    return rows


def section_tree(fv, base, data, depth):
    rows = []
    for start, stype, off, body in sections_at(data):
        rows.append((depth, "Section", ""))
        if stype == 0x02:
            # DataOffset counts from the start of the section's header.
            (data_offset,) = struct.unpack_from("<H", body, 16)
            rows += section_tree(fv, base + start + data_offset,
                                 data[start + data_offset:off + len(body)],
                                 depth + 1)
        elif stype == 0x01:
            rows += section_tree(fv, base + off + 5, body[5:], depth + 1)
        elif stype == 0x17:
            rows += tree(fv, base + off, depth + 1)
    return rows


def section_headers(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, opt_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    table = pe + 24 + opt_size
    return [(table + 40 * i,) + struct.unpack_from("<IIII", image, table + 40 * i + 8)
            for i in range(count)]


class InPlaceLayout(unittest.TestCase):
    """Images that run in place are stored in their memory layout."""

    def image(self, arch):
        path = HELLO[arch]
        if not os.path.exists(path):
            self.skipTest(f"{path} is not built")
        with open(path, "rb") as f:
            return bytearray(f.read())

    def test_memory_layout_with_zeroed_tail(self):
        for arch in ("x64", "ia32"):
            with self.subTest(arch=arch):
                image = self.image(arch)
                # Give .data an uninitialised tail: the file bytes behind its
                # raw data belong to the next section and must not show.
                at, vsize, vaddr, rsize, raddr = [h for h in section_headers(image)
                                                  if image[h[0]:h[0] + 5] == b".data"][0]
                self.assertLess(rsize, 0x800)
                struct.pack_into("<I", image, at + 8, 0x800)
                xip = fvtool.xip_layout(bytes(image))
                pe = struct.unpack_from("<I", xip, 0x3C)[0]
                salign, falign, size = struct.unpack_from("<III", xip, pe + 24 + 32)[0:2] + \
                    (struct.unpack_from("<I", xip, pe + 24 + 56)[0],)
                self.assertEqual((falign, len(xip)), (salign, size))
                for h_at, h_vsize, h_vaddr, h_rsize, h_raddr in section_headers(xip):
                    self.assertEqual(h_raddr, h_vaddr)
                    self.assertGreaterEqual(h_rsize, h_vsize)
                self.assertEqual(xip[vaddr:vaddr + rsize], image[raddr:raddr + rsize])
                self.assertEqual(set(xip[vaddr + rsize:vaddr + 0x800]), {0})
                try:
                    import pefile
                except ImportError:
                    continue
                mapped = pefile.PE(data=bytes(image)).get_memory_mapped_image()
                for h_at, h_vsize, h_vaddr, _, _ in section_headers(xip):
                    self.assertEqual(xip[h_vaddr:h_vaddr + h_vsize],
                                     mapped[h_vaddr:h_vaddr + h_vsize].ljust(h_vsize, b"\0"))

    def test_placed_in_place_image_is_rebased(self):
        image = bytes(self.image("x64"))
        fv = build({"flash": {"size": 0x40000, "base": 0x800000, "volumes": [
            {"offset": 0x20000, "volume": {"files": [
                {"name": G[1], "type": "peim", "sections": [
                    {"type": "pe32", "xip": True, "align": 64, "file": HELLO["x64"]}]}]}}]}})
        files = [f for f in walk(fv, 0x20000)[0] if f["type"] != 0xF0]
        (_, off, placed), = [s for s in sections(files[0]["data"]) if s[0] == 0x10]
        where = 0x820000 + files[0]["data_offset"] + off
        self.assertEqual(where % 64, 0)
        self.assertEqual(image_base(placed), where)
        self.assertEqual(fvtool.rebase_pe(placed, image_base(image)), fvtool.xip_layout(image))

    def test_truncated_images_fail_cleanly(self):
        image = bytes(self.image("x64"))
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        for cut in (2, 64, pe + 10, pe + 100, pe + 300, len(image) // 2):
            with self.subTest(cut=cut):
                try:
                    fvtool.xip_layout(image[:cut])
                except fvtool.FvError:
                    pass


class RawFlashData(unittest.TestCase):
    def test_raw_data_at_the_top(self):
        fv = build({"flash": {"size": 0x20000, "volumes": [
            {"offset": 0, "volume": {"files": []}}],
            "raw": [{"offset": 0x1FFF0, "hex": "EA" * 16}]}})
        self.assertEqual(fv[-16:], b"\xEA" * 16)
        self.assertEqual(fv[0x1000:0x1FFF0], b"\xFF" * (0x1FFF0 - 0x1000))

    def test_misplaced_raw_data(self):
        for raw in ({"offset": 0x1FFF8, "hex": "00" * 16}, {"offset": 0x800, "hex": "00"},
                    {"offset": -1, "hex": "00"}):
            with self.subTest(raw=raw):
                with self.assertRaises(fvtool.FvError):
                    build({"flash": {"size": 0x20000, "volumes": [
                        {"offset": 0, "volume": {"files": []}}], "raw": [raw]}})


class TeSections(unittest.TestCase):
    """TE sections made from PE images: the header, the stripped bytes, the
    base the image runs at in place, and the independent parser's view."""

    def image(self, arch, images=HELLO):
        path = images[arch]
        if not os.path.exists(path):
            self.skipTest(f"{path} is not built")
        with open(path, "rb") as f:
            return path, f.read()

    def placed_te(self, path, align=64, lead=0):
        """A flash image with the TE section behind `lead` bytes of raw
        section; returns it, the TE header's address and the TE bytes."""
        te = {"type": "te", "pe": path}
        if align is not None:
            te["align"] = align
        front = [{"type": "raw", "hex": "00" * lead}] if lead else []
        fv = build({"flash": {"size": 0x40000, "base": 0x800000, "volumes": [
            {"offset": 0x20000, "volume": {"files": [
                {"name": G[1], "type": "peim", "sections": front + [te]}]}}]}})
        files = [f for f in walk(fv, 0x20000)[0] if f["type"] != 0xF0]
        (_, off, te), = [s for s in sections(files[0]["data"]) if s[0] == 0x12]
        return fv, 0x820000 + files[0]["data_offset"] + off, te

    def test_image_base_aligned_where_it_runs(self):
        # The TE header lies StrippedSize - 40 bytes above the base it
        # stands for; an image running in place finds its sections at that
        # base plus their RVAs, so the base (not the header) must meet the
        # image's section alignment, or the larger alignment asked for.
        cases = [(HELLO, 64), (HELLO, None), (PEIM, None), (PEIM, 64), (PEIM, 8192)]
        for images, asked in cases:
            for arch in ("x64", "ia32"):
                path, image = self.image(arch, images)
                need = max(asked or 1, fvtool.pe_section_alignment(image))
                for lead in (0, 4, 24):
                    with self.subTest(image=os.path.basename(path), arch=arch, align=asked, lead=lead):
                        _, where, te = self.placed_te(path, asked, lead)
                        stripped, = struct.unpack_from("<H", te, 6)
                        base = where - (stripped - 40)
                        self.assertEqual(base % need, 0, f"base {base:#x}")
                        self.assertEqual(struct.unpack_from("<Q", te, 16)[0], base)

    def test_header_and_rebase(self):
        for arch in ("x64", "ia32"):
            with self.subTest(arch=arch):
                path, image = self.image(arch)
                fv, where, te = self.placed_te(path)
                xip = fvtool.xip_layout(image)
                stripped = fvtool.te_stripped_size(xip)
                sig, machine, count, subsystem, size, entry, code, base = \
                    struct.unpack_from("<HHBBHIIQ", te, 0)
                pe = struct.unpack_from("<I", image, 0x3C)[0]
                self.assertEqual((sig, size), (0x5A56, stripped))
                self.assertEqual(machine, struct.unpack_from("<H", image, pe + 4)[0])
                self.assertEqual(count, struct.unpack_from("<H", image, pe + 6)[0])
                self.assertEqual(entry, struct.unpack_from("<I", image, pe + 24 + 16)[0])
                # The header lies where the stripped bytes of the rebased
                # image would end: its base is 40 - StrippedSize from it.
                self.assertEqual(base + stripped - 40, where)
                rebased = fvtool.rebase_pe(xip, where - (stripped - 40))
                self.assertEqual(te[40:], rebased[stripped:])
                dirs = pe + 24 + (112 if arch == "x64" else 96)
                self.assertEqual(te[24:32], rebased[dirs + 40:dirs + 48])

    def test_refused_images(self):
        path, image = self.image("x64")
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        broken = bytearray(image)
        struct.pack_into("<I", broken, pe + 24 + 20, 0)  # BaseOfCode inside the headers
        for bad in (image[:40], b"XX" + image[2:], bytes(broken)):
            with self.assertRaises(fvtool.FvError):
                fvtool.pe_to_te(bad)
        # A section alignment no base can meet.
        odd = bytearray(image)
        struct.pack_into("<I", odd, pe + 24 + 32, 0x30)
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "odd.efi"), "wb") as f:
                f.write(odd)
            with self.assertRaisesRegex(fvtool.FvError, "section alignment"):
                self.placed_te(os.path.join(d, "odd.efi"))

    @unittest.skipUnless(shutil.which("UEFIExtract"), "UEFIExtract is not installed")
    def test_independent_parser_reads_it(self):
        # With a raw filler section in front of the TE section, moving the
        # base to its boundary.
        path, _ = self.image("x64", PEIM)
        fv, _, _ = self.placed_te(path, lead=4)
        volume = fv[0x20000:]
        rows = IndependentParser.report(self, volume)
        self.assertEqual(IndependentParser.tree_rows(rows), tree(volume))
        self.assertTrue(any("TE" in " ".join(row) for row in rows), rows)


if __name__ == "__main__":
    unittest.main()
