#!/usr/bin/python3
"""The page in a real browser (Debian's chromium, headless, through
/usr/bin/chromedriver), opened from disk and from a static server on
127.0.0.1: the shipped samples, a raw frame file, a cut-short WAV and inputs
that are not G.729 are given to input#files at once; every downloaded WAV and
the ZIP of all are compared byte for byte with g729a-decode's output; the
refusals are read; no request may leave the page; every control must have an
accessible name and be reached by the keyboard in order; the page must fit a
390 px phone. Screenshots after decoding go to the work folder."""
import argparse
import base64
import functools
import http.server
import io
import json
import pathlib
import shutil
import struct
import subprocess
import sys
import threading
import time
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

CHROMEDRIVER = "/usr/bin/chromedriver"
CHROMIUM = "/usr/bin/chromium"
CSP = ("default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval'; worker-src blob:; "
       "style-src 'unsafe-inline'; img-src data: blob:; media-src blob:; connect-src 'none'")
STATUS_DONE = "5"
TIMEOUT = 60
LONG_REPEATS = 100
SPEED_INPUT = "hello-frames.g729"


def data_chunk(wav):
    """The offset and declared size of a WAV file's data chunk."""
    pos = 12
    while pos + 8 <= len(wav):
        tag, size = wav[pos:pos + 4], struct.unpack_from("<I", wav, pos + 4)[0]
        if tag == b"data":
            return pos + 8, size
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def make_inputs(samples, work):
    """The inputs, each with what the page must say of it: ("decoded", a text
    its findings hold) or ("refused", a text of the refusal)."""
    inputs = work / "inputs"
    shutil.rmtree(inputs, ignore_errors=True)
    inputs.mkdir(parents=True)
    cases = []
    hello = (samples / "en-female-hello.g729a.wav").read_bytes()
    shutil.copy(samples / "en-female-hello.g729a.wav", inputs / "en-female-hello.g729a.wav")
    cases.append(("en-female-hello.g729a.wav", "decoded", "Every frame passes the parity check."))

    weather = (samples / "en-male-weather.g729a.wav").read_bytes()
    start, size = data_chunk(weather)
    (inputs / "weather-cut.wav").write_bytes(weather[:start + 1000 + 4])  # 100 frames and 4 bytes
    cases.append(("weather-cut.wav", "decoded", f"Cut short: the WAV header declares {size // 10} frames"))

    shutil.copy(samples / "en-female-hello.source.wav", inputs / "speech-pcm.wav")
    cases.append(("speech-pcm.wav", "refused", "Its WAV header says so (the format chunk declares 16-bit PCM)"))
    noise = bytes((i * 7919 + (i >> 3) * 104729) & 0xFF for i in range(4000))
    (inputs / "noise.g729").write_bytes(noise)
    cases.append(("noise.g729", "refused", "does not look like G.729 frames"))
    (inputs / "empty.g729").write_bytes(b"")
    cases.append(("empty.g729", "refused", "holds no G.729 frame"))

    start, size = data_chunk(hello)
    # Long enough (5.4 minutes) for the decoding speed to be measured.
    (inputs / "hello-frames.g729").write_bytes(hello[start:start + size] * LONG_REPEATS)
    cases.append(("hello-frames.g729", "decoded", "Raw G.729 frames without a header"))
    # The same output name as the first sample's: the ZIP must keep both.
    (inputs / "en-female-hello.g729a.g729").write_bytes(hello[start:start + size])
    cases.append(("en-female-hello.g729a.g729", "decoded", "Raw G.729 frames without a header"))

    for sample in sorted(samples.glob("*.g729a.wav")):
        if sample.name != "en-female-hello.g729a.wav":
            shutil.copy(sample, inputs / sample.name)
            cases.append((sample.name, "decoded", "Every frame passes the parity check."))
    return inputs, cases


def expected_outputs(decode, inputs, cases, work):
    """g729a-decode's WAV file for each input the page decodes."""
    out = work / "expected"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    expected = {}
    for name, outcome, _ in cases:
        if outcome != "decoded":
            continue
        target = out / (name.rsplit(".", 1)[0] + ".pcm.wav")
        subprocess.run([decode, "-q", str(inputs / name), str(target)], check=True)
        if target.name in expected:  # the ZIP's second file of one name
            assert expected[target.name] == target.read_bytes(), "the test's two files of one name must decode alike"
            expected[target.name.replace(".pcm.wav", " (2).pcm.wav")] = target.read_bytes()
        expected[target.name] = target.read_bytes()
    return expected


class Server:
    """A static server for one folder on 127.0.0.1, on a free port."""

    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=str(folder))
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return f"http://127.0.0.1:{self.httpd.server_port}/{name}"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def browser(downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1280,1000"):
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    return driver


def requests_made(driver):
    """The URLs of every request the page's frames and workers began."""
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
    return urls


def wait_for(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def download(driver, link, folder, name):
    """Clicks a download link with folder, new, as the download folder; the
    bytes of the one file it must receive under the name given."""
    folder.mkdir()
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(folder)})
    link.click()
    wait_for(lambda: [p.name for p in folder.iterdir()] == [name], f"the download {name} alone in {folder}")
    return (folder / name).read_bytes()


class Failures:
    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)
            print("FAIL", message)


def items_by_name(driver):
    items = {}
    for li in driver.find_elements(By.CSS_SELECTOR, "#results > li"):
        items[li.find_element(By.TAG_NAME, "h3").text] = li
    return items


def drop_file(driver, path, name):
    """Drops a file on the drop zone as a user's drag and drop does."""
    driver.execute_script("""
        const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], arguments[1]));
        document.getElementById("drop").dispatchEvent(
            new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    """, base64.b64encode(path.read_bytes()).decode("ascii"), name)


def check_accessible_names(driver, failures, where):
    controls = driver.find_elements(By.CSS_SELECTOR, "input, button, a, audio, progress, select, textarea, "
                                                     "canvas, [tabindex], [role]")
    for control in controls:
        if control.tag_name == "a" and not control.is_displayed():
            continue
        failures.check(control.accessible_name.strip() != "",
                       f"{where}: a {control.tag_name} without an accessible name: {control.get_attribute('outerHTML')[:120]}")


def check_focus_order(driver, failures, where):
    """Tab from the top: the picker first, then the ZIP link, then each file's
    player and download link in the order of the list."""
    driver.execute_script("window.scrollTo(0, 0)")
    driver.find_element(By.TAG_NAME, "h1").click()  # where sequential focus starts
    order = []
    for _ in range(200):
        ActionChains(driver).send_keys(Keys.TAB).perform()
        key = driver.execute_script(
            "const e = document.activeElement;"
            "return e.id || (e.tagName + ':' + (e.getAttribute('aria-label') || e.textContent))")
        if order and key == order[0]:
            break
        if not order or order[-1] != key:  # a player's own buttons keep the focus on it
            order.append(key)
    links = [k for k in order if k.startswith("A:Download ") and ".pcm.wav" in k]
    expected_links = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "#results a.download")]
    failures.check(order[:2] == ["files", "zip"], f"{where}: focus starts {order[:2]}, not the picker then the ZIP link")
    failures.check([k[2:] for k in links] == expected_links,
                   f"{where}: the download links are not reached in the list's order: {links}")


def screenshot(driver, path, width, until=None):
    """The page at a width, whole or down to the element until."""
    driver.set_window_size(width, 1000)
    time.sleep(0.3)
    height = driver.execute_script(
        "const e = arguments[0] && document.querySelector(arguments[0]);"
        "return e ? Math.ceil(e.getBoundingClientRect().bottom + scrollY + 16)"
        "         : document.documentElement.scrollHeight", until)
    shot = driver.execute_cdp_cmd("Page.captureScreenshot", {
        "format": "png", "captureBeyondViewport": True,
        "clip": {"x": 0, "y": 0, "width": width, "height": height, "scale": 1}})
    path.write_bytes(base64.b64decode(shot["data"]))


def run_page(url, label, inputs, cases, expected, work, failures, take_screenshots):
    downloads = work / f"downloads-{label}"
    shutil.rmtree(downloads, ignore_errors=True)
    downloads.mkdir()
    driver = browser(downloads)
    try:
        driver.get(url)
        csp = driver.find_element(By.CSS_SELECTOR, 'meta[http-equiv="Content-Security-Policy"]').get_attribute("content")
        failures.check(csp == CSP, f"{label}: the Content-Security-Policy is {csp!r}")
        failures.check("no network request" in driver.find_element(By.ID, "privacy").text,
                       f"{label}: the privacy statement is missing at the top")
        driver.find_element(By.ID, "files").send_keys("\n".join(str(inputs / name) for name, _, _ in cases))
        wait_for(lambda: all(li.get_attribute("data-status") for li in items_by_name(driver).values())
                 and len(items_by_name(driver)) == len(cases), "every file to be decoded or refused")
        items = items_by_name(driver)
        for name, outcome, text in cases:
            li = items[name]
            done = li.get_attribute("data-status") == STATUS_DONE
            failures.check(done == (outcome == "decoded"), f"{label}: {name} was not {outcome}: {li.text}")
            failures.check(text in li.text, f"{label}: {name} does not say {text!r}: {li.text}")
            if not done:
                failures.check(not li.find_elements(By.TAG_NAME, "a"), f"{label}: refused {name} offers a download")
                continue
            link = li.find_element(By.CSS_SELECTOR, "a.download")
            output = link.get_attribute("download")
            got = download(driver, link, downloads / name, output)
            failures.check(got == expected.get(output), f"{label}: {output} differs from g729a-decode's")
            audio = li.find_element(By.TAG_NAME, "audio")
            failures.check(audio.get_attribute("src").startswith("blob:"), f"{label}: {name} has no player")
            frames = float(li.get_attribute("data-frames"))
            seconds = float(li.get_attribute("data-decode-seconds"))
            if name == SPEED_INPUT:
                print(f"{label}: {name}: {frames / 100:.2f} s of speech decoded in {seconds * 1000:.1f} ms, "
                      f"{frames / 100 / max(seconds, 1e-6):.0f} x real time")

        zip_bytes = download(driver, driver.find_element(By.ID, "zip"), downloads / "all", "decoded.zip")
        archive = zipfile.ZipFile(io.BytesIO(zip_bytes))
        failures.check(archive.testzip() is None, f"{label}: the ZIP fails its CRC check")
        members = {info.filename: archive.read(info) for info in archive.infolist()}
        failures.check(members == expected, f"{label}: the ZIP holds {sorted(members)}, not g729a-decode's files")

        # A file dropped on the page, under another name, decodes alike.
        drop_file(driver, inputs / "es-male-numbers.g729a.wav", "dropped.wav")
        dropped = wait_for(lambda: items_by_name(driver).get("dropped.wav"), "the dropped file's entry")
        wait_for(lambda: dropped.get_attribute("data-status"), "the dropped file to be decoded")
        link = dropped.find_element(By.CSS_SELECTOR, "a.download")
        got = download(driver, link, downloads / "dropped", "dropped.pcm.wav")
        failures.check(got == expected["es-male-numbers.g729a.pcm.wav"], f"{label}: the dropped file decodes otherwise")

        check_accessible_names(driver, failures, label)
        check_focus_order(driver, failures, label)
        if take_screenshots:
            screenshot(driver, work / "desktop.png", 1280)
            # The picture in doc/: down to the first refusals.
            screenshot(driver, work / "desktop-top.png", 1280, "#results > li:nth-child(4)")
            screenshot(driver, work / "phone.png", 390)
            overflow = driver.execute_script("return document.documentElement.scrollWidth")
            failures.check(overflow <= 390, f"{label}: at 390 px the page is {overflow} px wide")

        errors = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        failures.check(not errors, f"{label}: the console shows errors: {errors}")

        page_requests = [u for u in requests_made(driver) if not u.startswith(("blob:", "data:"))]
        failures.check(page_requests == [url], f"{label}: requests beside the page itself: {page_requests}")
    finally:
        driver.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True, type=pathlib.Path)
    parser.add_argument("--decode", required=True)
    parser.add_argument("--samples", required=True, type=pathlib.Path)
    parser.add_argument("--work", required=True, type=pathlib.Path)
    args = parser.parse_args()
    if not pathlib.Path(args.decode).is_file():
        print(f"browser test: no g729a-decode at {args.decode} to compare with; build the release preset "
              "first or configure with -DG729A_NATIVE_DECODE=PATH")
        return 1
    args.work.mkdir(parents=True, exist_ok=True)
    inputs, cases = make_inputs(args.samples, args.work)
    expected = expected_outputs(args.decode, inputs, cases, args.work)
    failures = Failures()
    run_page(args.page.resolve().as_uri(), "file", inputs, cases, expected, args.work, failures, False)
    server = Server(args.page.parent)
    try:
        run_page(server.url(args.page.name), "http", inputs, cases, expected, args.work, failures, True)
    finally:
        server.close()
    print(f"page: {args.page.stat().st_size} bytes; screenshots in {args.work}")
    return 1 if failures.messages else 0


if __name__ == "__main__":
    sys.exit(main())
