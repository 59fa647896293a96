"""The update check of a build made with a vendor key, end to end: only a
build the vendor signed is installed. Run against a DAdude.exe configured
with -DDADUDE_VENDOR_KEY=e2e/test-vendor-key/vendor.pub (a key for these
scenarios only); DADUDE_VENDOR_PRIVATE_KEY names another vendor.key."""

import os
import shutil
import subprocess
from pathlib import Path

from harness import (RETRY_ID, STATUS_ID, check, check_equal, find_publish_tool, new_build, run_scenarios)
from test_update import restarted_main_window, serve_catalogue, wait_for_update

NETWORK_ERROR = "网络异常,请重试..."
KEY = Path(os.environ.get("DADUDE_VENDOR_PRIVATE_KEY") or Path(__file__).parent / "test-vendor-key" / "vendor.key")


def publish_signed(s, exe, piece_size=None):
    """Publishes exe into the server folder with the vendor's statement."""
    command = [str(find_publish_tool()), "publish", "--exe", str(exe), "--out", str(s.server_dir), "--key", str(KEY)]
    if piece_size:
        command += ["--piece-size", str(piece_size)]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(result.returncode == 0, f"dadude-publish publish --key failed: {result.stdout}")


def expect_refused(s, old):
    """The check ends with the network error and retry, nothing written."""
    s.server()
    s.start()
    window = s.update_window()
    watched = s.driver.call("watch_text", hwnd=window["hwnd"], id=STATUS_ID, until=NETWORK_ERROR, timeout=40000)
    check_equal(watched["end"], "until", f"the check fails: {watched['texts']}")
    s.driver.call("wait_enabled", hwnd=window["hwnd"], id=RETRY_ID, timeout=5000)
    s.screenshot("refused")
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), old.read_bytes(), "the running build stays")
    written = sorted(p.name for p in s.app_dir.iterdir() if p.name != "DAdude.exe")
    check_equal(written, [], "nothing is written beside the exe")


def a_signed_update_installs(s):
    s.install()
    old = s.source_exe
    new = new_build(old, s.dir / "new.exe", "signed")
    publish_signed(s, new, piece_size=(new.stat().st_size + 1) // 2)
    serve_catalogue(s)
    server = s.server()
    s.start()
    window = s.update_window()
    wait_for_update(s, window)
    restarted_main_window(s, window)
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), new.read_bytes(), "the signed build is in place")
    check("/launchersign.html" in server.paths(), f"the statement is asked for: {server.paths()}")


def another_build_under_the_old_statement_is_refused(s):
    """Another exe with consistent MD5 names and version file, beside the
    statement the vendor signed for the build before."""
    s.install()
    old = s.source_exe
    signed = new_build(old, s.dir / "signed.exe", "signed")
    publish_signed(s, signed)
    statement = (s.server_dir / "launchersign.html").read_bytes()
    shutil.rmtree(s.server_dir)
    s.server_dir.mkdir()
    s.publish(new_build(old, s.dir / "other.exe", "not signed"))
    (s.server_dir / "launchersign.html").write_bytes(statement)
    expect_refused(s, old)


def an_unsigned_server_is_refused(s):
    s.install()
    old = s.source_exe
    s.publish(new_build(old, s.dir / "new.exe", "unsigned"))
    expect_refused(s, old)


if __name__ == "__main__":
    run_scenarios([
        a_signed_update_installs,
        another_build_under_the_old_statement_is_refused,
        an_unsigned_server_is_refused,
    ])
