"""The maintenance commands of the main window, driven as a person would:
the WebView2 repair against a local HTTPS redirect server, the loopback
inputs in the registry, the sound settings button, the cache cleaning and the
folder and web-site buttons.

Runs the build whose WebView2 link points at 127.0.0.1 (DADUDE_TOOLS_EXE,
with DADUDE_WEBVIEW2_HOST naming that host and port). Programs the product
starts are stood in for by the recorder (DADUDE_RECORDER), which notes that
it ran; the browser is Wine's, pointed at a recording script for the run.
"""

import os
import shutil
import ssl
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from harness import MAIN_TITLE, ROOT, WINE64_RUN, check, check_equal, required_file, run_scenarios

EXE_VARIABLE = "DADUDE_TOOLS_EXE"

LIST_ID = 1000
REPAIR_EDGE, VISIT_SITE, OPEN_INSTALL_DIR, SOUND_SETTINGS, REPAIR_LOOPBACK, OPEN_DATA_DIR = range(1001, 1007)
MENU_CLEAR_CACHE = 2  # the second item of the popup menu "操作"

WEBVIEW2_HOST = os.environ.get("DADUDE_WEBVIEW2_HOST", "127.0.0.1:18443")
LINK_PATH = "/fwlink/p/?LinkId=2124703"
LINK = f"https://{WEBVIEW2_HOST}{LINK_PATH}"

PREFIX = Path(os.environ.get("WINEPREFIX", ROOT / "build" / "wineprefix"))
DRIVE_C = PREFIX / "drive_c"
INSTALL_DIR = DRIVE_C / "RArade"
DATA_DIR = DRIVE_C / "ZTbak"
BOOTSTRAPPER = INSTALL_DIR / "edgeRuntime.exe"
BOOTSTRAPPER_RAN = INSTALL_DIR / "edgeRuntime.exe.ran"

LOOPBACK_KEY = r"HKLM\SYSTEM\CurrentControlSet\Control\Class\0005\Settings\filter\Rear"
LOOPBACK_VALUES = ("DigitalinputMonitor", "DigitalStereoMix")


# ---- helpers ------------------------------------------------------------

def wine(*args):
    """Runs a Wine console program (reg.exe and the like); returns its output."""
    result = subprocess.run([str(WINE64_RUN), *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=60)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def app_data():
    """The prefix's roaming application-data folder as Linux sees it."""
    users = DRIVE_C / "users"
    user = os.environ.get("USER") or "root"
    folder = users / user / "AppData" / "Roaming"
    check(folder.is_dir(), f"no application-data folder at {folder}")
    return folder


def processes_with(fragment):
    """PIDs of this machine's processes whose command line holds fragment."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if fragment in command:
            found.append(int(entry.name))
    return found


def kill_pids(pids):
    for pid in pids:
        try:
            os.kill(pid, 9)
        except OSError:
            pass


def open_main_window(s, catalogue=("测试产品----prodA.exe",)):
    """Publishes the installed build so that it is current, serves the
    catalogue, starts the program and waits until the list is filled."""
    exe = s.install()
    s.publish(exe)
    (s.server_dir / "listAll.html").write_bytes("\r\n".join(catalogue).encode("utf-8") + b"\r\n")
    s.server()
    s.start()
    window = s.driver.find_window(MAIN_TITLE, visible=True, timeout=90000)
    hwnd = window["hwnd"]
    s.wait_until(lambda: s.driver.call("lv_info", hwnd=hwnd, id=LIST_ID)["rows"] >= 1, 30, "the product rows")
    return hwnd, window["pid"]


def explorer_windows(d):
    """Titles of the visible Explorer windows."""
    return {w["title"] for w in d.call("windows")["windows"] if w["visible"] and w["class"] == "ExplorerWClass"}


def close_explorer_windows(d):
    """Closes Explorer's folder windows as a person would; killing Explorer
    instead leaves Wine's shell unable to open the next ones."""
    for window in d.call("windows")["windows"]:
        if window["class"] == "ExplorerWClass":
            d.call("close", check_ok=False, hwnd=window["hwnd"])
            d.call("wait_gone", check_ok=False, hwnd=window["hwnd"], timeout=5000)


def no_message_box(s, pid, seconds=2.0):
    answer = s.driver.call("message_box", check_ok=False, pid=pid, timeout=int(seconds * 1000))
    check(not answer.get("ok"), f"no message box expected, got {answer}")


class Browser:
    """Wine's browser launcher pointed at a script that records each URL."""

    def __init__(self, folder):
        self.log = Path(folder) / "browser.log"
        self.script = Path(folder) / "browser.sh"
        self.script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{self.log}"\n')
        self.script.chmod(0o755)
        code, output = wine("reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/d",
                            str(self.script), "/f")
        check(code == 0, f"could not point the browser at the recorder: {output}")

    def urls(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def close(self):
        wine("reg", "delete", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/f")


# ---- the WebView2 redirect server ---------------------------------------

class RedirectServer:
    """HTTPS on the link's host with a self-signed certificate. The link
    answers as mode says; /dl/... serves the recorder as the bootstrapper.
    Every request is noted as (path, Referer)."""

    def __init__(self, folder, payload):
        self.mode = "301-lower"
        self.delay = 0.0
        self.payload = payload
        self.requests = []
        cert, key = Path(folder) / "cert.pem", Path(folder) / "key.pem"
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                               "-subj", "/CN=127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        check(made.returncode == 0, f"openssl could not make a certificate: {made.stderr!r}")
        host, port = WEBVIEW2_HOST.rsplit(":", 1)
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append((self.path, self.headers.get("Referer")))
                if self.path.startswith("/dl/"):
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Length", str(len(server.payload)))
                    self.end_headers()
                    self.wfile.write(server.payload)
                    return
                time.sleep(server.delay)
                target = f"https://{WEBVIEW2_HOST}/dl/edge-setup.exe"
                lines = {
                    "301-lower": ["HTTP/1.1 301 Moved Permanently", f"location: {target}"],
                    "301-tab": ["HTTP/1.1 301 Moved Permanently", f"Location: {target}\t"],
                    "302": ["HTTP/1.1 302 Found", f"Location: {target}"],
                }[server.mode]
                raw = "\r\n".join(lines + ["Content-Length: 0", "Connection: close", "", ""])
                self.wfile.write(raw.encode("ascii"))
                self.close_connection = True

        self.httpd = ThreadingHTTPServer((host, int(port)), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def clean_install_dir():
    for path in (BOOTSTRAPPER, BOOTSTRAPPER_RAN):
        if path.exists():
            path.unlink()


def recorded_runs():
    return BOOTSTRAPPER_RAN.read_text(encoding="utf-8").splitlines() if BOOTSTRAPPER_RAN.exists() else []


def caption(s, hwnd):
    return s.driver.text(hwnd, REPAIR_EDGE)


# ---- scenarios ----------------------------------------------------------

def webview2_repair(s):
    recorder = required_file("DADUDE_RECORDER")
    payload = recorder.read_bytes()
    clean_install_dir()
    redirect = RedirectServer(s.dir, payload)
    browser = Browser(s.dir)
    try:
        hwnd, pid = open_main_window(s)
        d = s.driver
        check_equal(caption(s, hwnd), "修复Edge", "caption before the repair")

        # A lower-case header name; the caption shows the work while the
        # window is blocked on the slow link.
        # (The window does not answer while it waits, so its caption is read
        # until a read gets through; the screenshot shows it painted.)
        redirect.delay = 4.0
        d.call("click", hwnd=hwnd, id=REPAIR_EDGE)
        time.sleep(0.5)
        s.screenshot("repairing")
        s.wait_until(lambda: caption(s, hwnd) == "修复中", 3, "the caption 修复中 while repairing", interval=0.2)
        s.wait_until(lambda: recorded_runs(), 40, "the downloaded bootstrapper to run")
        d.wait_text(hwnd, REPAIR_EDGE, equals="修复Edge")
        redirect.delay = 0.0
        check_equal(BOOTSTRAPPER.read_bytes(), payload, "saved bootstrapper")
        check_equal(redirect.requests, [(LINK_PATH, LINK), ("/dl/edge-setup.exe", LINK)],
                    "requests (path, Referer)")
        check("RArade\\edgeRuntime.exe" in recorded_runs()[0], f"the saved file ran: {recorded_runs()}")

        # Present already: started again without any request.
        redirect.requests.clear()
        d.call("click", hwnd=hwnd, id=REPAIR_EDGE)
        s.wait_until(lambda: len(recorded_runs()) == 2, 30, "the second start")
        d.wait_text(hwnd, REPAIR_EDGE, equals="修复Edge")
        check_equal(redirect.requests, [], "requests of the second click")

        # A tab before CR LF stays part of the location: the download is
        # asked for with it (WinHTTP sends it escaped) and is started.
        clean_install_dir()
        redirect.requests.clear()
        redirect.mode = "301-tab"
        d.call("click", hwnd=hwnd, id=REPAIR_EDGE)
        s.wait_until(lambda: recorded_runs(), 40, "the bootstrapper fetched with the tab to run")
        d.wait_text(hwnd, REPAIR_EDGE, equals="修复Edge")
        check(len(redirect.requests) == 2 and redirect.requests[1][0] in ("/dl/edge-setup.exe%09",
                                                                          "/dl/edge-setup.exe\t"),
              f"the download asked for with the tab kept: {redirect.requests}")

        # Any other status than 301 is a failed download: Cancel does nothing more.
        clean_install_dir()
        redirect.requests.clear()
        redirect.mode = "302"
        d.call("click", hwnd=hwnd, id=REPAIR_EDGE)
        box = d.message_box("询问", pid=pid, timeout=30000)
        check_equal(box["text"], "下载失败,是否手动下载?", "question text")
        check_equal(caption(s, hwnd), "修复Edge", "caption during the question")
        s.screenshot("download-failed")
        d.call("answer", hwnd=box["hwnd"], button="cancel")
        time.sleep(1.0)
        check_equal([path for path, _ in redirect.requests], [LINK_PATH], "requests after a 302")
        check(not BOOTSTRAPPER.exists() and not recorded_runs(), "nothing saved or started after a 302")
        check_equal(browser.urls(), [], "browser after Cancel")

        # Unreachable: OK opens the link in the browser.
        redirect.stop()
        redirect = None
        d.call("click", hwnd=hwnd, id=REPAIR_EDGE)
        box = d.message_box("询问", pid=pid, timeout=30000)
        check_equal(box["text"], "下载失败,是否手动下载?", "question text when unreachable")
        d.call("answer", hwnd=box["hwnd"], button="ok")
        s.wait_until(lambda: browser.urls(), 30, "the browser to be asked for the link")
        check_equal(browser.urls(), [LINK], "URL opened in the browser")
        check_equal(caption(s, hwnd), "修复Edge", "caption after the question")
    finally:
        if redirect:
            redirect.stop()
        browser.close()
        clean_install_dir()


def reg_value(name):
    """(type, data) of a loopback value as reg.exe shows it, or None."""
    code, output = wine("reg", "query", LOOPBACK_KEY, "/v", name)
    if code != 0:
        return None
    for line in output.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0] == name:
            return parts[1], parts[2]
    return None


def loopback_repair(s):
    wine("reg", "delete", LOOPBACK_KEY, "/f")
    try:
        hwnd, pid = open_main_window(s)
        d = s.driver

        def repair_and_cancel(what):
            d.call("click", hwnd=hwnd, id=REPAIR_LOOPBACK)
            box = d.message_box("询问", pid=pid, timeout=20000)
            check_equal(box["text"], "修复成功,重启后生效,现在重启吗?", f"question ({what})")
            d.call("answer", hwnd=box["hwnd"], button="cancel")
            for name in LOOPBACK_VALUES:
                check_equal(reg_value(name), ("REG_DWORD", "0x1"), f"{name} ({what})")

        # Both absent: written, and Cancel leaves them written without a restart.
        repair_and_cancel("both absent")
        check(d.call("windows", pid=pid)["windows"], "the program still runs after Cancel")

        # Both 1: the information text only.
        d.call("click", hwnd=hwnd, id=REPAIR_LOOPBACK)
        box = d.message_box("提示", pid=pid, timeout=20000)
        check_equal(box["text"], "无需修复,如果未生效,请重启后再试.", "information text")
        s.screenshot("loopback-fine")
        d.call("answer", hwnd=box["hwnd"], button="ok")

        # One stored as a string reads as 0: both are rewritten as DWORD 1.
        code, output = wine("reg", "add", LOOPBACK_KEY, "/v", "DigitalStereoMix", "/t", "REG_SZ", "/d", "1", "/f")
        check(code == 0, f"reg add: {output}")
        repair_and_cancel("one a string")
    finally:
        wine("reg", "delete", LOOPBACK_KEY, "/f")


def sound_settings(s):
    hwnd, pid = open_main_window(s)
    d = s.driver
    if DATA_DIR.exists():
        shutil.rmtree(DATA_DIR)
    before = set(processes_with("mmsys.cpl")) | set(processes_with("ZTbak"))
    try:
        started = time.time()
        d.call("click", hwnd=hwnd, id=SOUND_SETTINGS)
        check(not d.control(hwnd, SOUND_SETTINGS)["enabled"], "the button is disabled at once")
        refused = d.call("click", check_ok=False, hwnd=hwnd, id=SOUND_SETTINGS)
        check(not refused["ok"], "a second click within the wait is refused")
        # The window keeps working: another button does its job meanwhile.
        d.call("click", hwnd=hwnd, id=OPEN_DATA_DIR)
        s.wait_until(DATA_DIR.is_dir, 1.5, "the data folder made during the wait")
        check(not d.control(hwnd, SOUND_SETTINGS)["enabled"], "still disabled while the other button worked")
        d.call("wait_enabled", hwnd=hwnd, id=SOUND_SETTINGS, timeout=10000)
        waited = time.time() - started
        check(1.7 <= waited <= 6.0, f"disabled for about 2 s, was {waited:.1f} s")
        s.wait_until(lambda: "ZTbak" in explorer_windows(d), 20, "Explorer on the data folder")
    finally:
        close_explorer_windows(d)
        kill_pids((set(processes_with("mmsys.cpl")) | set(processes_with("ZTbak"))) - before)


def cache_cleaning(s):
    roaming = app_data()
    cache = roaming / "prodA.exe"
    if cache.exists():
        shutil.rmtree(cache)
    protect_key = roaming / "Microsoft" / "Protect" / "dadude-e2e-key.dat"
    files = [cache / "top.txt", cache / "sub" / "deep" / "file.txt", cache / "kept" / ".settings",
             roaming / "dadude-e2e-marker.txt", protect_key]
    for path in files:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("x")
    try:
        # The third row's name stays inside the install folder, so the
        # catalogue shows it, yet as a cache folder it would be the
        # application-data folder itself; the fourth names a folder of the
        # profile that is no program's cache.
        hwnd, pid = open_main_window(s, ("产品甲----prodA.exe", "产品乙----prodB.exe", "点----.",
                                         "微软----Microsoft"))
        d = s.driver
        s.wait_until(lambda: d.call("lv_info", hwnd=hwnd, id=LIST_ID)["rows"] == 4, 20, "four rows")

        def clear_cache(row):
            d.call("lv_select", hwnd=hwnd, id=LIST_ID, row=row)
            d.call("lv_rclick", hwnd=hwnd, id=LIST_ID, row=row)
            d.call("menu", pid=pid, timeout=10000)
            d.call("menu_choose", index=MENU_CLEAR_CACHE, pid=pid)

        # No selection: nothing at all.
        clear_cache(0)
        no_message_box(s, pid)
        check((cache / "top.txt").exists(), "nothing deleted without a selection")

        clear_cache(1)
        box = d.message_box("提示", pid=pid, timeout=20000)
        check_equal(box["text"], "目标缓存清理成功!", "cleaning text")
        s.screenshot("cache-cleaned")
        d.call("answer", hwnd=box["hwnd"], button="ok")
        check(not (cache / "top.txt").exists() and not (cache / "sub").exists(), "the cache tree is removed")
        check((cache / "kept" / ".settings").exists(), "the dot-named file stays, with its folders")

        # A product without a cache folder: the text all the same.
        clear_cache(2)
        box = d.message_box("提示", pid=pid, timeout=20000)
        d.call("answer", hwnd=box["hwnd"], button="ok")

        # Names that are no program file's: answered as no row is, silently,
        # and nothing of the profile is deleted.
        clear_cache(3)
        no_message_box(s, pid)
        check((roaming / "dadude-e2e-marker.txt").exists(), "the application-data folder is untouched")
        check((cache / "kept" / ".settings").exists(), "nothing more removed by the unsafe row")
        clear_cache(4)
        no_message_box(s, pid)
        check(protect_key.exists(), "the profile's Microsoft folder is untouched")
    finally:
        if protect_key.exists():
            protect_key.unlink()
        if cache.exists():
            shutil.rmtree(cache)
        marker = roaming / "dadude-e2e-marker.txt"
        if marker.exists():
            marker.unlink()


def folders_and_site(s):
    for folder in (INSTALL_DIR, DATA_DIR):
        if folder.exists():
            shutil.rmtree(folder)
    before = set(processes_with("RArade")) | set(processes_with("ZTbak"))
    browser = Browser(s.dir)
    try:
        hwnd, pid = open_main_window(s)
        d = s.driver
        d.call("click", hwnd=hwnd, id=OPEN_INSTALL_DIR)
        s.wait_until(INSTALL_DIR.is_dir, 10, "the install folder")
        s.wait_until(lambda: set(processes_with("RArade")) - before, 20, "Explorer on the install folder")
        check_equal(list(INSTALL_DIR.iterdir()), [], "a fresh install folder is empty")

        d.call("click", hwnd=hwnd, id=OPEN_DATA_DIR)
        s.wait_until(DATA_DIR.is_dir, 10, "the data folder")
        s.wait_until(lambda: set(processes_with("ZTbak")) - before, 20, "Explorer on the data folder")
        s.wait_until(lambda: explorer_windows(d) >= {"RArade", "ZTbak"}, 20, "both Explorer windows")
        s.screenshot("folders-opened")

        d.call("click", hwnd=hwnd, id=VISIT_SITE)
        s.wait_until(lambda: browser.urls(), 30, "the browser to be asked for the site")
        check_equal(len(browser.urls()), 1, "one URL opened")
        check(browser.urls()[0].startswith("http"), f"the vendor's site: {browser.urls()}")
        no_message_box(s, pid, 1.0)
    finally:
        browser.close()
        close_explorer_windows(s.driver)
        kill_pids((set(processes_with("RArade")) | set(processes_with("ZTbak"))) - before)


if __name__ == "__main__":
    run_scenarios([webview2_repair, loopback_repair, sound_settings, cache_cleaning, folders_and_site])
