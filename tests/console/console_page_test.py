"""The console page in a real headless Chromium (Debian's chromium and chromium-driver, driven by
python3-selenium) on `vorlix console --sim`: place a finger and enrol it, search and see the slot,
capture a fingerprint and compare the shown image pixel for pixel with the library's BMP, capture
a face picture and find the box overlay where the module said, and update the firmware until the
bar reads 100 %. One browser session; a screenshot of each step goes into WORK_FOLDER.

Usage: console_page_test.py VORLIX_BINARY WORK_FOLDER
Exits 77 (skipped) only when Chromium, its driver or Selenium is not installed.
"""
import base64
import http.client
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIP = 77

VORLIX, WORK = sys.argv[1], sys.argv[2]

chromium = shutil.which("chromium") or shutil.which("chromium-browser")
driver_path = shutil.which("chromedriver")
try:
    from PIL import Image
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as e:
    print("skipped: " + str(e))
    sys.exit(SKIP)
if not chromium or not driver_path:
    print("skipped: chromium or chromedriver is not on PATH")
    sys.exit(SKIP)


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.console = subprocess.Popen(
            [VORLIX, "--sim", "console", "--listen", "127.0.0.1:0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = cls.console.stdout.readline()
        m = re.search(r"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))", line)
        if not m:
            cls.console.kill()
            raise RuntimeError("no URL from the console: " + line)
        cls.url, cls.port, cls.token = m.group(1), int(m.group(2)), m.group(3)
        cls.profile = tempfile.mkdtemp(prefix="vorlix-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--window-size=1400,1950",
                    "--user-data-dir=" + cls.profile):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        cls.driver = webdriver.Chrome(service=Service(executable_path=driver_path),
                                      options=options)
        # The page rebuilds parts of itself (the store grid) as answers arrive.
        cls.wait = WebDriverWait(cls.driver, 30, poll_frequency=0.05,
                                 ignored_exceptions=(StaleElementReferenceException,))
        cls.shots = 0

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.console.terminate()
        cls.console.wait(10)
        cls.console.stdout.close()
        cls.console.stderr.close()
        shutil.rmtree(cls.profile, ignore_errors=True)

    # Helpers.
    def el(self, id_):
        return self.driver.find_element(By.ID, id_)

    def click(self, id_):
        self.el(id_).click()

    def text_of(self, id_):
        return self.el(id_).text

    def until_text(self, id_, text):
        self.wait.until(lambda d: text in self.text_of(id_),
                        f"#{id_} never showed {text!r}: last {self.text_of(id_)!r}")

    def shot(self, name):
        type(self).shots += 1
        path = os.path.join(WORK, f"{self.shots:02d}-{name}.png")
        self.driver.save_screenshot(path)
        return path

    def set_value(self, id_, value):
        field = self.el(id_)
        field.clear()
        field.send_keys(str(value))

    def api(self, path):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request("GET", path, headers={"X-Vorlix-Token": self.token})
            res = conn.getresponse()
            return res.status, res.read()
        finally:
            conn.close()

    def test_the_whole_page(self):
        d = self.driver
        d.get(self.url)
        self.wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
        self.assertIn("connected", self.text_of("link-summary"))
        self.assertIn("fingerprint and face", self.text_of("link-fields"))
        self.assertTrue(self.el("sim-panel").is_displayed())
        self.assertIn("CmdCheckComValid", self.text_of("trace-text"))
        self.shot("page")

        # Enrolment: place, lift, place again, as the page asks.
        self.set_value("sim-finger", 2)
        self.click("sim-place")
        self.until_text("sim-message", "finger place 2")
        self.set_value("finger-slot", 5)
        self.click("finger-enrol")
        self.until_text("finger-steps", "Lift the finger.")
        self.click("sim-lift")
        self.until_text("finger-steps", "Once more:")
        self.shot("enrol-place-again")
        self.click("sim-place")
        self.until_text("finger-message", "enrolled in slot 5")
        self.wait.until(lambda d: "used" in d.find_element(
            By.CSS_SELECTOR, "#store-grid button[data-slot='5']").get_attribute("class"))
        self.shot("enrolled")

        self.click("finger-search")
        self.until_text("finger-message", "found in slot 5")
        self.shot("search")

        # Capture: what the page shows is the library's BMP, pixel for pixel.
        self.click("finger-capture")
        self.until_text("finger-message", "captured 256 × 288")
        self.wait.until(lambda d: self.el("finger-image").get_attribute("data-shown"))
        shown = d.execute_script("""
            const img = document.getElementById('finger-image');
            const c = document.createElement('canvas');
            c.width = img.naturalWidth; c.height = img.naturalHeight;
            const g = c.getContext('2d');
            g.drawImage(img, 0, 0);
            const rgba = g.getImageData(0, 0, c.width, c.height).data;
            let grey = '';
            for (let i = 0; i < rgba.length; i += 4) grey += String.fromCharCode(rgba[i]);
            return [c.width, c.height, btoa(grey), img.src];
        """)
        width, height, grey, src = shown
        self.assertEqual((width, height), (256, 288))
        self.assertIn("/api/finger/image", src)
        status, bmp = self.api(self.el("finger-image").get_attribute("data-shown") + "&as=bmp")
        self.assertEqual(status, 200)
        written = Image.open(io.BytesIO(bmp)).convert("L")
        self.assertEqual(written.size, (256, 288))
        self.assertEqual(base64.b64decode(grey), written.tobytes())
        self.assertIn("✔", self.text_of("finger-grey"))
        self.shot("capture")

        # Face: the overlay sits where the module's detection put the face.
        self.set_value("sim-face", 4)
        self.click("sim-face-show")
        self.until_text("sim-message", "face show 4")
        self.click("face-capture")
        self.wait.until(lambda d: self.el("face-box").is_displayed())
        _, job = self.api("/api/job")
        box = json.loads(job)["outcome"]["box"]
        self.assertEqual(self.el("face-box").get_attribute("data-box"),
                         f"{box['x']},{box['y']},{box['width']},{box['height']}")
        img = self.el("face-image").rect
        overlay = self.el("face-box").rect
        scale = img["width"] / 320
        self.assertAlmostEqual(img["height"] / 240, scale, delta=0.01)
        for got, want in ((overlay["x"] - img["x"], box["x"] * scale),
                          (overlay["y"] - img["y"], box["y"] * scale),
                          (overlay["width"], box["width"] * scale),
                          (overlay["height"], box["height"] * scale)):
            self.assertAlmostEqual(got, want, delta=1.5)
        self.shot("face")

        # Firmware: a file through the file chooser, the bar to 100 %, the module's CRC-32.
        firmware = os.path.join(WORK, "firmware.bin")
        with open(firmware, "wb") as f:
            f.write(os.urandom(96 * 1024))
        self.el("fw-file").send_keys(firmware)
        self.set_value("fw-block", 2048)
        self.click("fw-update")
        self.until_text("fw-verdict", "CRC-32")
        self.assertEqual(self.text_of("fw-percent"), "100 %")
        self.assertEqual(self.el("fw-progress").get_attribute("value"), "100")
        self.assertIn("confirms", self.text_of("fw-verdict"))
        self.shot("firmware")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
