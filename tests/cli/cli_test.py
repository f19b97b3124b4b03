"""The vorlix host against a simulator: flows, exit codes, JSON output, failing links, and the
demo's files read back with Pillow.

Usage: cli_test.py VORLIX_BINARY [--sim-program VORLIX_SIM] [--wine WINE_RUN]

On Linux the host brings its own simulator (--sim). With --wine the binary is vorlix.exe, started
through the WINE_RUN script, against the simulator of the test pool behind COM12 with its control
line on COM32; only the table of exit codes and the face pictures run there.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

parser = argparse.ArgumentParser()
parser.add_argument("vorlix")
parser.add_argument("--sim-program")
parser.add_argument("--wine")
ARGS = parser.parse_args()
VORLIX = ARGS.vorlix
WINE = ARGS.wine is not None
LAUNCH = ["bash", ARGS.wine, VORLIX] if WINE else [VORLIX]
# The link to a simulated module with a fresh store, and a port where nothing answers.
LINK = ["--port", "COM12", "--baud", "115200", "--sim-control", "32"] if WINE else ["--sim"]
NO_PORT = ["--port", "COM99" if WINE else "/dev/no-such-port"]


def run(*args, timeout=120):
    return subprocess.run([*LAUNCH, *args], capture_output=True, text=True, timeout=timeout)


def run_json(*args):
    p = run("--json", *args)
    return p.returncode, json.loads(p.stdout) if p.stdout.strip() else None, p.stderr


@unittest.skipIf(WINE, "the built-in simulator: Linux only")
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
            self.assertIn("refused by the module", err)

    def test_flash_read_json(self):
        code, doc, _ = run_json("--sim", "flash", "read", "0x10", "20")
        self.assertEqual(code, 0)
        self.assertEqual(doc["flash"]["data"], "ff" * 20)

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


class ExitCodeTable(unittest.TestCase):
    """Every path ends in its exit code with a message that names the cause; with --json the
    failure is one JSON object on standard output."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        cls.folder = os.path.join(d, "a-folder")
        os.mkdir(cls.folder)
        cls.small = os.path.join(d, "small.bin")
        with open(cls.small, "wb") as f:
            f.write(bytes(256))
        cls.firmware = os.path.join(d, "fw.bin")
        with open(cls.firmware, "wb") as f:
            f.write(bytes(range(256)) * 40)
        cls.out = os.path.join(d, "out.bin")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def cases(self):
        D, S, F, O = self.folder, self.small, self.firmware, self.out
        missing = os.path.join(self.tmp.name, "missing.bin")
        return [
            # Usage: refused before anything is opened (NO_PORT would make it a link failure).
            ([], 2, "no command"),
            (["frob"], 2, "unknown command"),
            (["--baud", "3", *NO_PORT, "info"], 2, "10 baud"),
            (["--timeout", "10", *NO_PORT, "info"], 2, "--timeout"),
            (["--sim-line", "fault no-reply", *NO_PORT, "info"], 2, "--sim-line"),
            (["--sim-store", O, *NO_PORT, "info"], 2, "--sim-store"),
            ([*NO_PORT, "raw", "zz"], 2, "CODE"),
            ([*NO_PORT, "template", "put", "--slot", "1", "--algo", "x", "--file", S], 2, "810"),
            ([*NO_PORT, "capture", "--size", "1000x1000"], 2, "does not fit"),
            ([*NO_PORT, "face", "capture", "--size", "7"], 2, "size"),
            ([*NO_PORT, "search", "--wait", "0"], 2, "wait"),
            ([*NO_PORT, "firmware", F, "--block", "0"], 2, "block"),
            # Files: a folder or a missing file where one is read, a folder where one is written.
            (["crypto", "crc", D], 4, "folder"),
            (["crypto", "des", "--key", "00" * 8, D], 4, "folder"),
            (["crypto", "aes", "--key", "00" * 16, D], 4, "folder"),
            (["crypto", "aes", "--key", "00" * 16, "--hex", "00", "--out", D], 4, "folder"),
            ([*NO_PORT, "firmware", D], 4, "folder"),
            ([*NO_PORT, "firmware", missing], 4, "missing.bin"),
            ([*NO_PORT, "template", "put", "--slot", "1", "--algo", "e", "--file", D], 4, "folder"),
            ([*LINK, "capture", "--bmp", D], 4, "folder"),
            ([*LINK, "face", "capture", "--file", D], 4, "folder"),
            ([*LINK, "flash", "read", "0", "16", "--file", D], 4, "folder"),
            # The link: no port, no reply, damaged replies (never "module status 1").
            ([*NO_PORT, "info"], 3, "cannot open serial port"),
            ([*LINK, "--sim-line", "fault no-reply", "--timeout", "200", "info"], 3, "no valid reply"),
            ([*LINK, "--sim-line", "fault bad-crc", "empty"], 3, "damaged reply"),
            ([*LINK, "--sim-line", "fault bad-crc", "search"], 3, "damaged reply"),
            ([*LINK, "--sim-line", "fault bad-crc", "face", "info"], 3, "damaged reply"),
            ([*LINK, "--sim-line", "fault no-reply", "--timeout", "200", "firmware", F], 3, "no valid reply"),
            # The module's refusals, with the status named for the module kind.
            ([*LINK, "search", "--finger", "3"], 1, "no matching template stored"),
            ([*LINK, "match", "--slot", "7"], 1, "does not match"),
            ([*LINK, "template", "get", "--slot", "3", "--algo", "e", "--file", O], 1, "status"),
            ([*LINK, "firmware", F, "--address", str(256 * 1024 - 100)], 1, "refused"),
            ([*LINK, "face", "recognise"], 1, "face not registered"),
            # Done.
            ([*LINK, "info"], 0, ""),
            ([*LINK, "enroll", "--slot", "7"], 0, ""),
            ([*LINK, "capture", "--bmp", O], 0, ""),
        ]

    def test_table(self):
        for args, code, word in self.cases():
            with self.subTest(args=args):
                p = run("--json", *args)
                self.assertEqual(p.returncode, code, p.stderr)
                doc = json.loads(p.stdout)
                if code == 0:
                    self.assertNotIn("error", doc)
                    continue
                error = doc["error"]
                self.assertEqual(error["exit_code"], code)
                self.assertIn(word, error["message"])
                self.assertIn(word, p.stderr)

    def test_same_codes_without_json(self):
        # The text mode takes the same paths: a few of each kind.
        for args, code, word in self.cases()[1::6]:
            with self.subTest(args=args):
                p = run(*args)
                self.assertEqual(p.returncode, code, p.stderr)
                self.assertIn(word, p.stderr)

    def test_face_pictures_in_each_depth(self):
        from PIL import Image
        for fmt, mode, bits in (("grey", "L", 8), ("565", "RGB", 16), ("888", "RGB", 24)):
            path = os.path.join(self.tmp.name, f"face_{fmt}.bmp")
            code, doc, err = run_json(*LINK, "face", "capture", "--format", fmt, "--size", "2",
                                      "--box", "10,10,50,40", "--file", path)
            self.assertEqual(code, 0, err)
            self.assertEqual(doc["capture"]["box"], {"x": 10, "y": 10, "width": 50, "height": 40})
            with open(path, "rb") as f:
                self.assertEqual(int.from_bytes(f.read(30)[28:30], "little"), bits, fmt)
            with Image.open(path) as im:
                self.assertEqual((im.size, im.mode), ((160, 120), mode))
                grey = im.convert("L")
                self.assertGreater(grey.getpixel((30, 10)), 240, "the box's top edge is white")
                self.assertGreater(grey.getpixel((10, 30)), 240, "its left edge too")
        path = os.path.join(self.tmp.name, "face.jpg")
        code, _, err = run_json(*LINK, "face", "capture", "--format", "jpeg", "--file", path)
        self.assertEqual(code, 0, err)
        with open(path, "rb") as f:
            stream = f.read()
        self.assertEqual((stream[:2], stream[-2:]), (b"\xff\xd8", b"\xff\xd9"),
                         "the file ends at the stream's end marker, not with the padding")
        with Image.open(path) as im:
            im.load()
            self.assertEqual(im.size, (320, 240))


@unittest.skipIf(WINE, "signals and external simulators on pseudo-terminals: Linux only")
class UserPaths(unittest.TestCase):
    def test_ctrl_c_ends_a_transfer_with_130(self):
        p = subprocess.Popen([VORLIX, "--sim", "--sim-line", "fault delay 5000", "--timeout",
                              "9000", "info"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        time.sleep(0.5)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=10)
        self.assertEqual(p.returncode, 130)
        self.assertIn("interrupted", err)

    def test_result_first_lift_only_with_wait(self):
        # A module that nobody steers: the finger stays on the sensor. The result comes at once;
        # --wait 1 waits for the lift a second and keeps the result.
        if not ARGS.sim_program:
            self.skipTest("no --sim-program")
        with tempfile.TemporaryDirectory() as d:
            control = os.path.join(d, "control")
            sim = subprocess.Popen([ARGS.sim_program, "--control", control, "--once",
                                    "finger place 1"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                port = sim.stdout.readline().strip()
                bmp = os.path.join(d, "finger.bmp")
                for extra, shortest, longest in (([], 0, 5), (["--wait", "1"], 1, 6)):
                    start = time.monotonic()
                    p = run("--port", port, "--baud", "115200", "capture", "--bmp", bmp, *extra)
                    took = time.monotonic() - start
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertTrue(shortest <= took < longest, (extra, took))
                    self.assertTrue(os.path.getsize(bmp) > 256 * 288)
                p = run("--port", port, "--baud", "115200", "search")
                self.assertEqual(p.returncode, 1)
                self.assertIn("no matching template stored", p.stdout)
            finally:
                sim.terminate()
                sim.wait()
                sim.stdout.close()


@unittest.skipIf(WINE, "under wine the demo runs as its own test")
class DemoEndToEnd(unittest.TestCase):
    def test_demo_files(self):
        from PIL import Image
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "demo")
            code, doc, err = run_json("demo", "--out", out)
            self.assertEqual(code, 0, err)
            for s in doc["summary"]:
                self.assertTrue(s["result"].startswith("ok"), s)
            files = {os.path.basename(f["file"]): f["bytes"] for f in doc["files"]}
            for f in doc["files"]:
                self.assertNotIn(f["read_back"], ("not checked", "differs", "unreadable"), f)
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
            self.assertEqual(files["face_888.bmp"], 54 + 320 * 240 * 3)
            with Image.open(os.path.join(out, "face.jpg")) as jpeg:
                jpeg.load()
                self.assertEqual((jpeg.format, jpeg.size), ("JPEG", (320, 240)))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
