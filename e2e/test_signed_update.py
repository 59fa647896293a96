"""The update check of a build made with a vendor key, end to end: only a
build the vendor signed is installed. Run against a DAdude.exe configured
with -DDADUDE_VENDOR_KEY=e2e/test-vendor-key/vendor.pub (a key for these
scenarios only); DADUDE_VENDOR_PRIVATE_KEY names another vendor.key."""

import os
import shutil
import subprocess
from pathlib import Path

from harness import (RETRY_ID, STATUS_ID, WINE64_RUN, ScenarioFailure, check, check_equal, find_publish_tool,
                     new_build, run_scenarios, windows_path)
from test_catalogue import (DOWNLOAD, INSTALL_DIR, INSTALLED, NETWORK_ERROR as ROW_NETWORK_ERROR, NOT_INSTALLED,
                            PRODUCT, MainWindow, catalogue, expect_network_error_and_exit, remove_shortcuts)
from test_update import ONE_PRODUCT, restarted_main_window, wait_for_update

NETWORK_ERROR = "网络异常,请重试..."
ACCEPTED_KEY = "HKCU\\Software\\DAdude"
KEY = Path(os.environ.get("DADUDE_VENDOR_PRIVATE_KEY") or Path(__file__).parent / "test-vendor-key" / "vendor.key")


def wine_console(*args):
    """Runs a Wine console program (reg.exe); returns its exit code and output."""
    result = subprocess.run([str(WINE64_RUN), *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def publish_signed(s, exe, piece_size=None):
    """Publishes exe into the server folder with the vendor's statement."""
    command = [str(find_publish_tool()), "publish", "--exe", str(exe), "--out", str(s.server_dir), "--key", str(KEY)]
    if piece_size:
        command += ["--piece-size", str(piece_size)]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(result.returncode == 0, f"dadude-publish publish --key failed: {result.stdout}")


def signed_catalogue(s, lines, products, release=None):
    """The catalogue with each product's SHA-256 as its third field and the
    vendor's statement over it, as sign-catalogue writes them: (listAll.html,
    listAllsign.html) bytes. The statement's release is 1 unless given."""
    folder = s.dir / "signing"
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "products").mkdir(parents=True)
    (folder / "listAll.html").write_bytes(catalogue(lines))
    for name, data in products.items():
        (folder / "products" / name).write_bytes(data)
    result = subprocess.run([str(find_publish_tool()), "sign-catalogue", "--file", str(folder / "listAll.html"),
                             "--dir", str(folder / "products"), "--key", str(KEY)] +
                            (["--release", str(release)] if release else []),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(result.returncode == 0, f"dadude-publish sign-catalogue failed: {result.stdout}")
    return (folder / "listAll.html").read_bytes(), (folder / "listAllsign.html").read_bytes()


def serve_catalogue(s):
    """A one-product catalogue, signed, so the main window stays open once it appears."""
    (s.server_dir / "test.exe").write_bytes(b"MZ")
    listing, statement = signed_catalogue(s, [ONE_PRODUCT.decode("utf-8").rstrip("\r\n")], {"test.exe": b"MZ"})
    (s.server_dir / "listAll.html").write_bytes(listing)
    (s.server_dir / "listAllsign.html").write_bytes(statement)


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


def signed_products_install_and_an_altered_one_does_not(s):
    """The signed catalogue's rows; a product whose bytes match its line's
    SHA-256 installs, one altered on the server shows "网络错误" and leaves
    nothing in the install folder."""
    good, altered = PRODUCT + b"good", PRODUCT + b"vendor's"
    listing, statement = signed_catalogue(s, ["好产品----good.exe", "坏产品----bad.exe"],
                                          {"good.exe": good, "bad.exe": altered})
    shortcuts = ["好产品.lnk", "坏产品.lnk"]
    remove_shortcuts(shortcuts)
    w = MainWindow(s, listing, files={"listAllsign.html": statement, "good.exe": good,
                                      "bad.exe": altered[:-1] + b"!"})  # one byte changed after signing
    try:
        w.wait_cells([["好产品", "good.exe", NOT_INSTALLED], ["坏产品", "bad.exe", NOT_INSTALLED]])
        w.menu(2, DOWNLOAD)
        w.wait_state(2, ROW_NETWORK_ERROR, timeout=20)
        check(not INSTALL_DIR.exists() or list(INSTALL_DIR.iterdir()) == [],
              f"nothing of the altered product is written: {list(INSTALL_DIR.iterdir())}")
        w.menu(1, DOWNLOAD)
        w.wait_state(1, INSTALLED, timeout=20)
        check_equal((INSTALL_DIR / "good.exe").read_bytes(), good, "the signed product")
        check_equal(sorted(p.name for p in INSTALL_DIR.iterdir()), ["good.exe"], "only the signed product")
    finally:
        remove_shortcuts(shortcuts)


def a_catalogue_without_its_signature_is_no_catalogue(s):
    listing, statement = signed_catalogue(s, ["甲----a.exe"], {"a.exe": PRODUCT})
    cases = [("no statement", listing, {}),
             ("a byte of the catalogue changed", listing.replace("甲".encode(), "乙".encode()),
              {"listAllsign.html": statement})]
    for why, body, files in cases:
        w = MainWindow(s, body, files=files)
        try:
            expect_network_error_and_exit(s, w)
        except Exception as error:
            raise ScenarioFailure(f"{why}: {error}") from error
        s.servers.pop().stop()


def accepted_catalogue(s):
    """The catalogue release this user took, as the program keeps it; None
    when there is none. (Wine's reg query prints a REG_QWORD as "(null)", so
    the key is exported and the value's bytes read.)"""
    exported = s.dir / "accepted.reg"
    exported.unlink(missing_ok=True)
    code, output = wine_console("reg", "export", ACCEPTED_KEY, windows_path(exported), "/y")
    if code != 0 or not exported.exists():
        return None
    raw = exported.read_bytes()
    text = raw.decode("utf-16") if raw.startswith(b"\xff\xfe") else raw.decode("utf-8", "replace")
    for line in text.splitlines():
        if line.startswith('"AcceptedCatalogue"='):
            value = line.split("=", 1)[1]
            check(value.startswith("hex(b):"), f"a REG_QWORD: {line}")
            return int.from_bytes(bytes(int(b, 16) for b in value[len("hex(b):"):].split(",")), "little")
    return None


def forget_accepted_catalogue(s):
    wine_console("reg", "delete", ACCEPTED_KEY, "/v", "AcceptedCatalogue", "/f")
    check(accepted_catalogue(s) is None, "the accepted catalogue release is forgotten")


def an_older_signed_catalogue_is_refused(s):
    """Once a user has taken a signed catalogue, an older one, signed too,
    is refused like an unsigned one: it may name products since replaced.
    The same release comes again at every start and is taken; a later one
    is taken and raises the mark."""
    forget_accepted_catalogue(s)
    try:
        products = {"a.exe": PRODUCT}
        older = signed_catalogue(s, ["旧名----a.exe"], products, release=4)
        taken = signed_catalogue(s, ["新名----a.exe"], products, release=5)
        later = signed_catalogue(s, ["更新----a.exe"], products, release=6)
        for name, (listing, statement), expected in [("release 5", taken, 5), ("release 5 again", taken, 5)]:
            w = MainWindow(s, listing, files={"listAllsign.html": statement})
            w.wait_cells([["新名", "a.exe", NOT_INSTALLED]])
            check_equal(accepted_catalogue(s), expected, f"accepted after {name}")
            w.d.call("close", hwnd=w.hwnd)
            check_equal(w.app.wait(15), 0, f"exit code after {name}")
            s.servers.pop().stop()

        w = MainWindow(s, older[0], files={"listAllsign.html": older[1]})
        expect_network_error_and_exit(s, w)
        s.servers.pop().stop()
        check_equal(accepted_catalogue(s), 5, "accepted after release 4 was refused")

        w = MainWindow(s, later[0], files={"listAllsign.html": later[1]})
        w.wait_cells([["更新", "a.exe", NOT_INSTALLED]])
        check_equal(accepted_catalogue(s), 6, "accepted after release 6")
    finally:
        forget_accepted_catalogue(s)


if __name__ == "__main__":
    run_scenarios([
        a_signed_update_installs,
        another_build_under_the_old_statement_is_refused,
        an_unsigned_server_is_refused,
        signed_products_install_and_an_altered_one_does_not,
        a_catalogue_without_its_signature_is_no_catalogue,
        an_older_signed_catalogue_is_refused,
    ])
