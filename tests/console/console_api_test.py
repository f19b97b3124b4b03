"""The console's HTTP API against the built-in simulator: the refusals of the token, Host and
Origin checks, every action with its JSON and its errors, and the pictures against the files
the library wrote (read with Pillow).

Usage: console_api_test.py VORLIX_BINARY [LINK OPTION...]
  The link options default to --sim; for vorlix.exe (run under wine) they name a simulator of
  the test pool behind a COM port and its control line, e.g. --port COM12 --sim-control 32.
"""
import http.client
import io
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from PIL import Image

VORLIX = sys.argv[1]
LINK = sys.argv[2:] or ["--sim"]
HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = (["bash", os.path.join(HERE, "..", "..", "scripts", "wine-run.sh")]
          if VORLIX.endswith(".exe") else [])


class Console:
    """A running `vorlix console` on 127.0.0.1 and a port the system chose."""

    def __init__(self, *args, env=None):
        # A session of its own: under wine the console is a grandchild, ended with its group.
        self.proc = subprocess.Popen(
            [*RUNNER, VORLIX, *args, "console", "--listen", "127.0.0.1:0", "--wait", "3"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
            env=env)
        line = self.proc.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)", line)
        if not m:
            self.proc.kill()
            raise RuntimeError("no URL from the console: " + line + self.proc.stderr.read())
        self.port, self.token = int(m.group(1)), m.group(2)
        self.host = f"127.0.0.1:{self.port}"

    def close(self):
        os.killpg(self.proc.pid, signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()

    def raw(self, method, path, body=None, headers=None, token=True):
        """status, headers, body bytes; token: True (header), False, or a text for the header."""
        h = {"Host": self.host}
        if token is True:
            h["X-Vorlix-Token"] = self.token
        elif token:
            h["X-Vorlix-Token"] = token
        h.update(headers or {})
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for k, v in h.items():
                conn.putheader(k, v)
            data = body if body is not None else (b"" if method == "POST" else None)
            if data is not None:
                conn.putheader("Content-Length", str(len(data)))
            conn.endheaders(data)
            res = conn.getresponse()
            return res.status, dict(res.getheaders()), res.read()
        finally:
            conn.close()

    def json(self, method, path, body=None, **kw):
        status, _, data = self.raw(method, path, body, **kw)
        return status, json.loads(data)

    def job(self, path, body=None, until=None, act=None):
        """Starts a job and polls it to its end; act(steps) may move the virtual finger."""
        status, doc = self.json("POST", path, body)
        assert status == 202, (status, doc)
        deadline = time.time() + 30
        seen = []
        while time.time() < deadline:
            _, job = self.json("GET", "/api/job")
            assert job["id"] == doc["job"]
            seen.append(job)
            if act:
                act(job["steps"])
            if not job["running"]:
                return job["outcome"], seen
            time.sleep(0.05)
        raise AssertionError("job did not end: " + json.dumps(seen[-1]))

    def sim(self, **params):
        query = "&".join(f"{k}={v}" for k, v in params.items())
        status, doc = self.json("POST", "/api/sim?" + query)
        assert status == 200, (status, doc)


def setUpModule():
    global console
    console = Console(*LINK, "--timeout", "400")
    # A simulator of the pool may hold templates from earlier tests.
    status, doc = console.json("POST", "/api/templates/empty")
    assert status == 200, doc


def tearDownModule():
    console.close()


class Guard(unittest.TestCase):
    def test_refusals(self):
        c = console
        other = f"127.0.0.1:{c.port + 1}"
        cases = [
            # what, method, path, headers, token, expected status
            ("no token", "GET", "/api/state", {}, False, 401),
            ("wrong token", "GET", "/api/state", {}, "0" * 32, 401),
            ("token one digit short", "GET", "/api/state", {}, c.token[:-1], 401),
            ("token in the header", "GET", "/api/state", {}, True, 200),
            ("token in the query", "GET", "/api/state?token=" + c.token, {}, False, 200),
            ("page without token", "GET", "/", {}, False, 401),
            ("rebinding: another name", "GET", "/api/state", {"Host": f"evil.example:{c.port}"},
             True, 403),
            ("another port", "GET", "/api/state", {"Host": other}, True, 403),
            ("no port in Host", "GET", "/api/state", {"Host": "127.0.0.1"}, True, 403),
            ("localhost is fine", "GET", "/api/state", {"Host": f"localhost:{c.port}"}, True, 200),
            ("cross-site origin", "POST", "/api/templates/empty",
             {"Origin": "http://evil.example"}, True, 403),
            ("origin of another port", "POST", "/api/templates/empty",
             {"Origin": f"http://{other}"}, True, 403),
            ("own origin", "GET", "/api/state", {"Origin": f"http://{c.host}"}, True, 200),
            ("cross-site fetch", "GET", "/api/state", {"Sec-Fetch-Site": "cross-site"}, True, 403),
            ("unknown path", "GET", "/api/nothing", {}, True, 404),
            ("unknown path, no token", "GET", "/api/nothing", {}, False, 401),
            ("no file system behind paths", "GET", "/../../../../etc/passwd", {}, True, 404),
            ("nor behind encoded ones", "GET", "/%2e%2e/%2e%2e/etc/passwd", {}, True, 404),
            ("asset name with a path", "GET", "/console.js/../index.html", {}, True, 404),
        ]
        for what, method, path, headers, token, expected in cases:
            with self.subTest(what):
                status, _, body = c.raw(method, path, headers=headers, token=token)
                self.assertEqual(status, expected, body[:200])
                self.assertNotIn(b"root:", body)
                if expected >= 400:
                    self.assertFalse(json.loads(body)["ok"])

    def test_page_sets_a_strict_cookie_that_then_serves(self):
        status, headers, body = console.raw("GET", "/?token=" + console.token, token=False)
        self.assertEqual(status, 200)
        self.assertIn(b"<title>vorlix console</title>", body)
        cookie = headers["Set-Cookie"]
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        self.assertIn("frame-ancestors 'none'", headers["Content-Security-Policy"])
        pair = cookie.split(";")[0]
        for path in ("/console.js", "/console.css", "/api/state"):
            status, _, _ = console.raw("GET", path, headers={"Cookie": "a=b; " + pair},
                                       token=False)
            self.assertEqual(status, 200, path)
        status, _, _ = console.raw("GET", "/console.js", headers={"Cookie": pair + "x"},
                                   token=False)
        self.assertEqual(status, 401)

    def test_upload_limits(self):
        status, _, _ = console.raw("POST", "/api/firmware", body=b"\0" * (4 * 1024 * 1024 + 1))
        self.assertEqual(status, 413)
        status, doc = console.json("POST", "/api/templates/upload?slot=3&algo=e", body=b"\1" * 257)
        self.assertEqual(status, 413)
        self.assertIn("256 bytes", doc["error"])


class Actions(unittest.TestCase):
    def setUp(self):
        console.sim(action="fault", name="clear")
        console.sim(action="lift")

    def test_link_check_and_state(self):
        status, doc = console.json("POST", "/api/link/check")
        self.assertEqual(status, 200)
        self.assertTrue(doc["ok"])
        self.assertEqual(doc["module"], "fingerprint and face")
        self.assertIn("round_trip_ms", doc)
        self.assertTrue(doc["simulator"])
        status, state = console.json("GET", "/api/state")
        self.assertTrue(state["simulator"])
        # The console traces into its own file unless told otherwise; the password is masked.
        self.assertTrue(state["trace"]["available"])
        _, trace = console.json("GET", "/api/trace")
        self.assertTrue(any("CmdCheckComValid" in line and "pw=********" in line
                            for line in trace["lines"]), trace["lines"][-5:])

    def test_trace_targets_the_user_chose(self):
        with tempfile.TemporaryDirectory() as d:
            own = os.path.join(d, "mine.log")
            cases = [("1", False, "standard error"), ("pcap:" + own + ".pcap", False, "capture"),
                     (own, True, own)]
            for value, available, shown in cases:
                with self.subTest(value):
                    other = Console(*LINK, env={**os.environ, "VORLIX_TRACE": value})
                    try:
                        status, doc = other.json("POST", "/api/link/check")
                        self.assertEqual(status, 200, doc)
                        _, trace = other.json("GET", "/api/trace")
                    finally:
                        other.close()
                    self.assertEqual(trace["available"], available)
                    if available:
                        self.assertEqual(trace["file"], shown)
                        self.assertTrue(any("CmdCheckComValid" in l for l in trace["lines"]))
                    else:
                        self.assertIn(shown, trace["text"])

    def test_link_failure_is_explained(self):
        console.sim(action="fault", name="no-reply")
        status, doc = console.json("POST", "/api/link/check")
        self.assertEqual(status, 502)
        self.assertFalse(doc["ok"])
        self.assertEqual(doc["exit"], 3)
        self.assertIn("serial link", doc["link_error"]["reason"])

    def test_argument_errors(self):
        cases = [
            ("POST", "/api/sim?action=explode"),
            ("POST", "/api/sim?action=place&finger=0"),
            ("POST", "/api/sim?action=fault&name=delay"),
            ("POST", "/api/sim?action=fault&name=reset"),
            ("POST", "/api/finger/enrol"),
            ("POST", "/api/finger/enrol?slot=70000"),
            ("POST", "/api/finger/capture?size=1000x1000"),
            ("POST", "/api/finger/capture?size=256"),
            ("GET", "/api/templates?first=65500&count=100"),
            ("GET", "/api/templates/download?slot=1&algo=q"),
            ("POST", "/api/face/capture?format=png"),
            ("POST", "/api/face/capture?size=4"),
            ("POST", "/api/firmware?block=0"),
            ("POST", "/api/firmware"),
        ]
        for method, path in cases:
            with self.subTest(path):
                status, doc = console.json(method, path)
                self.assertEqual(status, 400, doc)
                self.assertFalse(doc["ok"])

    def test_enrol_walk_through_then_search(self):
        # A capture of another finger first: enrolment must not reuse its image.
        console.sim(action="place", finger=6)
        self.assertTrue(console.job("/api/finger/capture")[0]["ok"])
        console.sim(action="lift")
        console.sim(action="place", finger=3)
        moves = {"Lift the finger.": {"action": "lift"},
                 "Once more:": {"action": "place", "finger": 3}}
        done = set()

        def act(steps):
            for step, move in moves.items():
                if step in steps and step not in done:
                    done.add(step)
                    console.sim(**move)

        out, seen = console.job("/api/finger/enrol?slot=4", act=act)
        self.assertTrue(out["ok"], out)
        self.assertEqual(out["result"]["slot"], 4)
        self.assertEqual(done, set(moves))
        self.assertIn("no finger on the sensor", {j["sensor"].split("(")[-1].rstrip(")")
                                                  for j in seen})
        status, grid = console.json("GET", "/api/templates?first=0&count=10")
        self.assertEqual(grid["result"]["in_use"], [4])
        out, _ = console.job("/api/finger/search")
        self.assertTrue(out["ok"])
        self.assertEqual(out["result"]["slot"], 4)
        console.sim(action="place", finger=9)
        out, _ = console.job("/api/finger/search")
        self.assertFalse(out["ok"])
        self.assertEqual(out["status"], 9)

    def test_waiting_job_makes_others_wait_then_times_out(self):
        status, doc = console.json("POST", "/api/finger/enrol?slot=5")
        self.assertEqual(status, 202)
        while not console.json("GET", "/api/job")[1]["steps"]:
            time.sleep(0.02)
        self.assertEqual(console.json("POST", "/api/finger/search")[0], 409)
        self.assertEqual(console.json("GET", "/api/templates")[0], 409)
        deadline = time.time() + 10
        while console.json("GET", "/api/job")[1]["running"] and time.time() < deadline:
            time.sleep(0.1)
        job = console.json("GET", "/api/job")[1]
        self.assertFalse(job["outcome"]["ok"])
        self.assertEqual(job["outcome"]["status"], 2)
        self.assertIn("waiting for a finger", job["outcome"]["message"])

    def test_capture_png_is_the_bmp(self):
        console.sim(action="place", finger=2)
        out, _ = console.job("/api/finger/capture?size=160x160")
        self.assertTrue(out["ok"], out)
        self.assertNotIn("bmp", out["result"], "no console file paths for the page")
        self.assertEqual(len(out["grey"]["checks"]), 3)
        self.assertEqual(sum(out["grey"]["histogram"]), 160 * 160)
        _, headers, png = console.raw("GET", out["image"])
        self.assertEqual(headers["Content-Type"], "image/png")
        _, headers, bmp = console.raw("GET", out["image"] + "&as=bmp")
        self.assertIn("attachment", headers["Content-Disposition"])
        shown, written = Image.open(io.BytesIO(png)), Image.open(io.BytesIO(bmp))
        self.assertEqual(shown.size, (160, 160))
        self.assertEqual(list(shown.convert("L").getdata()), list(written.convert("L").getdata()))

    def test_template_store(self):
        tpl = bytes((i * 7) & 0xFF for i in range(810))
        status, doc = console.json("POST", "/api/templates/upload?slot=20&algo=x", body=tpl)
        self.assertEqual(status, 200, doc)
        self.assertTrue(doc["ok"])
        status, headers, back = console.raw("GET", "/api/templates/download?slot=20&algo=x")
        self.assertEqual(status, 200)
        self.assertEqual(back, tpl)
        self.assertIn('filename="slot-20-x.tpl"', headers["Content-Disposition"])
        self.assertIn(20, console.json("GET", "/api/templates?first=0&count=100")[1]["result"]["in_use"])
        self.assertTrue(console.json("POST", "/api/templates/delete?slot=20")[1]["ok"])
        self.assertNotIn(20, console.json("GET", "/api/templates?first=0&count=100")[1]["result"]["in_use"])
        status, doc = console.json("GET", "/api/templates/download?slot=20&algo=x")
        self.assertEqual(status, 404)
        self.assertEqual(doc["status"], 12)

    def test_face_pictures_and_box(self):
        console.sim(action="face-show", face=5)
        for fmt in ("grey", "565", "888"):
            with self.subTest(fmt):
                out, _ = console.job(f"/api/face/capture?format={fmt}&size=2")
                self.assertTrue(out["ok"], out)
                self.assertEqual((out["width"], out["height"]), (160, 120))
                box = out["box"]
                self.assertGreater(box["width"], 0)
                self.assertLessEqual(box["x"] + box["width"], 160)
                self.assertLessEqual(box["y"] + box["height"], 120)
                _, _, png = console.raw("GET", out["picture"])
                _, headers, original = console.raw("GET", out["picture"] + "&as=original")
                self.assertEqual(headers["Content-Type"], "image/bmp")
                shown = Image.open(io.BytesIO(png)).convert("RGB")
                written = Image.open(io.BytesIO(original)).convert("RGB")
                self.assertEqual(shown.size, written.size)
                self.assertEqual(list(shown.getdata()), list(written.getdata()))
        out, _ = console.job("/api/face/capture?format=jpeg&size=3")
        self.assertTrue(out["ok"], out)
        _, headers, jpeg = console.raw("GET", out["picture"])
        self.assertEqual(headers["Content-Type"], "image/jpeg")
        self.assertEqual(jpeg[:2], b"\xff\xd8")
        # Nobody in front of the camera: the module refuses the picture, and the page says so.
        console.sim(action="face-away")
        out, _ = console.job("/api/face/capture?format=grey&size=3")
        self.assertFalse(out["ok"])
        self.assertEqual(out["exit"], 1)

    def test_face_register_and_recognise(self):
        console.sim(action="face-show", face=8)
        out, _ = console.job("/api/face/register?user=7")
        self.assertTrue(out["ok"], out)
        out, _ = console.job("/api/face/recognise")
        self.assertTrue(out["ok"], out)
        self.assertEqual(out["result"]["user"], 7)

    def test_firmware_progress_and_crc(self):
        image = os.urandom(20000)
        out, seen = console.job("/api/firmware?block=1024", body=image)
        self.assertTrue(out["ok"], out)
        self.assertEqual(out["result"]["crc32"], f"{zlib.crc32(image):08x}")
        done = [j["progress"]["done"] for j in seen]
        self.assertEqual(done, sorted(done))
        self.assertEqual(seen[-1]["progress"], {"done": 20000, "total": 20000, "estimated": False})
        console.sim(action="fault", name="no-reply")
        out, _ = console.job("/api/firmware?block=1024", body=image)
        self.assertFalse(out["ok"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
