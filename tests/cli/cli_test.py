"""The vorlix host against its built-in simulator: flows, exit codes, JSON output, a failing
link, and the demo's files read back with Pillow.

Usage: cli_test.py VORLIX_BINARY [WORK_FOLDER]
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

VORLIX = sys.argv[1]


def run(*args):
    return subprocess.run([VORLIX, *args], capture_output=True, text=True, timeout=60)


def run_json(*args):
    p = run("--json", *args)
    return p.returncode, json.loads(p.stdout) if p.stdout.strip() else None, p.stderr


class Flows(unittest.TestCase):
    def test_info_json(self):
        code, doc, _ = run_json("--sim", "info")
        self.assertEqual(code, 0)
        self.assertEqual(doc["link"]["status"], 0)

    def test_enroll_then_search_and_match_in_one_session_per_command(self):
        # Each run starts a fresh simulator: enrolling and searching run in one demo elsewhere;
        # here a fresh store must not find the finger, and enrollment must report its slot.
        code, doc, _ = run_json("--sim", "enroll", "--slot", "7", "--finger", "3")
        self.assertEqual(code, 0)
        self.assertEqual(doc["enroll"]["slot"], 7)
        code, doc, _ = run_json("--sim", "search", "--finger", "3")
        self.assertEqual(code, 1)
        self.assertFalse(doc["search"]["found"])
        self.assertEqual(doc["search"]["status"], 9)
        code, doc, _ = run_json("--sim", "match", "--slot", "7")
        self.assertEqual(code, 1, "slot 7 is empty in a fresh simulator")

    def test_template_put_and_get_round_trip(self):
        with tempfile.TemporaryDirectory() as d:
            src, back = os.path.join(d, "t.bin"), os.path.join(d, "back.bin")
            with open(src, "wb") as f:
                f.write(bytes(range(256)))
            self.assertEqual(run("--sim", "template", "put", "--slot", "3", "--algo", "e",
                                 "--file", src).returncode, 0)
            # Wrong size for the algorithm: refused before anything is sent.
            p = run("--sim", "template", "put", "--slot", "3", "--algo", "x", "--file", src)
            self.assertEqual(p.returncode, 2)
            self.assertIn("810 bytes", p.stderr)
            # Another session, another simulator: the slot is empty there.
            p = run("--sim", "template", "get", "--slot", "3", "--algo", "e", "--file", back)
            self.assertEqual(p.returncode, 1)
            self.assertFalse(os.path.exists(back))

    def test_firmware_update_checks_crc(self):
        with tempfile.TemporaryDirectory() as d:
            fw = os.path.join(d, "fw.bin")
            with open(fw, "wb") as f:
                f.write(os.urandom(10000))
            code, doc, _ = run_json("--sim", "firmware", fw, "--block", "999")
            self.assertEqual(code, 0)
            self.assertEqual(doc["firmware"]["check"], 0)
            self.assertEqual(doc["firmware"]["bytes"], 10000)
            # Beyond the simulated 256 KiB flash: the module refuses a block.
            code, _, err = run_json("--sim", "firmware", fw, "--address", str(256 * 1024 - 100))
            self.assertEqual(code, 1)
            self.assertIn("not confirmed", err)

    def test_flash_read_json(self):
        code, doc, _ = run_json("--sim", "flash", "read", "0x10", "20")
        self.assertEqual(code, 0)
        self.assertEqual(doc["flash"]["data"], "ff" * 20)

    def test_face_capture_formats(self):
        from PIL import Image
        with tempfile.TemporaryDirectory() as d:
            for fmt, mode in (("grey", "L"), ("565", "RGB"), ("888", "RGB")):
                path = os.path.join(d, fmt + ".bmp")
                code, doc, err = run_json("--sim", "face", "capture", "--format", fmt,
                                          "--size", "2", "--box", "10,10,50,40", "--file", path)
                self.assertEqual(code, 0, err)
                with Image.open(path) as im:
                    self.assertEqual((im.size, im.mode), ((160, 120), mode))
                    # The box's top edge is white.
                    px = im.convert("L").getpixel((30, 10))
                    self.assertGreater(px, 240)

    def test_crypto_known_values(self):
        cases = [
            (["crypto", "crc", "--hex", "313233343536373839"], "crc", "cbf43926"),
            (["crypto", "crc", "--bits", "16", "--hex", "313233343536373839"], "crc", "31c3"),
            (["crypto", "des", "--key", "0123456789abcdef", "--hex", "4e6f772069732074"],
             "result", "3fa40e8a984d4815"),
        ]
        for args, key, want in cases:
            code, doc, _ = run_json(*args)
            self.assertEqual(code, 0, args)
            self.assertEqual(next(iter(doc.values()))[key], want, args)


class ExitCodes(unittest.TestCase):
    def test_usage_errors(self):
        for args in (["raw", "zz"], ["template", "get", "--slot", "1", "--algo", "q", "--file", "x"],
                     ["crypto", "crc"], []):
            self.assertEqual(run(*args).returncode, 2, args)

    def test_failing_link_is_explained(self):
        p = run("--port", "/dev/no-such-port", "info")
        self.assertEqual(p.returncode, 3)
        self.assertIn("cannot open serial port /dev/no-such-port", p.stderr)
        p = run("--sim", "--sim-line", "fault no-reply", "--timeout", "200", "info")
        self.assertEqual(p.returncode, 3)
        self.assertIn("no valid reply", p.stderr)
        self.assertIn("last link error", p.stderr)

    def test_missing_file(self):
        self.assertEqual(run("--sim", "firmware", "/no/such/file").returncode, 4)


class DemoEndToEnd(unittest.TestCase):
    def test_demo_files(self):
        from PIL import Image
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "demo")
            code, doc, err = run_json("demo", "--out", out)
            self.assertEqual(code, 0, err)
            for s in doc["summary"]:
                self.assertTrue(s["result"].startswith("ok"), s)
            files = {os.path.basename(f["file"]): f["bytes"] for f in doc["files written to " + out]}
            for name, size in (("x", 810), ("e", 256), ("i", 2048), ("z", 7704)):
                self.assertEqual(os.path.getsize(os.path.join(out, f"template_{name}.bin")), size)
            self.assertEqual(files["firmware.bin"], 65536)
            with Image.open(os.path.join(out, "finger.bmp")) as bmp, \
                    Image.open(os.path.join(out, "finger.png")) as png:
                self.assertEqual((bmp.size, bmp.mode), ((256, 288), "L"))
                self.assertEqual(list(bmp.getdata()), list(png.getdata()))
                self.assertGreater(len(set(bmp.getdata())), 16, "a ridge image, not a flat one")
            for fmt, mode in (("grey", "L"), ("565", "RGB"), ("888", "RGB")):
                with Image.open(os.path.join(out, f"face_{fmt}.bmp")) as im:
                    self.assertEqual((im.size, im.mode), ((320, 240), mode))
            with Image.open(os.path.join(out, "face.jpg")) as jpeg:
                jpeg.load()
                self.assertEqual((jpeg.format, jpeg.size), ("JPEG", (320, 240)))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
