"""The capture file of the protocol trace, decoded by Debian's tshark with our dissector: the
demo's frames field by field, request and reply pairs, a damaged reply's CRC verdict, the
password masked unless asked for, and the dissector's command names against the library's.

Usage: dissector_test.py VORLIX_BINARY TSHARK SOURCE_DIR WORK_FOLDER
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

VORLIX, TSHARK, SOURCE, WORK = sys.argv[1:5]
DISSECTOR = os.path.join(SOURCE, "tools", "wireshark", "vorlix.lua")


def capture(name, *args, secrets=False):
    """Runs the host against its simulator with the capture on; returns the capture's path."""
    path = os.path.join(WORK, name + ".pcap")
    if os.path.exists(path):
        os.remove(path)
    env = dict(os.environ)
    env.pop("VORLIX_TRACE_SECRETS", None)
    if secrets:
        env["VORLIX_TRACE_SECRETS"] = "1"
    subprocess.run([VORLIX, "--sim", "--trace", "pcap:" + path, *args], env=env,
                   capture_output=True, timeout=300)
    return path


def decode(path):
    """tshark -V of the capture (two passes, so requests know their replies), per frame."""
    out = subprocess.run([TSHARK, "-2", "-X", "lua_script:" + DISSECTOR, "-r", path, "-V"],
                         capture_output=True, text=True, timeout=300, check=True).stdout
    frames = re.split(r"^Frame \d+: ", out, flags=re.M)[1:]
    return [dict(re.findall(r"^\s+([A-Za-z][A-Za-z0-9 -]*): (.*)$", f, flags=re.M)) for f in frames]


def records(path):
    """The pcap file read back: its header fields, then (pseudo-header, bytes) per record."""
    with open(path, "rb") as f:
        data = f.read()
    magic, major, minor, _, _, snap, link = struct.unpack_from("<IHHiIII", data, 0)
    out, at = [], 24
    while at < len(data):
        _, _, kept, length = struct.unpack_from("<IIII", data, at)
        body = data[at + 16:at + 16 + kept]
        out.append((body[:8], body[8:]))
        at += 16 + kept
    return (magic, major, minor, link), out


class Demo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = os.path.join(WORK, "demo")
        shutil.rmtree(folder, ignore_errors=True)
        cls.path = capture("demo", "demo", "--out", folder)
        cls.frames = decode(cls.path)

    def test_file_header_and_every_password_masked(self):
        header, recs = records(self.path)
        self.assertEqual(header, (0xA1B2C3D4, 2, 4, 147))
        frames = [(p, b) for p, b in recs if b[:2] == b"\xef\x02"]
        self.assertGreater(len(frames), 100)
        for pseudo, body in frames:
            self.assertEqual(pseudo[3] & 1, 1)
            self.assertEqual(body[6:10], b"****")

    def test_link_check_and_its_reply(self):
        request, reply = self.frames[0], self.frames[1]
        self.assertEqual(request["Direction"], "host to module (0)")
        self.assertEqual(request["Link"], "serial (1)")
        self.assertEqual(request["Marker"], "0xef02")
        self.assertEqual(request["Password"], "******** (masked)")
        self.assertEqual(request["Command code"], "CmdCheckComValid (0x0301)")
        self.assertEqual(request["Packet flag"], "1")
        self.assertEqual(request["Length"], "0")
        self.assertEqual(request["CRC verdict"], "ok (checked when traced)")
        self.assertEqual(request["Reply in"], "2")
        self.assertEqual(reply["Direction"], "module to host (1)")
        self.assertEqual(reply["Status"], "ok (0x0000)")
        self.assertEqual(reply["Request in"], "1")

    def test_reply_payload(self):
        number, version = next((i, f) for i, f in enumerate(self.frames)
                               if f.get("Command code") == "CmdGetSortfVersion (0x0302)"
                               and "Status" in f)
        self.assertEqual(version["Length"], "42")
        shown = version["Payload"].rstrip("\u2026")  # tshark cuts long byte fields
        self.assertGreater(len(shown), 40)
        body = records(self.path)[1][number][1]
        self.assertEqual(shown, body[19:19 + len(shown) // 2].hex())

    def test_image_bytes_as_raw_data(self):
        raw = [f for f in self.frames if "Raw data" in f]
        self.assertTrue(raw)
        self.assertEqual(raw[0]["Direction"], "module to host (1)")


class Verdicts(unittest.TestCase):
    def test_damaged_reply(self):
        frames = decode(capture("bad-crc", "--sim-line", "fault bad-crc", "info"))
        self.assertEqual(frames[0]["CRC verdict"], "ok (checked when traced)")
        self.assertEqual(frames[1]["CRC verdict"], "bad (checked when traced)")

    def test_password_in_the_clear_checked_by_the_dissector(self):
        frames = decode(capture("secrets", "--password", "0x1234", "info", secrets=True))
        self.assertEqual(frames[0]["Password"], "0x00001234")
        self.assertEqual(frames[0]["CRC verdict"], "ok")
        self.assertEqual(frames[1]["CRC verdict"], "ok")


class Names(unittest.TestCase):
    def test_dissector_names_are_the_librarys(self):
        with open(os.path.join(SOURCE, "src", "link", "command_names.cpp")) as f:
            library = re.findall(r'\{0x([0-9A-F]{4}), "([^"]+)"\}', f.read())
        with open(DISSECTOR) as f:
            dissector = re.findall(r'\[0x([0-9A-F]{4})\] = "([^"]+)"', f.read())
        self.assertGreater(len(library), 100)
        self.assertEqual(dissector, library)


if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
