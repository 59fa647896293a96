"""The main window's product list under Wine: the catalogue's rows and their
states, installing a product, failed downloads and their retry, a missing
catalogue, a large catalogue, the popup menu on empty space, leaving during
a download, and installed products whose digest is not their line's
("有更新", "全部更新")."""

import ctypes
import getpass
import hashlib
import http.server
import os
import shutil
import socket
import struct
import threading
import time
import urllib.parse
import zlib
from pathlib import Path

from harness import BUILD, PORT, ScenarioFailure, Server, _wait_port_free, check, check_equal, run_scenarios

MAIN_TITLE = "DAdude"
LIST_ID = 1000
BUTTONS = {  # control ID: caption and client rectangle
    1001: ("修复Edge", [12, 295, 96, 32]),
    1002: ("访问官网", [120, 295, 96, 32]),
    1003: ("打开安装目录", [224, 296, 116, 32]),
    1004: ("查看内录", [11, 335, 96, 32]),
    1005: ("修复内录", [120, 335, 96, 32]),
    1006: ("打开数据目录", [224, 336, 116, 32]),
}
DOWNLOAD, CLEAR_CACHE = 1, 2  # positions in the popup menu "操作"
NOT_INSTALLED, INSTALLED, DOWNLOADING, NETWORK_ERROR = "未安装", "已安装", "下载中", "网络错误"
UPDATE_ALL = 3  # "全部更新", after the others
UPDATE_AVAILABLE = "有更新"
ALREADY_INSTALLED = "已经安装,请通过桌面快捷方式启动"
ALREADY_DOWNLOADING = "已经在下载了,请稍等"

PREFIX = Path(os.environ.get("WINEPREFIX", BUILD / "wineprefix"))
INSTALL_DIR = PREFIX / "drive_c" / "RArade"  # "C:\RArade\" as the program sees it
PRODUCT = (Path(__file__).resolve().parent / "sample-catalogue" / "recorder.exe").read_bytes()


def desktop_dir():
    """Where the shell's desktop folder of the test prefix really is (Wine may
    link it to the home directory)."""
    return (PREFIX / "drive_c" / "users" / getpass.getuser() / "Desktop").resolve()


def catalogue(lines, end="\r\n"):
    return end.join(lines).encode("utf-8")


def read_shortcut(path):
    """The target path and show command stored in a shell link file."""
    data = Path(path).read_bytes()
    check(len(data) >= 0x4C and struct.unpack_from("<I", data, 0)[0] == 0x4C, f"{path} is no shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    show = struct.unpack_from("<I", data, 0x3C)[0]
    at = 0x4C
    if flags & 0x1:  # an item list comes first
        at += 2 + struct.unpack_from("<H", data, at)[0]
    check(flags & 0x2, f"{path} has no link information")
    _, header_size, _, _, base = struct.unpack_from("<5I", data, at)
    if header_size >= 0x24:
        start = at + struct.unpack_from("<I", data, at + 28)[0]
        end = start
        while data[end:end + 2] != b"\0\0":
            end += 2
        target = data[start:end].decode("utf-16-le")
    else:
        start = at + base
        target = data[start:data.index(b"\0", start)].decode("ascii", "replace")
    return target, show


class ScriptedServer:
    """A loopback server for what the vendor's tool does not do: answers held
    back (until released or for some seconds) and connections dropped without
    an answer. Everything else is served from folder; a missing file is 404."""

    def __init__(self, folder, hold=None, drop=(), drip=None, drop_first=None, cut_first=None, deflate=None):
        self.folder = Path(folder)
        # path -> "asked" (sent deflate-encoded when the request's
        # Accept-Encoding names deflate) or "always"
        self.deflate = dict(deflate or {})
        self.accept_encodings = []  # (path, Accept-Encoding) of each request
        # path -> bytes of the body sent before its first answer breaks off;
        # that path's answers name an entity tag, and ignore any Range.
        self.cut_first = dict(cut_first or {})
        self.ranges = []  # (path, Range, If-Range) of each request
        self.drop_first = dict(drop_first or {})  # path -> how many of its first requests are dropped
        self.hold = dict(hold or {})  # path -> seconds the body is held back
        self.drip = dict(drip or {})  # path -> seconds over which the body is sent in 20 parts
        self.drop = set(drop)
        self.release = threading.Event()
        self.paths = []
        self.httpd = None

    def start(self):
        _wait_port_free()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/").replace("\\", "/")
                owner.paths.append(path)
                owner.ranges.append((path, self.headers.get("Range"), self.headers.get("If-Range")))
                asked = self.headers.get("Accept-Encoding")
                owner.accept_encodings.append((path, asked))
                if path in owner.drop or owner.paths.count(path) <= owner.drop_first.get(path, 0):
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                file = owner.folder / path
                if not path or not file.is_file():
                    body = b"<html>404 not found</html>"
                    self.send_response(404)
                else:
                    body = file.read_bytes()
                    self.send_response(200)
                    takes_deflate = "deflate" in [c.split(";")[0].strip().lower() for c in (asked or "").split(",")]
                    if owner.deflate.get(path) == "always" or (owner.deflate.get(path) == "asked" and takes_deflate):
                        body = zlib.compress(body, 9)  # HTTP's "deflate" is the zlib format
                        self.send_header("Content-Encoding", "deflate")
                self.send_header("Content-Length", str(len(body)))
                if path in owner.cut_first:
                    self.send_header("ETag", '"scripted"')
                self.end_headers()
                if path in owner.cut_first and owner.paths.count(path) == 1:
                    self.close_connection = True
                    try:
                        self.wfile.write(body[:owner.cut_first[path]])
                        self.wfile.flush()
                        self.connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                    return
                if path in owner.hold:
                    owner.release.wait(owner.hold[path])
                try:
                    if path in owner.drip:
                        step = (len(body) + 19) // 20
                        for at in range(0, len(body), step):
                            self.wfile.write(body[at:at + step])
                            self.wfile.flush()
                            time.sleep(owner.drip[path] / 20)
                    else:
                        self.wfile.write(body)
                except OSError:
                    pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return self

    def stop(self):
        self.release.set()
        if self.httpd:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.httpd = None


class MainWindow:
    """DAdude started against a server that holds the running build (so the
    update check passes), the catalogue and the given product files."""

    def __init__(self, s, catalogue_bytes, files=None, present=(), server=None, planted=None, installed=None):
        if INSTALL_DIR.exists():
            shutil.rmtree(INSTALL_DIR)
        for name in present:  # products already installed before the run
            (INSTALL_DIR / name).parent.mkdir(parents=True, exist_ok=True)
            (INSTALL_DIR / name).write_bytes(PRODUCT)
        for name, data in (installed or {}).items():  # the same, with bytes of their own
            (INSTALL_DIR / name).parent.mkdir(parents=True, exist_ok=True)
            (INSTALL_DIR / name).write_bytes(data)
        # Files another user put there, which every user may write: Wine
        # reads a file's access list from its Unix mode.
        for name, data in (planted or {}).items():
            (INSTALL_DIR / name).parent.mkdir(parents=True, exist_ok=True)
            (INSTALL_DIR / name).write_bytes(data)
            (INSTALL_DIR / name).chmod(0o666)
        self.s = s
        self.d = s.driver
        exe = s.install()
        s.publish(exe)
        if catalogue_bytes is not None:  # None: the server has no catalogue
            (s.server_dir / "listAll.html").write_bytes(catalogue_bytes)
        for name, data in (files or {}).items():
            (s.server_dir / name).write_bytes(data)
        if server is None:
            s.server()
        else:
            s.servers.append(server.start())
        self.app = s.start()
        try:
            window = self.d.find_window(MAIN_TITLE, visible=True, timeout=90000)
        except ScenarioFailure as error:
            raise ScenarioFailure(f"{error}; the program's exit code: {self.app.wait(0)}")
        self.hwnd, self.pid = window["hwnd"], window["pid"]

    @classmethod
    def on_screen(cls, s, window, app=None):
        """The main window that is already open (after an update, say)."""
        w = cls.__new__(cls)
        w.s, w.d, w.app = s, s.driver, app
        w.hwnd, w.pid = window["hwnd"], window["pid"]
        return w

    def cells(self, max_rows=None):
        fields = {} if max_rows is None else {"max_rows": max_rows}
        return self.d.call("lv_cells", hwnd=self.hwnd, id=LIST_ID, **fields)["cells"]

    def state(self, row):
        # Reading stops at the row asked for: a long list is read across
        # processes cell by cell, which takes seconds for a thousand rows.
        return self.cells(max_rows=row)[row - 1][2]

    def wait_cells(self, expected, timeout=30):
        last = [None]

        def same():
            last[0] = self.cells()
            return last[0] == expected
        try:
            self.s.wait_until(same, timeout, "the product rows")
        except ScenarioFailure:
            raise ScenarioFailure(f"rows: expected {expected!r}, got {last[0]!r}")

    def wait_state(self, row, state, timeout=30):
        self.s.wait_until(lambda: self.state(row) == state, timeout, f"row {row} to read {state}")

    def menu(self, row, choice):
        """Right click on row (0: empty space) and choose an item of "操作"."""
        # The window shows before the catalogue thread has filled the rows;
        # on a loaded machine the first ones may not be there yet.
        if row > 0:
            self.s.wait_until(lambda: len(self.cells(max_rows=row)) >= row, 30, f"row {row} to be shown")
        self.d.call("lv_select", hwnd=self.hwnd, id=LIST_ID, row=row)
        self.d.call("lv_rclick", hwnd=self.hwnd, id=LIST_ID, row=row)
        self.d.call("menu", pid=self.pid, timeout=10000)
        self.d.call("menu_choose", index=choice, pid=self.pid, timeout=10000)

    def expect_info(self, text):
        box = self.d.message_box("提示", pid=self.pid)
        check_equal(box["text"], text, "information text")
        self.d.call("answer", hwnd=box["hwnd"], button="ok")

    def expect_no_message_box(self, seconds=2):
        answer = self.d.call("message_box", check_ok=False, pid=self.pid, timeout=int(seconds * 1000))
        check(not answer.get("ok"), f"no message box expected, got {answer}")


def remove_shortcuts(names):
    for name in names:
        path = desktop_dir() / name
        if path.exists():
            path.unlink()


# -- scenarios ---------------------------------------------------------------

def rows_states_and_layout(s):
    lines = [
        "普通产品----plain.exe",
        "",
        "甲----B----C",
        "A",
        "A----",
        "----B",
        "乙--------B",
        "丙-----B",
        "嘰淺工具----嘰淺.exe",  # second bytes 0x5C in code page 936
        "已装产品----present.exe",
        "越界----..\\evil.exe",
        "盘符----C:\\evil.exe",
        "流----a.exe:stream",
        "末行----last.exe",  # no CR LF after the last line
    ]
    # Saved by an editor that writes a byte-order mark: no part of the first name.
    w = MainWindow(s, b"\xef\xbb\xbf" + catalogue(lines), present=["present.exe"])
    w.wait_cells([
        ["普通产品", "plain.exe", NOT_INSTALLED],
        ["甲", "B", NOT_INSTALLED],
        ["", "B", NOT_INSTALLED],
        ["乙", "", NOT_INSTALLED],
        ["丙", "-B", NOT_INSTALLED],
        ["嘰淺工具", "嘰淺.exe", NOT_INSTALLED],
        ["已装产品", "present.exe", INSTALLED],
        ["末行", "last.exe", NOT_INSTALLED],
    ])
    info = w.d.call("lv_info", hwnd=w.hwnd, id=LIST_ID)
    check_equal((info["header_visible"], info["width"], info["columns"]), (False, 375, 3), "header, width, columns")
    rect = w.d.call("rect", hwnd=w.hwnd)
    check_equal(rect["window"][2:], [399, 464], "outer size")
    controls = {c["id"]: c for c in w.d.call("controls", hwnd=w.hwnd)["controls"]}
    check_equal(controls[LIST_ID]["rect"], [4, 4, 375, 262], "list place and size")
    for control_id, (caption, place) in BUTTONS.items():
        check_equal((controls[control_id]["text"], controls[control_id]["rect"]), (caption, place),
                    f"button {control_id}")
    check_equal(w.d.text(w.hwnd), MAIN_TITLE, "title")
    s.check_icon({"hwnd": w.hwnd, "title": MAIN_TITLE}, "filled")  # takes the screenshot


def bare_lf_catalogue_is_one_line(s):
    w = MainWindow(s, catalogue(["甲----a.exe", "乙----b.exe", ""], end="\n"))
    w.wait_cells([["甲", "a.exe\n乙", NOT_INSTALLED]])


def install_then_repeat(s):
    shortcuts = ["测试产品.lnk", "慢速产品.lnk"]
    remove_shortcuts(shortcuts)
    try:
        server = ScriptedServer(s.server_dir, hold={"slow.exe": 120})
        w = MainWindow(s, catalogue(["测试产品----dl.exe", "慢速产品----slow.exe"]),
                       files={"dl.exe": PRODUCT, "slow.exe": PRODUCT + b"slow"}, server=server)
        w.wait_cells([["测试产品", "dl.exe", NOT_INSTALLED], ["慢速产品", "slow.exe", NOT_INSTALLED]])

        w.menu(1, DOWNLOAD)
        w.wait_state(1, INSTALLED, timeout=20)
        check_equal((INSTALL_DIR / "dl.exe").read_bytes(), PRODUCT, "installed program file")
        link = desktop_dir() / "测试产品.lnk"
        s.wait_until(link.exists, 10, f"the shortcut {link}")
        check_equal(read_shortcut(link), ("C:\\RArade\\dl.exe", 5), "shortcut target and show command")

        w.menu(1, DOWNLOAD)
        w.expect_info(ALREADY_INSTALLED)

        w.menu(2, DOWNLOAD)
        w.wait_state(2, DOWNLOADING, timeout=10)
        w.menu(2, DOWNLOAD)
        w.expect_info(ALREADY_DOWNLOADING)
        # The held download goes to a temporary file, never to the program's name.
        held = sorted(p.name for p in INSTALL_DIR.iterdir())
        check(held[0] == "dl.exe" and all(n.startswith("slow.exe.") and n.endswith(".part") for n in held[1:]),
              f"no program file of the held download on disk: {held}")
        check_equal(w.state(2), DOWNLOADING, "row 2 while held")
        server.release.set()
        w.wait_state(2, INSTALLED, timeout=20)
        check_equal((INSTALL_DIR / "slow.exe").read_bytes(), PRODUCT + b"slow", "the held program file")
        check_equal(sorted(p.name for p in INSTALL_DIR.iterdir()), ["dl.exe", "slow.exe"], "no temporary file left")
    finally:
        remove_shortcuts(shortcuts)


def failed_downloads_retry(s):
    shortcuts = ["缺失产品.lnk", "断网产品.lnk"]
    remove_shortcuts(shortcuts)
    try:
        w = MainWindow(s, catalogue(["缺失产品----missing.exe", "断网产品----offline.exe"]))
        w.wait_cells([["缺失产品", "missing.exe", NOT_INSTALLED], ["断网产品", "offline.exe", NOT_INSTALLED]])

        w.menu(1, DOWNLOAD)  # the server answers 404 with a page
        w.wait_state(1, NETWORK_ERROR, timeout=20)
        s.servers[0].stop()
        w.menu(2, DOWNLOAD)  # nobody listens
        w.wait_state(2, NETWORK_ERROR, timeout=30)
        check(not INSTALL_DIR.exists() or not any(INSTALL_DIR.iterdir()), "nothing written for failed downloads")
        check(not any((desktop_dir() / n).exists() for n in shortcuts), "no shortcut for failed downloads")

        for name in ["missing.exe", "offline.exe"]:
            (s.server_dir / name).write_bytes(PRODUCT)
        s.server()
        for row in (1, 2):
            w.menu(row, DOWNLOAD)
            w.wait_state(row, INSTALLED, timeout=20)
        check((desktop_dir() / "断网产品.lnk").exists(), "shortcut after the retry")
    finally:
        remove_shortcuts(shortcuts)


def unwritable_program_file(s):
    shortcuts = ["子目录产品.lnk"]
    remove_shortcuts(shortcuts)
    try:
        (s.server_dir / "sub").mkdir()
        (s.server_dir / "sub" / "x.exe").write_bytes(PRODUCT)
        w = MainWindow(s, catalogue(["子目录产品----sub\\x.exe"]), present=["sub"],  # a file where the folder goes
                       server=ScriptedServer(s.server_dir))
        w.wait_cells([["子目录产品", "sub\\x.exe", NOT_INSTALLED]])
        w.menu(1, DOWNLOAD)
        w.wait_state(1, NETWORK_ERROR, timeout=20)
        check(not (desktop_dir() / shortcuts[0]).exists(), "no shortcut to a program file that was not written")
        check_equal(sorted(p.name for p in INSTALL_DIR.iterdir()), ["sub"], "nothing else written")

        (INSTALL_DIR / "sub").unlink()
        w.menu(1, DOWNLOAD)
        w.wait_state(1, INSTALLED, timeout=20)
        check_equal((INSTALL_DIR / "sub" / "x.exe").read_bytes(), PRODUCT, "program file in its folder")
    finally:
        remove_shortcuts(shortcuts)


def expect_network_error_and_exit(s, w):
    box = w.d.message_box("错误", pid=w.pid, timeout=60000)
    check_equal(box["text"], "网络错误,稍后再试!", "error text")
    w.d.call("answer", hwnd=box["hwnd"], button="ok")
    check_equal(w.app.wait(30), 0, "exit code after the error")


def empty_catalogue_ends_the_program(s):
    expect_network_error_and_exit(s, MainWindow(s, b""))


def missing_catalogue_ends_the_program(s):
    server = ScriptedServer(s.server_dir)  # answered 404 with a page
    w = MainWindow(s, None, server=server)
    expect_network_error_and_exit(s, w)
    check_equal(server.paths.count("listAll.html"), 1, "catalogue requests: an answer is never asked for again")


def dropped_catalogue_ends_the_program(s):
    server = ScriptedServer(s.server_dir, drop={"listAll.html"})
    w = MainWindow(s, catalogue(["甲----a.exe"]), server=server)
    expect_network_error_and_exit(s, w)
    # A connection that gives no answer is tried again three times first.
    check_equal(server.paths.count("listAll.html"), 4, "catalogue requests")


def a_catalogue_dropped_twice_still_arrives(s):
    server = ScriptedServer(s.server_dir, drop_first={"listAll.html": 2})
    w = MainWindow(s, catalogue(["甲----a.exe"]), server=server)
    w.wait_cells([["甲", "a.exe", NOT_INSTALLED]])
    w.expect_no_message_box()
    check_equal(server.paths.count("listAll.html"), 3, "catalogue requests")


def the_network_comes_up_after_the_start(s):
    """Started at sign-in before the network is up: the server comes 3 s
    after the program, and the update check and the catalogue get through
    without anyone pressing retry."""
    if INSTALL_DIR.exists():
        shutil.rmtree(INSTALL_DIR)
    exe = s.install()
    s.publish(exe)
    (s.server_dir / "listAll.html").write_bytes(catalogue(["甲----a.exe"]))
    app = s.start()
    time.sleep(3)
    check(app.running(), "the program still runs while the server is away")
    server = s.server()
    window = s.driver.find_window(MAIN_TITLE, visible=True, timeout=30000)
    check("/launcherversion.html" in server.paths(), "the version file asked for once the server is up")
    s.wait_until(lambda: s.driver.call("lv_cells", hwnd=window["hwnd"], id=LIST_ID)["cells"]
                 == [["甲", "a.exe", NOT_INSTALLED]], 30, "the product rows")


def thousand_products(s):
    count = 1000
    lines = [f"产品{i}----p{i}.exe" for i in range(1, count + 1)]
    server = ScriptedServer(s.server_dir, hold={"p1.exe": 3})
    w = MainWindow(s, catalogue(lines), files={f"p{count}.exe": PRODUCT, "p1.exe": PRODUCT}, server=server)
    try:
        w.wait_cells([[f"产品{i}", f"p{i}.exe", NOT_INSTALLED] for i in range(1, count + 1)], timeout=120)

        w.menu(count, DOWNLOAD)
        w.wait_state(count, INSTALLED, timeout=90)
        check((INSTALL_DIR / f"p{count}.exe").exists(), f"p{count}.exe installed")

        # How soon a finished download shows: measured on a row that can be
        # read quickly from outside; the poll looks only at rows being
        # downloaded, so a row's place in the list plays no part.
        appeared = []
        target = INSTALL_DIR / "p1.exe"

        def watch_file():
            end = time.time() + 60
            while time.time() < end and not target.exists():
                time.sleep(0.005)
            appeared.append(time.time())
        watcher = threading.Thread(target=watch_file, daemon=True)
        watcher.start()
        w.menu(1, DOWNLOAD)
        w.wait_state(1, INSTALLED, timeout=60)
        installed = time.time()
        watcher.join(5)
        check(appeared and target.exists(), "the program file appeared")
        latency = installed - appeared[0]
        print(f"     row 1 of {count} read {INSTALLED} {latency:.2f} s after its file appeared", flush=True)
        check(latency <= 1.5, f"row 1 turned {INSTALLED} {latency:.2f} s after its file appeared")
    finally:
        remove_shortcuts([f"产品{count}.lnk", "产品1.lnk"])


def menu_on_empty_space(s):
    w = MainWindow(s, catalogue(["甲----a.exe", "乙----b.exe"]), files={"a.exe": PRODUCT})
    expected = [["甲", "a.exe", NOT_INSTALLED], ["乙", "b.exe", NOT_INSTALLED]]
    w.wait_cells(expected)
    for choice in (DOWNLOAD, CLEAR_CACHE):
        w.menu(0, choice)
        w.expect_no_message_box()
        check_equal(w.cells(), expected, "rows after a command on no row")
    check("a.exe" not in s.servers[0].paths(), "nothing was downloaded")
    check(w.app.running(), "the program keeps running")


def close_during_download(s):
    server = ScriptedServer(s.server_dir, hold={"slow.exe": 120})
    w = MainWindow(s, catalogue(["慢速产品----slow.exe"]), files={"slow.exe": PRODUCT}, server=server)
    w.wait_cells([["慢速产品", "slow.exe", NOT_INSTALLED]])
    w.menu(1, DOWNLOAD)
    w.wait_state(1, DOWNLOADING)
    s.wait_until(lambda: "slow.exe" in server.paths, 10, "the download request")
    started = time.time()
    w.d.call("close", hwnd=w.hwnd)
    check_equal(w.app.wait(15), 0, "exit code after closing")
    check(time.time() - started < 10, "the program ended at once")
    check(not (INSTALL_DIR / "slow.exe").exists(), "no program file from the cut download")
    check_equal(list(INSTALL_DIR.iterdir()), [], "nor its temporary file")


def a_slow_catalogue_leaves_the_window_on_screen(s):
    """The catalogue is fetched while the main window is on screen, so a slow
    server never leaves the program running with no window at all."""
    server = ScriptedServer(s.server_dir, hold={"listAll.html": 120})
    w = MainWindow(s, catalogue(["甲----a.exe"]), server=server)  # visible well before the hold ends
    s.wait_until(lambda: "listAll.html" in server.paths, 10, "the catalogue request")
    check_equal(w.cells(), [], "no rows before the catalogue arrives")
    w.expect_no_message_box()
    s.screenshot("waiting-for-the-catalogue")
    server.release.set()
    w.wait_cells([["甲", "a.exe", NOT_INSTALLED]])


def closing_while_the_catalogue_is_fetched_ends_the_program(s):
    server = ScriptedServer(s.server_dir, hold={"listAll.html": 120})
    w = MainWindow(s, catalogue(["甲----a.exe"]), server=server)
    s.wait_until(lambda: "listAll.html" in server.paths, 10, "the catalogue request")
    started = time.time()
    w.d.call("close", hwnd=w.hwnd)
    check_equal(w.app.wait(15), 0, "exit code after closing")
    check(time.time() - started < 10, "the program ended at once")


FEEDBACK_STRIP_ID = 1007


def the_strip_shows_download_progress(s):
    """The strip under the list fills with a product download's bytes as they
    arrive, and is empty again once it is done; the row's state text stays
    "下载中" meanwhile."""
    big = PRODUCT + bytes(2 << 20)  # the product's bytes, with room to watch them arrive
    server = ScriptedServer(s.server_dir, drip={"big.exe": 8})
    remove_shortcuts(["大产品.lnk"])
    w = MainWindow(s, catalogue(["大产品----big.exe"]), files={"big.exe": big}, server=server)
    try:
        w.wait_cells([["大产品", "big.exe", NOT_INSTALLED]])
        def strip_now():
            bar = w.d.call("progress", hwnd=w.hwnd, id=FEEDBACK_STRIP_ID)
            bar["visible"] = w.d.call("control", hwnd=w.hwnd, id=FEEDBACK_STRIP_ID)["visible"]
            return bar

        strip = strip_now()
        check(strip["pos"] == 0 and not strip["visible"], f"the strip is empty and hidden before any download: {strip}")
        w.menu(1, DOWNLOAD)
        seen = []
        end = time.time() + 30
        while time.time() < end and w.state(1) == DOWNLOADING:
            now = strip_now()
            if now["visible"] and now["pos"] > 0 and not any(p > 0 for p, _ in seen):
                s.screenshot("strip-while-downloading")
            seen.append((now["pos"], now["visible"]))
            time.sleep(0.25)
        w.wait_state(1, INSTALLED, timeout=20)
        moving = [p for p, shown in seen if 0 < p < strip["high"] and shown]
        check(len(set(moving)) >= 3 and moving == sorted(moving),
              f"the strip shows and grows through several steps while the product arrives: {seen}")
        s.wait_until(lambda: (lambda b: b["pos"] == 0 and not b["visible"])(strip_now()), 5,
                     "the strip to empty and hide after the download")
        check_equal((INSTALL_DIR / "big.exe").read_bytes(), big, "the product file, whole")
        only_the_product_is_left()
    finally:
        remove_shortcuts(["大产品.lnk"])


VK_TAB, VK_APPS, VK_F10 = 0x09, 0x5D, 0x79


def keyboard_tab_order_and_menu(s):
    """Real key presses: Tab and Shift+Tab move through the list and the six
    buttons in their visual order, and the context-menu key and Shift+F10
    open "操作" at the selected row, acting on that row."""
    remove_shortcuts(["乙.lnk"])
    w = MainWindow(s, catalogue(["甲----a.exe", "乙----b.exe"]), files={"b.exe": PRODUCT})
    try:
        keyboard_scenario(s, w)
    finally:
        remove_shortcuts(["乙.lnk"])


def keyboard_scenario(s, w):
    w.wait_cells([["甲", "a.exe", NOT_INSTALLED], ["乙", "b.exe", NOT_INSTALLED]])
    d = w.d

    def focus_becomes(expected, what):
        s.wait_until(lambda: d.call("focus", hwnd=w.hwnd)["id"] == expected, 5,
                     f"the focus on control {expected} ({what}); it is on {d.call('focus', hwnd=w.hwnd)['id']}")

    focus_becomes(LIST_ID, "the first stop once the window is active")
    for control in [1001, 1002, 1003, 1004, 1005, 1006, LIST_ID]:
        d.call("type", hwnd=w.hwnd, vk=VK_TAB)
        focus_becomes(control, "after Tab")
    d.call("type", hwnd=w.hwnd, vk=VK_TAB, shift=True)
    focus_becomes(1006, "after Shift+Tab from the list")
    d.call("type", hwnd=w.hwnd, vk=VK_TAB)
    focus_becomes(LIST_ID, "after Tab")

    list_x, list_y, list_w, list_h = d.call("rect", hwnd=w.hwnd, id=LIST_ID)["window"]
    places = {}
    for row, keys in [(1, {"vk": VK_F10, "shift": True}), (2, {"vk": VK_APPS})]:
        d.call("lv_select", hwnd=w.hwnd, id=LIST_ID, row=row)
        d.call("type", hwnd=w.hwnd, **keys)
        menu = d.call("menu", pid=w.pid, timeout=10000)
        x, y, _, _ = d.call("rect", hwnd=menu["hwnd"])["window"]
        check(list_x <= x < list_x + list_w // 2 and list_y < y < list_y + list_h,
              f"the menu of row {row} opens at the row, inside the list: menu at {x},{y}, list {list_x},{list_y}")
        places[row] = (x, y)
        if row == 1:
            d.call("menu_cancel", pid=w.pid, timeout=10000)
        else:
            d.call("menu_choose", index=DOWNLOAD, pid=w.pid, timeout=10000)
    check(places[1][0] == places[2][0] and 8 <= places[2][1] - places[1][1] <= 40,
          f"one row height apart, at the same left edge: {places}")
    w.wait_state(2, INSTALLED, timeout=20)
    check_equal(w.cells()[0][2], NOT_INSTALLED, "the row that was not chosen stays as it was")


def a_product_that_is_running(s):
    """Windows refuses to replace an exe that a process runs: the row says to
    close the program, the checked download is kept, and the next "下载"
    puts it in place without fetching it again; the program's end removes a
    download still kept."""
    shortcuts = ["运行产品.lnk", "另一产品.lnk"]
    remove_shortcuts(shortcuts)
    new_build = PRODUCT + b"new build"
    close_first = ["请先关闭 运行产品 再更新", "请先关闭 另一产品 再更新"]
    try:
        server = ScriptedServer(s.server_dir)
        # Files every user may write read "未安装", so "下载" replaces them.
        w = MainWindow(s, catalogue(["运行产品----run.exe", "另一产品----other.exe"]),
                       files={"run.exe": new_build, "other.exe": new_build}, server=server,
                       planted={"run.exe": PRODUCT, "other.exe": PRODUCT})
        w.wait_cells([["运行产品", "run.exe", NOT_INSTALLED], ["另一产品", "other.exe", NOT_INSTALLED]])
        products, boxes = [], []
        for name in ["run.exe", "other.exe"]:
            # The sample product runs until its message box is answered.
            path = f"C:\\RArade\\{name}"
            products.append(s.start(exe=path))
            found = []
            s.wait_until(lambda: found.extend(s.driver.call("processes", under=path)["processes"]) or found, 30,
                         f"the process of {path}")
            boxes.append(s.driver.message_box("DAdude sample product", pid=found[0]["pid"], timeout=30000))
            check_equal(boxes[-1]["text"], path, "the running product's own path")

        started = time.time()
        w.menu(1, DOWNLOAD)
        w.wait_state(1, close_first[0], timeout=30)
        check(time.time() - started < 8, "told at once, not after the waits for a briefly held file")
        check_equal(server.paths.count("run.exe"), 1, "requests for the product")
        check_equal((INSTALL_DIR / "run.exe").read_bytes(), PRODUCT, "the running program's file")
        kept = [p.name for p in INSTALL_DIR.iterdir() if p.name.startswith("run.exe.") and p.name.endswith(".part")]
        check_equal(len(kept), 1, f"the kept download on disk: {sorted(p.name for p in INSTALL_DIR.iterdir())}")
        check(not (desktop_dir() / shortcuts[0]).exists(), "no shortcut while the file is not in place")

        w.menu(1, DOWNLOAD)  # still running: still kept, nothing fetched
        w.wait_state(1, close_first[0], timeout=30)
        check_equal(server.paths.count("run.exe"), 1, "requests for the product after a second try")

        s.driver.call("answer", hwnd=boxes[0]["hwnd"], button="ok")
        check_equal(products[0].wait(15), 0, "the product's exit code")
        w.menu(1, DOWNLOAD)
        w.wait_state(1, INSTALLED, timeout=30)
        check_equal((INSTALL_DIR / "run.exe").read_bytes(), new_build, "the program file after the product ended")
        check_equal(server.paths.count("run.exe"), 1, "requests for the product after it ended")
        link = desktop_dir() / shortcuts[0]
        s.wait_until(link.exists, 10, f"the shortcut {link}")

        w.menu(2, DOWNLOAD)
        w.wait_state(2, close_first[1], timeout=30)
        check(any(p.name.startswith("other.exe.") for p in INSTALL_DIR.iterdir()), "the second kept download")
        w.d.call("close", hwnd=w.hwnd)
        check_equal(w.app.wait(15), 0, "exit code after closing")
        check_equal(sorted(p.name for p in INSTALL_DIR.iterdir()), ["other.exe", "run.exe"],
                    "the program's end removes the kept download")
        check_equal((INSTALL_DIR / "other.exe").read_bytes(), PRODUCT, "the program that still runs")
    finally:
        remove_shortcuts(shortcuts)


def a_product_of(size):
    """The sample product followed by bytes that repeat rarely, size in all."""
    return (PRODUCT + bytes((i * 7 + i // 251) % 256 for i in range(size)))[:size]


def a_resumed_download_against_serve(s):
    """A link that breaks every connection after 1 MiB: the product still
    installs whole, each later request asking serve for the rest of it, and
    hardly more than its size crosses the link."""
    big = a_product_of(3 << 20)
    server = Server(s.server_dir, s.dir / "server0.log", cut_after=1 << 20)
    remove_shortcuts(["续传产品.lnk"])
    w = MainWindow(s, catalogue(["续传产品----big.exe"]), files={"big.exe": big}, server=server)
    try:
        w.wait_cells([["续传产品", "big.exe", NOT_INSTALLED]])
        sent_before = server.proxy.sent
        w.menu(1, DOWNLOAD)
        w.wait_state(1, INSTALLED, timeout=60)
        check_equal((INSTALL_DIR / "big.exe").read_bytes(), big, "the product file, whole")
        only_the_product_is_left()
        answers = [line.split(" ", 2)[2] for line in server.requests() if line.startswith("GET /big.exe ")]
        check(len(answers) >= 4 and answers[0] == "200" and all(a.startswith("206 bytes ") for a in answers[1:]),
              f"one whole answer, then only ranges: {answers}")
        starts = [int(a.split(" ")[2].split("-")[0]) for a in answers[1:]]
        check(starts == sorted(starts) and all(a.endswith(f"/{len(big)}") for a in answers[1:]),
              f"each range starts further on in the same file: {answers}")
        carried = server.proxy.sent - sent_before
        check(carried <= 1.05 * len(big), f"{carried} bytes crossed the link for {len(big)}")
    finally:
        remove_shortcuts(["续传产品.lnk"])


def only_the_product_is_left():
    """The install folder holds big.exe alone. The row may read "已安装" a
    moment before the download's partial file and its resume record are
    gone: the state poll sees the program file as soon as it is renamed in
    place, and the removals follow it within milliseconds."""
    end = time.time() + 5
    while True:
        names = sorted(p.name for p in INSTALL_DIR.iterdir())
        if names == ["big.exe"] or time.time() > end:
            break
        time.sleep(0.1)
    check_equal(names, ["big.exe"], "no temporary file is left")


def a_server_without_ranges_restarts_from_0(s):
    """A server that answers every request whole: after the first answer
    breaks off, the request for the rest gets the whole file again, and the
    product is made of that answer alone (its line's SHA-256 is checked over
    the bytes kept, so a digest still fed by the first answer would fail)."""
    big = a_product_of(1 << 20)
    server = ScriptedServer(s.server_dir, cut_first={"big.exe": 300000})
    remove_shortcuts(["整传产品.lnk"])
    line = "整传产品----big.exe----" + hashlib.sha256(big).hexdigest()
    w = MainWindow(s, catalogue([line]), files={"big.exe": big}, server=server)
    try:
        w.wait_cells([["整传产品", "big.exe", NOT_INSTALLED]])
        w.menu(1, DOWNLOAD)
        w.wait_state(1, INSTALLED, timeout=60)
        check_equal((INSTALL_DIR / "big.exe").read_bytes(), big, "the product file, whole")
        only_the_product_is_left()
        asked = [(r, i) for path, r, i in server.ranges if path == "big.exe"]
        check(len(asked) == 2 and asked[0] == (None, None), f"two requests, the first a whole one: {asked}")
        kept = int(asked[1][0].removeprefix("bytes=").removesuffix("-")) if asked[1][0] else -1
        check(0 < kept <= 300000 and asked[1][1] == '"scripted"',
              f"the second asks for the rest, guarded by the entity tag: {asked}")
    finally:
        remove_shortcuts(["整传产品.lnk"])


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class FileReads:
    """Counts the reads of one file's contents by any process (inotify's
    IN_ACCESS); opening it or reading its attributes is no read."""

    IN_ACCESS = 0x1

    def __init__(self, path):
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        check(self.fd >= 0, f"inotify_init1: errno {ctypes.get_errno()}")
        watch = self.libc.inotify_add_watch(self.fd, str(path).encode(), self.IN_ACCESS)
        check(watch >= 0, f"inotify_add_watch {path}: errno {ctypes.get_errno()}")
        self.count = 0

    def reads(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.count
            at = 0
            while at + 16 <= len(data):
                _, mask, _, name_len = struct.unpack_from("<iIII", data, at)
                self.count += bool(mask & self.IN_ACCESS)
                at += 16 + name_len

    def close(self):
        os.close(self.fd)


def start_again(w):
    """The program started once more after w's run ended, with the install
    folder and the server as they are."""
    again = object.__new__(MainWindow)
    again.s, again.d = w.s, w.d
    again.app = w.s.start()
    window = w.d.find_window(MAIN_TITLE, visible=True, timeout=90000)
    again.hwnd, again.pid = window["hwnd"], window["pid"]
    return again


def stale_product_is_shown_then_updated(s):
    """A program file whose SHA-256 is not the one its line names reads
    "有更新"; "下载" replaces it with the checked product and keeps the
    shortcut. One whose served bytes do not have the line's digest is
    refused and the installed file stays. A current one, and one whose line
    has no digest, keep "已安装"."""
    digest = sha256(PRODUCT)
    shortcuts = ["旧版产品.lnk", "坏包产品.lnk"]
    remove_shortcuts(shortcuts)
    old = PRODUCT[:-100] + b"an older build of the product"
    try:
        server = ScriptedServer(s.server_dir, hold={"old.exe": 120})
        w = MainWindow(s, catalogue([f"旧版产品----old.exe----{digest}", f"现版产品----cur.exe----{digest}",
                                     f"坏包产品----bad.exe----{digest}", "无摘要产品----plain.exe"]),
                       files={"old.exe": PRODUCT, "cur.exe": PRODUCT, "bad.exe": PRODUCT + b"tampered"},
                       installed={"old.exe": old, "cur.exe": PRODUCT, "bad.exe": old, "plain.exe": old},
                       server=server)
        w.wait_cells([["旧版产品", "old.exe", UPDATE_AVAILABLE], ["现版产品", "cur.exe", INSTALLED],
                      ["坏包产品", "bad.exe", UPDATE_AVAILABLE], ["无摘要产品", "plain.exe", INSTALLED]])
        s.screenshot("stale")
        w.menu(2, DOWNLOAD)
        w.expect_info(ALREADY_INSTALLED)

        w.menu(1, DOWNLOAD)
        w.wait_state(1, DOWNLOADING, timeout=10)
        # The old file under the program's name is no finished download: the
        # row waits for the new one over more than one poll sweep.
        s.wait_until(lambda: "old.exe" in server.paths, 10, "the download request")
        time.sleep(2.5)
        check_equal(w.state(1), DOWNLOADING, "the row while the update is held")
        check_equal((INSTALL_DIR / "old.exe").read_bytes(), old, "the old file while the update is held")
        server.release.set()
        w.wait_state(1, INSTALLED, timeout=20)
        check_equal(sha256((INSTALL_DIR / "old.exe").read_bytes()), digest, "the updated program file")
        link = desktop_dir() / "旧版产品.lnk"
        s.wait_until(link.exists, 10, f"the shortcut {link}")
        check_equal(read_shortcut(link), ("C:\\RArade\\old.exe", 5), "shortcut target and show command")

        w.menu(3, DOWNLOAD)
        w.wait_state(3, NETWORK_ERROR, timeout=20)
        check_equal((INSTALL_DIR / "bad.exe").read_bytes(), old, "the refused download leaves the file")
        check(not (desktop_dir() / "坏包产品.lnk").exists(), "no shortcut for the refused download")
        check_equal(sorted(p.name for p in INSTALL_DIR.iterdir()), ["bad.exe", "cur.exe", "old.exe", "plain.exe"],
                    "no temporary file left")
        check_equal([row[2] for row in w.cells()], [INSTALLED, INSTALLED, NETWORK_ERROR, INSTALLED], "final states")
    finally:
        remove_shortcuts(shortcuts)


def update_all_updates_the_stale_rows_in_turn(s):
    """"全部更新" takes every "有更新" row, downloads one at a time, and leaves
    current rows, rows without a digest and rows not installed alone."""
    digest = sha256(PRODUCT)
    names = {"甲": "a.exe", "乙": "b.exe", "丙": "c.exe", "丁": "d.exe", "戊": "e.exe"}
    shortcuts = [f"{n}.lnk" for n in names]
    remove_shortcuts(shortcuts)
    old = PRODUCT + b"old"
    try:
        server = ScriptedServer(s.server_dir, hold={"a.exe": 120})
        w = MainWindow(s, catalogue([f"甲----a.exe----{digest}", f"乙----b.exe----{digest}",
                                     f"丙----c.exe----{digest}", "丁----d.exe", f"戊----e.exe----{digest}"]),
                       files={name: PRODUCT for name in names.values()}, server=server,
                       installed={"a.exe": old, "b.exe": old, "c.exe": PRODUCT, "d.exe": old})
        w.wait_cells([["甲", "a.exe", UPDATE_AVAILABLE], ["乙", "b.exe", UPDATE_AVAILABLE], ["丙", "c.exe", INSTALLED],
                      ["丁", "d.exe", INSTALLED], ["戊", "e.exe", NOT_INSTALLED]])
        w.menu(3, UPDATE_ALL)
        # Both rows are taken at once; the second waits for the first download.
        w.wait_cells([["甲", "a.exe", DOWNLOADING], ["乙", "b.exe", DOWNLOADING], ["丙", "c.exe", INSTALLED],
                      ["丁", "d.exe", INSTALLED], ["戊", "e.exe", NOT_INSTALLED]], timeout=10)
        s.wait_until(lambda: "a.exe" in server.paths, 10, "the first download")
        time.sleep(2)
        check_equal([p for p in server.paths if p.endswith(".exe")], ["a.exe"], "one download at a time")
        w.menu(2, DOWNLOAD)
        w.expect_info(ALREADY_DOWNLOADING)
        server.release.set()
        w.wait_cells([["甲", "a.exe", INSTALLED], ["乙", "b.exe", INSTALLED], ["丙", "c.exe", INSTALLED],
                      ["丁", "d.exe", INSTALLED], ["戊", "e.exe", NOT_INSTALLED]], timeout=30)
        check_equal([p for p in server.paths if p.endswith(".exe")], ["a.exe", "b.exe"], "the downloads made")
        for name, data in [("a.exe", PRODUCT), ("b.exe", PRODUCT), ("c.exe", PRODUCT), ("d.exe", old)]:
            check_equal(sha256((INSTALL_DIR / name).read_bytes()), sha256(data), name)
        check(not (INSTALL_DIR / "e.exe").exists(), "a product not installed stays so")
        for name in ["甲.lnk", "乙.lnk"]:
            s.wait_until((desktop_dir() / name).exists, 10, f"the shortcut {name}")
        # With no row reading "有更新" the item does nothing, whatever row is chosen.
        w.menu(5, UPDATE_ALL)
        w.expect_no_message_box(2)
        check_equal(w.state(5), NOT_INSTALLED, "the row not installed after a 全部更新 with nothing stale")
        check("e.exe" not in server.paths, "nothing downloaded by a 全部更新 with nothing stale")
    finally:
        remove_shortcuts(shortcuts)


def a_stale_large_product_is_seen_soon_and_remembered(s):
    """A 64 MiB program file whose line names another digest reads "有更新"
    within 2 s of the list's fill; at the next start it reads so again
    without its contents being read (the recorded digest is used)."""
    big = bytes(64 << 20)
    w = MainWindow(s, catalogue([f"大产品----big.exe----{sha256(PRODUCT)}"]), files={"big.exe": PRODUCT},
                   installed={"big.exe": big})
    reads = FileReads(INSTALL_DIR / "big.exe")
    try:
        def fill_to_stale(window):
            shown = time.time()
            s.wait_until(lambda: window.cells(), 30, "the list's fill")
            filled = time.time()
            s.wait_until(lambda: window.state(1) == UPDATE_AVAILABLE, 30, "the row to read 有更新", interval=0.02)
            print(f"  (the window on screen to 有更新: {time.time() - shown:.2f} s)")
            return time.time() - filled

        first = fill_to_stale(w)
        print(f"  64 MiB product: 有更新 {first:.2f} s after the fill (first start)")
        check(first <= 2.0, f"有更新 within 2 s of the fill, took {first:.2f} s")
        check(reads.reads() > 0, "the first start read the file")
        w.d.call("close", hwnd=w.hwnd)
        check_equal(w.app.wait(15), 0, "exit code after closing")

        reads.reads()
        before = reads.count
        again = start_again(w)
        second = fill_to_stale(again)
        print(f"  64 MiB product: 有更新 {second:.2f} s after the fill (next start, from the record)")
        check(second <= 2.0, f"有更新 within 2 s of the fill at the next start, took {second:.2f} s")
        time.sleep(1)
        check_equal(reads.reads() - before, 0, "reads of the file at the next start")
        check_equal((INSTALL_DIR / "big.exe").stat().st_size, len(big), "the file is untouched")
    finally:
        reads.close()


def answers_compressed_when_asked_for(s):
    """A server that compresses the catalogue and a product whenever a request
    takes deflate: the list fills and the installed product is the file
    itself, byte for byte (deflate is asked for only where WinHTTP undoes it,
    and a product always as stored)."""
    remove_shortcuts(["压缩产品.lnk"])
    server = ScriptedServer(s.server_dir, deflate={"listAll.html": "asked", "packed.exe": "asked"})
    w = MainWindow(s, catalogue(["压缩产品----packed.exe"]), files={"packed.exe": PRODUCT}, server=server)
    try:
        w.wait_cells([["压缩产品", "packed.exe", NOT_INSTALLED]])
        w.menu(1, DOWNLOAD)
        w.wait_state(1, INSTALLED, timeout=30)
        check_equal((INSTALL_DIR / "packed.exe").read_bytes(), PRODUCT, "the installed product")
        asked = [e for path, e in server.accept_encodings if path == "packed.exe"]
        check(asked == ["identity"], f"the product is asked for as stored: {asked}")
    finally:
        remove_shortcuts(["压缩产品.lnk"])


def a_product_compressed_unasked_is_not_saved(s):
    """A server that compresses a product although the request asked for it
    as stored: the row reads "网络错误" and nothing is written."""
    remove_shortcuts(["硬压产品.lnk"])
    server = ScriptedServer(s.server_dir, deflate={"forced.exe": "always"})
    w = MainWindow(s, catalogue(["硬压产品----forced.exe"]), files={"forced.exe": PRODUCT}, server=server)
    try:
        w.wait_cells([["硬压产品", "forced.exe", NOT_INSTALLED]])
        w.menu(1, DOWNLOAD)
        w.wait_state(1, NETWORK_ERROR, timeout=30)
        check(not INSTALL_DIR.exists() or not any(INSTALL_DIR.iterdir()),
              f"nothing written: {sorted(p.name for p in INSTALL_DIR.iterdir()) if INSTALL_DIR.exists() else []}")
        check(not (desktop_dir() / "硬压产品.lnk").exists(), "no shortcut")
    finally:
        remove_shortcuts(["硬压产品.lnk"])


# Product names as the catalogue writes them, in any language: the row shows
# the name and the shortcut is named after it, letter for letter. A name that
# code page 936 writes keeps its rule ("测试产品"), and a character no file
# name may hold still becomes "_" whatever the language.
NAMED_PRODUCTS = [
    # friendlyName, exeName, the shortcut's file name
    ("Zoë 한국어", "zoe.exe", "Zoë 한국어.lnk"),
    ("Crème brûlée", "creme.exe", "Crème brûlée.lnk"),
    ("测试产品", "cn.exe", "测试产品.lnk"),
    ("Zoë: 한/국*", "odd.exe", "Zoë_ 한_국_.lnk"),
]


def product_names_in_any_language(s):
    shortcuts = [n[2] for n in NAMED_PRODUCTS]
    remove_shortcuts(shortcuts)
    before = set(p.name for p in desktop_dir().iterdir()) if desktop_dir().exists() else set()
    try:
        w = MainWindow(s, catalogue([f"{name}----{exe}" for name, exe, _ in NAMED_PRODUCTS]),
                       files={exe: PRODUCT for _, exe, _ in NAMED_PRODUCTS})
        w.wait_cells([[name, exe, NOT_INSTALLED] for name, exe, _ in NAMED_PRODUCTS])
        s.screenshot("names")
        for row, (name, exe, shortcut) in enumerate(NAMED_PRODUCTS, start=1):
            w.menu(row, DOWNLOAD)
            w.wait_state(row, INSTALLED, timeout=20)
            link = desktop_dir() / shortcut
            s.wait_until(link.exists, 10, f"the shortcut {shortcut!r} of {name!r} "
                         f"(desktop: {sorted(set(p.name for p in desktop_dir().iterdir()) - before)})")
            check_equal(read_shortcut(link), ("C:\\RArade\\" + exe, 5), f"the target of {shortcut!r}")
        made = sorted(set(p.name for p in desktop_dir().iterdir()) - before)
        check_equal(made, sorted(shortcuts), "the shortcuts made, and no other")
        w.wait_cells([[name, exe, INSTALLED] for name, exe, _ in NAMED_PRODUCTS])
    finally:
        remove_shortcuts(shortcuts)


if __name__ == "__main__":
    run_scenarios([
        rows_states_and_layout,
        bare_lf_catalogue_is_one_line,
        install_then_repeat,
        failed_downloads_retry,
        unwritable_program_file,
        empty_catalogue_ends_the_program,
        missing_catalogue_ends_the_program,
        dropped_catalogue_ends_the_program,
        a_catalogue_dropped_twice_still_arrives,
        the_network_comes_up_after_the_start,
        thousand_products,
        menu_on_empty_space,
        close_during_download,
        a_slow_catalogue_leaves_the_window_on_screen,
        closing_while_the_catalogue_is_fetched_ends_the_program,
        keyboard_tab_order_and_menu,
        the_strip_shows_download_progress,
        a_product_that_is_running,
        a_resumed_download_against_serve,
        a_server_without_ranges_restarts_from_0,
        stale_product_is_shown_then_updated,
        update_all_updates_the_stale_rows_in_turn,
        a_stale_large_product_is_seen_soon_and_remembered,
        answers_compressed_when_asked_for,
        a_product_compressed_unasked_is_not_saved,
        product_names_in_any_language,
    ], time_limit=300)
