"""DAdude against nginx, served with the configuration the README recommends
to vendors (publish/nginx/dadude.conf.in: keep-alive, sendfile, ETag, byte
ranges, gzip for every type, what caches may keep of each file), rather
than against the servers written for the tests: the self-update, the
catalogue and an install, a download resumed over a link that breaks, and
dadude-publish verify of a signed tree."""

import http.client
import subprocess

from harness import NginxServer, check, check_equal, find_publish_tool, new_build, run_scenarios
from test_catalogue import (DOWNLOAD, INSTALL_DIR, INSTALLED, NOT_INSTALLED, PRODUCT, MainWindow, a_product_of,
                            catalogue, remove_shortcuts, sha256)
from test_update import restarted_main_window, serve_catalogue, wait_for_update

RELEASE_TAG = b"DAdude build release "


def cache_control(port, path):
    """The Cache-Control values nginx answers a GET for path with."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", path)
        answer = connection.getresponse()
        answer.read()
        return answer.status, answer.headers.get_all("Cache-Control")
    finally:
        connection.close()


def an_update_under_nginx(s):
    s.install()
    old = s.source_exe
    newer = new_build(old, s.dir / "newer.exe", "nginx")
    s.publish(newer, piece_size=(newer.stat().st_size + 2) // 3)
    serve_catalogue(s)
    server = s.nginx()
    s.start()
    window = s.update_window()
    s.driver.call("watch", pid=window["pid"])
    wait_for_update(s, window)
    check_equal(s.driver.call("wait_exit", pid=window["pid"], timeout=15000)["exit_code"], 0, "old build's exit code")
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), newer.read_bytes(), "the exe is the new build")
    restarted_main_window(s, window)
    requests = server.requests()
    pieces = [line for line in requests if line.startswith("GET /files/")]
    check(len(pieces) == 3 and all(line.endswith(" 200") for line in pieces), f"three pieces served: {requests}")
    # What a CDN in front may keep: a piece, named by its digest, for a
    # year; the version file, which names the current build, for a minute.
    check_equal(cache_control(server.port, pieces[0].split(" ")[1]),
                (200, ["public, max-age=31536000, immutable"]), "a piece's Cache-Control")
    check_equal(cache_control(server.port, "/launcherversion.html"), (200, ["public, max-age=60"]),
                "the version file's Cache-Control")


def the_catalogue_and_an_install_under_nginx(s):
    names = ["nginx产品.lnk"]
    remove_shortcuts(names)
    try:
        product = PRODUCT + b"\0served by nginx" * 4096  # large enough for gzip, if it were asked for
        w = MainWindow(s, catalogue(["nginx产品----ng.exe"]), files={"ng.exe": product},
                       server=NginxServer(s.server_dir, s.dir / "nginx"))
        w.wait_cells([["nginx产品", "ng.exe", NOT_INSTALLED]])
        w.menu(1, DOWNLOAD)
        w.wait_state(1, INSTALLED, timeout=30)
        check_equal((INSTALL_DIR / "ng.exe").read_bytes(), product, "the installed program file")
    finally:
        remove_shortcuts(names)


def a_resumed_download_under_nginx(s):
    """A link that breaks every connection after 1 MiB, in front of nginx:
    the product (its line naming its SHA-256) installs whole, nginx answering
    each later request with the rest of it."""
    big = a_product_of(3 << 20)
    server = NginxServer(s.server_dir, s.dir / "nginx", cut_after=1 << 20)
    names = ["续传nginx.lnk"]
    remove_shortcuts(names)
    w = MainWindow(s, catalogue([f"续传nginx----big.exe----{sha256(big)}"]), files={"big.exe": big}, server=server)
    try:
        w.wait_cells([["续传nginx", "big.exe", NOT_INSTALLED]])
        sent_before = server.relay.sent
        w.menu(1, DOWNLOAD)
        w.wait_state(1, INSTALLED, timeout=60)
        check_equal((INSTALL_DIR / "big.exe").read_bytes(), big, "the product file, whole")
        statuses = [line.rsplit(" ", 1)[1] for line in server.requests() if line.startswith("GET /big.exe ")]
        check(len(statuses) >= 3 and statuses[0] == "200" and set(statuses[1:]) == {"206"},
              f"one whole answer, then only ranges: {statuses}")
        carried = server.relay.sent - sent_before
        check(carried <= 1.05 * len(big), f"{carried} bytes crossed the link for {len(big)}")
    finally:
        remove_shortcuts(names)


def verify_passes_under_nginx(s):
    """A signed tree, published with a key of the scenario's own, checked by
    verify through nginx (which compresses what verify accepts)."""
    tool = str(find_publish_tool())
    keys = s.dir / "keys"

    def run(*args):
        result = subprocess.run([tool, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return result.returncode, result.stdout

    check_equal(run("keygen", "--out", str(keys))[0], 0, "keygen")
    # Only verify reads this build: any bytes with the release marker do.
    (s.dir / "signed.exe").write_bytes(b"MZ" + bytes(range(256)) * 4000 + RELEASE_TAG + b"%020d" % 7)
    code, out = run("publish", "--exe", str(s.dir / "signed.exe"), "--out", str(s.server_dir), "--key",
                    str(keys / "vendor.key"))
    check_equal(code, 0, f"publish --key ({out})")
    (s.server_dir / "listAll.html").write_bytes(catalogue(["产品----p.exe"]) + b"\r\n")
    (s.server_dir / "p.exe").write_bytes(PRODUCT * 8)
    code, out = run("sign-catalogue", "--file", str(s.server_dir / "listAll.html"), "--dir", str(s.server_dir),
                    "--key", str(keys / "vendor.key"))
    check_equal(code, 0, f"sign-catalogue ({out})")
    (keys / "vendor.key").rename(s.dir / "vendor.key.moved")  # never in the served folder anyway
    server = s.nginx()
    code, out = run("verify", "--url", "http://127.0.0.1:5173/", "--key", str(keys / "vendor.pub"))
    check_equal((code, out), (0, "http://127.0.0.1:5173/: ok\n"), "verify with the key")
    check(any(line.startswith("GET /p.exe 200") for line in server.requests()), "the product was fetched")


if __name__ == "__main__":
    run_scenarios([
        an_update_under_nginx,
        the_catalogue_and_an_install_under_nginx,
        a_resumed_download_under_nginx,
        verify_passes_under_nginx,
    ])
