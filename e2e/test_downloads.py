"""Product downloads where caches, crashes and a full disk get in the way,
under Wine: a range answer that comes from another file than the kept bytes
(a cache that ignores If-Range), one without a validator, a body without a
length cut by the connection; a run killed mid-download and the next one
going on with its bytes or giving them up; partial downloads left for days;
a product that does not fit on the disk."""

import hashlib
import http.server
import os
import shutil
import socket
import subprocess
import threading
import time
import urllib.parse
from pathlib import Path

from harness import PORT, _wait_port_free, check, check_equal, run_scenarios, windows_path
from test_catalogue import (DOWNLOAD, INSTALL_DIR, INSTALLED, MAIN_TITLE, NOT_INSTALLED, MainWindow, a_product_of,
                            catalogue, remove_shortcuts, start_again)

DISK_FULL = "磁盘空间不足"


def another_version(data):
    """A newer build of the same length whose bytes differ from data's all
    through, so that a join of the two shows anywhere it is cut."""
    return bytes(b ^ 0x5A for b in data)


class RangeServer:
    """A loopback server of products with entity tags that answers ranges as
    a server or a cache might. Each product has versions [(bytes, tag)];
    the first answer is of the first version. Faults, per path:
      cut_first     bytes of the first answer's body before it breaks off
      newer_after   the server has the next version from the second request
      ignore_if_range  a range is answered from the version of the moment,
                    whatever If-Range says (a cache that ignores it)
      untagged_206  a range answer names no entity tag
      unframed_first the first answer has no Content-Length: its end is the
                    connection's end
      chunked       every answer is chunked, without a length
      drip_first    bytes per 0.1 s of the first answer
    Any other file is served whole from folder (the published build, the
    catalogue); a missing one is 404."""

    def __init__(self, folder, products):
        self.folder = Path(folder)
        self.products = products  # path -> dict(versions=[...], faults...)
        self.now = {path: 0 for path in products}
        self.log = []  # (path, Range, If-Range, status) of each product request
        self.httpd = None

    def asked(self, path):
        return [entry[1:] for entry in self.log if entry[0] == path]

    def start(self):
        _wait_port_free()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def plain(self, path):
                file = owner.folder / path
                body = file.read_bytes() if path and file.is_file() else b"<html>404</html>"
                self.send_response(200 if path and file.is_file() else 404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/").replace("\\", "/")
                product = owner.products.get(path)
                if product is None:
                    return self.plain(path)
                first = not owner.asked(path)
                if not first and product.get("newer_after"):
                    owner.now[path] = min(1, len(product["versions"]) - 1)
                data, tag = product["versions"][owner.now[path]]
                asked, if_range = self.headers.get("Range"), self.headers.get("If-Range")
                start = None
                if asked and asked.startswith("bytes=") and asked.endswith("-"):
                    start = int(asked[6:-1])
                    if if_range is not None and if_range != tag and not product.get("ignore_if_range"):
                        start = None
                    if start is not None and start >= len(data):
                        start = None
                status = 206 if start is not None else 200
                owner.log.append((path, asked, if_range, status))
                body = data[start:] if start is not None else data
                self.send_response(status)
                if status == 206:
                    self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
                if status == 200 or not product.get("untagged_206"):
                    self.send_header("ETag", tag)
                chunked = product.get("chunked")
                unframed = first and product.get("unframed_first")
                if chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                elif unframed:
                    self.send_header("Connection", "close")
                else:
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if first and "cut_first" in product:
                    body = body[:product["cut_first"]]
                try:
                    step = product.get("drip_first") if first else None
                    for at in range(0, len(body), step or (1 << 20)):
                        piece = body[at:at + (step or (1 << 20))]
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
                        self.wfile.flush()
                        if step:
                            time.sleep(0.1)
                    if chunked and not (first and "cut_first" in product):
                        self.wfile.write(b"0\r\n\r\n")
                    if unframed or (first and "cut_first" in product):
                        self.close_connection = True
                        self.wfile.flush()
                        self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    self.close_connection = True

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return self

    def stop(self):
        if self.httpd:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.httpd = None


def partial_files(folder, leaf):
    """What is left beside a program file of its partial downloads."""
    return sorted(p.name for p in Path(folder).iterdir() if p.name.startswith(leaf + ".") and "part" in p.name)


def program_log(s):
    log = s.app_dir / "DAdude.exe.log"
    return log.read_bytes().decode("gbk", "replace") if log.exists() else ""


def a_range_must_prove_it_is_the_same_file(s):
    """Each product's first answer breaks off; what comes next decides
    whether the kept bytes may be joined to it. Only a range answer with the
    kept entity tag goes on; anything else starts again from byte 0, and the
    installed file is always one version whole, never a join."""
    v1 = a_product_of(1 << 20)
    v2 = another_version(v1)
    cut = 300000
    # name: faults, the installed bytes, the Range of each request (None: none)
    cases = {
        "cache.exe": (dict(newer_after=True, ignore_if_range=True), v2, [None, f"bytes={cut}-", None]),
        "untagged.exe": (dict(untagged_206=True), v1, [None, f"bytes={cut}-", None]),
        "unframed.exe": (dict(unframed_first=True), v1, [None, None]),
        "same.exe": (dict(), v1, [None, f"bytes={cut}-"]),
    }
    products = {name: dict(versions=[(v1, '"v1"'), (v2, '"v2"')], cut_first=cut, **faults)
                for name, (faults, _, _) in cases.items()}
    server = RangeServer(s.server_dir, products)
    names = list(cases)
    remove_shortcuts([f"续传{i}.lnk" for i in range(len(names))])
    w = MainWindow(s, catalogue([f"续传{i}----{name}" for i, name in enumerate(names)]), server=server)
    try:
        w.wait_cells([[f"续传{i}", name, NOT_INSTALLED] for i, name in enumerate(names)])
        failures = []
        for i, name in enumerate(names):
            _, expected, ranges = cases[name]
            w.menu(i + 1, DOWNLOAD)
            s.wait_until(lambda: w.state(i + 1) not in ("下载中", NOT_INSTALLED), 60, f"{name} to end")
            state = w.state(i + 1)
            installed = (INSTALL_DIR / name).read_bytes() if (INSTALL_DIR / name).exists() else b""
            what = ("nothing" if not installed else "v1 whole" if installed == v1 else "v2 whole"
                    if installed == v2 else f"{len(installed)} bytes, a join or a cut ({installed[:cut] == v1[:cut]} "
                    f"first part v1, {installed[cut:] == v2[cut:]} rest v2)")
            asked = [r for r, _, _ in server.asked(name)]
            if state != INSTALLED or installed != expected or asked != ranges:
                failures.append(f"{name}: row {state}, file {what}, ranges asked {asked} (expected {ranges})")
            left = partial_files(INSTALL_DIR, name)
            if left:
                failures.append(f"{name}: left {left}")
        check(not failures, "; ".join(failures))
        log = program_log(s)
        check("cache.exe: range answer not of the kept file" in log and
              "untagged.exe: range answer not of the kept file" in log,
              f"the restarts are logged: {log[-600:]!r}")
    finally:
        remove_shortcuts([f"续传{i}.lnk" for i in range(len(names))])


def a_download_cut_by_a_crash(s):
    """The program is killed while a product's partial download grows. The
    next run goes on from the bytes kept when the server still has the same
    file, and starts again from 0 when it has a newer one; either way the
    product is whole (its line's digest checked over the bytes of both runs)
    and nothing partial is left."""
    v1 = a_product_of(4 << 20)
    v2 = another_version(v1)
    # name: the server's version in the second run, the answer expected to the first request then
    cases = {"same.exe": (0, 206), "newer.exe": (1, 200)}
    products = {name: dict(versions=[(v1, '"v1"'), (v2, '"v2"')], drip_first=64 << 10) for name in cases}
    server = RangeServer(s.server_dir, products)
    names = list(cases)
    remove_shortcuts([f"崩溃{i}.lnk" for i in range(len(names))])
    # Each line names the digest of the bytes expected: the kept bytes are
    # hashed again when the next run goes on with them.
    rows = [f"崩溃{i}----{name}----{hashlib.sha256(v2 if cases[name][0] else v1).hexdigest()}"
            for i, name in enumerate(names)]
    w = MainWindow(s, catalogue(rows), server=server)
    try:
        w.wait_cells([[f"崩溃{i}", name, NOT_INSTALLED] for i, name in enumerate(names)])
        for i, name in enumerate(names):
            w.menu(i + 1, DOWNLOAD)

        def grown():
            sizes = [max([p.stat().st_size for p in INSTALL_DIR.glob(name + ".*part")] or [0]) for name in names]
            return all(size >= 1 << 20 for size in sizes)
        s.wait_until(grown, 60, "both partial downloads to pass 1 MiB")
        w.app.kill()
        time.sleep(1)
        for name in names:
            server.now[name] = cases[name][0]
        first_run = len(server.log)
        again = start_again(w)
        again.wait_cells([[f"崩溃{i}", name, NOT_INSTALLED] for i, name in enumerate(names)])
        failures = []
        for i, name in enumerate(names):
            expected = v2 if cases[name][0] else v1
            again.menu(i + 1, DOWNLOAD)
            s.wait_until(lambda: again.state(i + 1) != "下载中", 60, f"{name} to end")
            asked = [entry[1:] for entry in server.log[first_run:] if entry[0] == name]
            installed = (INSTALL_DIR / name).read_bytes() if (INSTALL_DIR / name).exists() else b""
            if again.state(i + 1) != INSTALLED or installed != expected:
                failures.append(f"{name}: row {again.state(i + 1)}, {len(installed)} bytes, "
                                f"{'right' if installed == expected else 'wrong'}")
            kept_from = int(asked[0][0][6:-1]) if asked and asked[0][0] else 0
            if not (asked and kept_from >= 1 << 20 and asked[0][1] == '"v1"' and asked[0][2] == cases[name][1]):
                failures.append(f"{name}: the second run's first request {asked[:1]} is not a range from the "
                                f"kept bytes under \"v1\" answered {cases[name][1]}")
            left = partial_files(INSTALL_DIR, name)
            if left:
                failures.append(f"{name}: left {left}")
        check(not failures, "; ".join(failures))
    finally:
        remove_shortcuts([f"崩溃{i}.lnk" for i in range(len(names))])


def open_with(s, catalogue_bytes, server, prepare):
    """The main window as MainWindow opens it, with prepare() run on the
    fresh install folder just before the program starts."""
    if INSTALL_DIR.exists():
        shutil.rmtree(INSTALL_DIR)
    INSTALL_DIR.mkdir(parents=True)
    s.publish(s.install())
    (s.server_dir / "listAll.html").write_bytes(catalogue_bytes)
    s.servers.append(server.start())
    prepare()
    app = s.start()
    window = s.driver.find_window(MAIN_TITLE, visible=True, timeout=90000)
    return MainWindow.on_screen(s, window, app)


def old_partial_downloads_go_at_start(s):
    """At the start, the partial downloads of the catalogue's products that
    nobody went on with for more than a day are removed; a younger one stays
    for its resume, and nothing else is touched: not another file of the
    same name's start, not a file outside the folder that a link names."""
    old = time.time() - 2 * 86400
    young = time.time() - 3600
    outside = s.dir / "outside.part"
    # name in the install folder: age, removed
    files = {
        "big.exe.part": (old, True),
        "big.exe.part.info": (old, True),
        "big.exe.4242-0.part": (old, True),
        "sub/deep.exe.part": (old, True),
        "small.exe.part": (young, False),
        "small.exe.part.info": (young, False),
        "big.exe.bak": (old, False),
        "big.exe.part.old": (old, False),
        "notes.part": (old, False),
        "big.exe": (old, False),
    }

    def prepare():
        for name, (age, _) in files.items():
            path = INSTALL_DIR / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(b"left over " + name.encode())
            os.utime(path, (age, age))
        outside.write_bytes(b"not ours")
        os.utime(outside, (old, old))
        link = INSTALL_DIR / "big.exe.77-1.part"
        link.symlink_to(outside)
        os.utime(link, (old, old), follow_symlinks=False)

    server = RangeServer(s.server_dir, {})
    w = open_with(s, catalogue(["大----big.exe", "小----small.exe", "深----sub\\deep.exe"]), server, prepare)
    s.wait_until(lambda: len(w.cells()) == 3, 60, "the rows")
    expected_left = sorted(n for n, (_, removed) in files.items() if not removed)

    def swept():
        left = sorted(str(p.relative_to(INSTALL_DIR)) for p in INSTALL_DIR.rglob("*")
                      if p.is_file() or p.is_symlink())
        return [n for n in left if n != "big.exe.77-1.part"] == expected_left
    try:
        s.wait_until(swept, 20, "the old partial downloads to go")
    finally:
        left = sorted(str(p.relative_to(INSTALL_DIR)) for p in INSTALL_DIR.rglob("*") if p.is_file() or p.is_symlink())
        print(f"     left in the install folder: {left}", flush=True)
    check_equal(outside.read_bytes(), b"not ours", "the file a link named, outside the folder")


class SmallDriveC:
    """Drive C: of the prefix on a small disk (a tmpfs of size_mib): Wine
    shows a mounted folder or a linked one as a link, through which no
    product is written, so the whole drive moves instead. The tmpfs holds a
    real RArade folder and links to the rest of drive_c; C: points at it
    until close()."""

    def __init__(self, folder, size_mib):
        self.mount = Path(folder)
        self.mount.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_mib}m,mode=0755", "tmpfs", str(self.mount)],
                       check=True)
        drive_c = INSTALL_DIR.parent
        for entry in drive_c.iterdir():
            if entry.name != "RArade":
                (self.mount / entry.name).symlink_to(entry)
        self.install_dir = self.mount / "RArade"
        self.install_dir.mkdir()
        self.letter = drive_c.parent / "dosdevices" / "c:"
        self.letter.unlink()
        self.letter.symlink_to(self.mount)

    def close(self):
        self.letter.unlink()
        self.letter.symlink_to("../drive_c")
        subprocess.run(["umount", "-l", str(self.mount)])


def a_full_disk(s):
    """The install folder on a small disk (24 MiB): a product that announces
    more than the room is not begun, one without a length fills the disk on
    the way; both rows read "磁盘空间不足", not "网络错误", the log names
    the path and the bytes needed, nothing partial stays, and a small
    product installs on the same disk afterwards."""
    big = a_product_of(32 << 20)
    small = a_product_of(200 << 10)
    # name: served chunked (no length), the state expected
    cases = {"announced.exe": (False, DISK_FULL), "chunked.exe": (True, DISK_FULL), "small.exe": (False, INSTALLED)}
    products = {name: dict(versions=[(small if name == "small.exe" else big, '"v1"')], chunked=chunked)
                for name, (chunked, _) in cases.items()}
    server = RangeServer(s.server_dir, products)
    names = list(cases)
    remove_shortcuts([f"满{i}.lnk" for i in range(len(names))])
    drive = SmallDriveC(s.dir / "disk", 24)
    w = None
    try:
        w = MainWindow(s, catalogue([f"满{i}----{name}" for i, name in enumerate(names)]), server=server)
        w.wait_cells([[f"满{i}", name, NOT_INSTALLED] for i, name in enumerate(names)])
        failures = []
        for i, name in enumerate(names):
            w.menu(i + 1, DOWNLOAD)
            s.wait_until(lambda: w.state(i + 1) != "下载中", 90, f"{name} to end")
            state = w.state(i + 1)
            if state != cases[name][1]:
                failures.append(f"{name}: row {state}, expected {cases[name][1]} (asked {server.asked(name)})")
            left = sorted(p.name for p in drive.install_dir.iterdir())
            expected_left = [n for n in names[:i + 1] if cases[n][1] == INSTALLED]
            if left != expected_left:
                failures.append(f"after {name}: the disk holds {left}")
        if (drive.install_dir / "small.exe").exists():
            check_equal((drive.install_dir / "small.exe").read_bytes(), small, "the small product")
        check(not failures, "; ".join(failures))
        log = program_log(s)
        check("no room on the disk for C:\\RArade\\announced.exe" in log and
              "no room on the disk for C:\\RArade\\chunked.exe" in log,
              f"the log names the path and the room needed: {log[-800:]!r}")
    finally:
        if w:
            w.app.kill()
        s.driver.call("kill_under", check_ok=False, dir=windows_path(s.dir))
        time.sleep(1)
        drive.close()
        remove_shortcuts([f"满{i}.lnk" for i in range(len(names))])


if __name__ == "__main__":
    run_scenarios([
        a_range_must_prove_it_is_the_same_file,
        a_download_cut_by_a_crash,
        old_partial_downloads_go_at_start,
        a_full_disk,
    ], time_limit=300)
