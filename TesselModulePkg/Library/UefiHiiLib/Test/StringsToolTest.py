#!/usr/bin/env python3
"""The string package tool: the bytes it writes, and the faults it stops on.

Usage: StringsToolTest.py <path of TesselStrings.py>
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../../../cmake/TesselStrings.py")

GOOD = """# two languages
[en-US]
STR_A = "Hello"
STR_B = "Two "
        "pieces\\r\\n"
[fr-FR]
STR_A = "Bonjour \\u00E9"
STR_B = "Deux"
"""


def run(source, languages):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "Test.strings")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        out_cpp = os.path.join(d, "TestStrings.cpp")
        out_h = os.path.join(d, "TestStrings.h")
        done = subprocess.run([sys.executable, TOOL, "--source", path, "--name", "TestStrings",
                               "--languages", *languages, "--out-source", out_cpp, "--out-header", out_h],
                              capture_output=True, text=True)
        cpp = open(out_cpp).read() if os.path.exists(out_cpp) else None
        h = open(out_h).read() if os.path.exists(out_h) else None
        return done, cpp, h


def array_bytes(cpp):
    return bytes(int(x, 16) for x in re.findall(r"0x([0-9A-F]{2})", cpp))


def read_packages(data):
    """{language: [texts by id]} of a package array, read independently of the tool."""
    (total,) = struct.unpack_from("<I", data)
    assert total == len(data)
    offset, out = 4, {}
    while offset < len(data):
        (header,) = struct.unpack_from("<I", data, offset)
        length, kind = header & 0xFFFFFF, header >> 24
        assert kind == 0x04
        hdr_size, info = struct.unpack_from("<II", data, offset + 4)
        language = data[offset + 46:offset + hdr_size].split(b"\0")[0].decode()
        pos, texts = offset + info, []
        while data[pos] != 0x00:
            assert data[pos] == 0x14
            end = pos + 1
            while data[end:end + 2] != b"\0\0":
                end += 2
            texts.append(data[pos + 1:end].decode("utf-16-le"))
            pos = end + 2
        assert pos + 1 == offset + length
        out[language] = texts
        offset += length
    return out


class StringsTool(unittest.TestCase):
    def test_writes_one_package_per_language_with_fixed_ids(self):
        done, cpp, h = run(GOOD, ["en-US", "fr-FR"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("inline constexpr UINT16 STR_A = 0x0001;", h)
        self.assertIn("inline constexpr UINT16 STR_B = 0x0002;", h)
        self.assertEqual(read_packages(array_bytes(cpp)),
                         {"en-US": ["Hello", "Two pieces\r\n"], "fr-FR": ["Bonjour \u00e9", "Deux"]})

    def test_carries_only_the_languages_asked_for(self):
        done, cpp, _ = run(GOOD, ["fr-FR"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(list(read_packages(array_bytes(cpp))), ["fr-FR"])

    def test_faults_stop_the_build_and_write_nothing(self):
        cases = [
            ("missing id", GOOD.replace('STR_B = "Deux"\n', ""), ["en-US", "fr-FR"],
             "STR_B has no fr-FR text"),
            ("missing language", GOOD, ["en-US", "de-DE"], "no [de-DE] block"),
            ("id twice", GOOD + 'STR_A = "x"\n', ["en-US"], "STR_A given twice for fr-FR"),
            ("bad escape", '[en-US]\nSTR_A = "\\q"\n', ["en-US"], "unknown escape"),
            ("unclosed text", '[en-US]\nSTR_A = "abc\n', ["en-US"], "not closed"),
            ("outside a block", 'STR_A = "abc"\n', ["en-US"], "outside a [language] block"),
            ("bad name", '[en-US]\n1ABC = "abc"\n', ["en-US"], "not a valid id name"),
            ("beyond UCS-2", '[en-US]\nSTR_A = "\U0001F600"\n', ["en-US"], "UCS-2 cannot carry"),
            ("continuation first", '[en-US]\n"abc"\n', ["en-US"], "without a string above"),
        ]
        for name, source, languages, message in cases:
            with self.subTest(name):
                done, cpp, h = run(source, languages)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertRegex(done.stderr, r"Test\.strings:\d+: error: ")
                self.assertIsNone(cpp)
                self.assertIsNone(h)


if __name__ == "__main__":
    unittest.main()
