"""The update check of a build made with a vendor key, end to end: only a
build the vendor signed is installed, never one below the release floor, and
the running build is current only while an unexpired statement says so. Run
against a DAdude.exe configured with
-DDADUDE_VENDOR_KEY=e2e/test-vendor-key/vendor.pub -DDADUDE_TEST_KEY_OK=ON (a key for these scenarios
only) and -DDADUDE_RELEASE=5 (any number from 2 up will do: the scenarios
make newer and older builds by patching the number in copies of the exe);
DADUDE_VENDOR_PRIVATE_KEY names another vendor.key."""

import os
import shutil
import subprocess
import time
from pathlib import Path

from harness import (MAIN_TITLE, RETRY_ID, STATUS_ID, WINE64_RUN, ScenarioFailure, check, check_equal,
                     find_publish_tool, new_build, run_scenarios, windows_path)
from test_catalogue import (DOWNLOAD, INSTALL_DIR, INSTALLED, NETWORK_ERROR as ROW_NETWORK_ERROR, NOT_INSTALLED,
                            PRODUCT, UPDATE_AVAILABLE, MainWindow, catalogue, expect_network_error_and_exit,
                            remove_shortcuts)
from test_update import ONE_PRODUCT, restarted_main_window, wait_for_update

NETWORK_ERROR = "网络异常,请重试..."
SIGNATURE_OUT_OF_DATE = "更新服务器的签名已过期"
ACCEPTED_KEY = "HKCU\\Software\\DAdude"
MACHINE_KEY = "HKLM\\Software\\DAdude"
RELEASE_TAG = b"DAdude build release "
KEY = Path(os.environ.get("DADUDE_VENDOR_PRIVATE_KEY") or Path(__file__).parent / "test-vendor-key" / "vendor.key")


def wine_console(*args):
    """Runs a Wine console program (reg.exe); returns its exit code and output."""
    result = subprocess.run([str(WINE64_RUN), *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def release_of(exe):
    """The release number compiled into exe (its one release marker)."""
    data = Path(exe).read_bytes()
    at = data.find(RELEASE_TAG)
    check(at >= 0 and data.find(RELEASE_TAG, at + 1) < 0, f"{exe} carries one release marker")
    start = at + len(RELEASE_TAG)
    return int(data[start:start + 20])


def with_release(exe, destination, release, marker):
    """Another build of the program carrying release: a copy of exe with the
    digits after its release marker changed (the program reads them from its
    own file at run time, as the publishing tool does) and marker appended
    (new_build), so that its digest differs too."""
    data = bytearray(new_build(exe, destination, marker).read_bytes())
    start = data.find(RELEASE_TAG) + len(RELEASE_TAG)
    data[start:start + 20] = b"%020d" % release
    Path(destination).write_bytes(bytes(data))
    return Path(destination)


def running_release(s):
    release = release_of(s.source_exe)
    check(release >= 2, f"the build carries release {release}: configure it with -DDADUDE_RELEASE=5")
    return release


def resigned(statement, **fields):
    """statement (a release or catalogue statement) with the named lines'
    values replaced, signed again with the vendor key (openssl: DER, turned
    into r || s as the statement carries it)."""
    lines = statement.decode("ascii").split("\n")
    body = [line for line in lines if line and not line.startswith("signature ")]
    for name, value in fields.items():
        body = [f"{name} {value}" if line.startswith(name + " ") else line for line in body]
    text = "\n".join(body) + "\n"
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", str(KEY)], input=text.encode(),
                         stdout=subprocess.PIPE, check=True).stdout
    at = 4 if der[1] & 0x80 else 2  # past SEQUENCE and its length
    numbers = []
    while at < len(der):
        length = der[at + 1]
        numbers.append(int.from_bytes(der[at + 2:at + 2 + length], "big"))
        at += 2 + length
    r, s_ = numbers
    return (text + "signature " + (r.to_bytes(32, "big") + s_.to_bytes(32, "big")).hex() + "\n").encode()


def expired(statement):
    return resigned(statement, expires=int(time.time()) - 3600)


def program_log(s):
    log = s.app_dir / "DAdude.exe.log"
    return log.read_text("ascii", "replace") if log.exists() else ""


def forget_records(s):
    """A new profile on a fresh machine: neither the user's nor the machine's
    record of accepted releases."""
    for key in (ACCEPTED_KEY, MACHINE_KEY):
        wine_console("reg", "delete", key, "/f")
    for key in (ACCEPTED_KEY, MACHINE_KEY):
        check(accepted(s, key, "AcceptedRelease") is None and accepted(s, key, "AcceptedCatalogue") is None,
              f"{key} is forgotten")


def set_machine_record(s, release):
    """The machine's record, as a build run with administrator rights leaves it."""
    set_record(s, "HKEY_LOCAL_MACHINE", release)
    check_equal(accepted(s, MACHINE_KEY, "AcceptedRelease"), release, "the machine's record")


def set_record(s, root, release):
    """AcceptedRelease under root's Software\\DAdude, a REG_QWORD."""
    reg = s.dir / "record.reg"
    value = ",".join(f"{b:02x}" for b in release.to_bytes(8, "little"))
    reg.write_text(f"REGEDIT4\r\n\r\n[{root}\\Software\\DAdude]\r\n"
                   f"\"AcceptedRelease\"=hex(b):{value}\r\n", "ascii")
    code, output = wine_console("reg", "import", windows_path(reg))
    check(code == 0, f"reg import: {output}")


def fresh_key(s):
    """A copy of the vendor key in a folder of its own, without the record of
    the releases signed with it: the scenarios serve older releases on
    purpose, which the tool refuses to sign after a later one."""
    folder = s.dir / f"key{len(list(s.dir.glob('key*')))}"
    folder.mkdir()
    shutil.copyfile(KEY, folder / "vendor.key")
    return folder / "vendor.key"


def publish_signed(s, exe, piece_size=None):
    """Publishes exe into the server folder with the vendor's statement (for
    the release number exe carries)."""
    command = [str(find_publish_tool()), "publish", "--exe", str(exe), "--out", str(s.server_dir), "--key",
               str(fresh_key(s))]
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
                             "--dir", str(folder / "products"), "--key", str(fresh_key(s))] +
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
    """A release above the running build's installs, and raises the
    machine's and the user's records to it. The restarted build finds the
    version file naming it and the statement vouching for it: current."""
    forget_records(s)
    s.install()
    old = s.source_exe
    newer = running_release(s) + 1
    new = with_release(old, s.dir / "new.exe", newer, "signed")
    publish_signed(s, new, piece_size=(new.stat().st_size + 1) // 2)
    serve_catalogue(s)
    server = s.server()
    s.start()
    window = s.update_window()
    wait_for_update(s, window)
    restarted_main_window(s, window)
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), new.read_bytes(), "the signed build is in place")
    check("/launchersign.html" in server.paths(), f"the statement is asked for: {server.paths()}")
    check_equal(accepted(s, MACHINE_KEY, "AcceptedRelease"), newer, "the machine's record")
    check_equal(accepted(s, ACCEPTED_KEY, "AcceptedRelease"), newer, "the user's record")
    check_equal(program_log(s), "", "nothing logged")


def another_build_under_the_old_statement_is_refused(s):
    """Another exe with consistent MD5 names and version file, beside the
    statement the vendor signed for the build before."""
    forget_records(s)
    s.install()
    old = s.source_exe
    signed = with_release(old, s.dir / "signed.exe", running_release(s) + 1, "signed")
    publish_signed(s, signed)
    statement = (s.server_dir / "launchersign.html").read_bytes()
    shutil.rmtree(s.server_dir)
    s.server_dir.mkdir()
    s.publish(new_build(old, s.dir / "other.exe", "not signed"))
    (s.server_dir / "launchersign.html").write_bytes(statement)
    expect_refused(s, old)


def expect_signature_out_of_date(s, old, why):
    """The notice in the status line, a line in the program's log, then the
    main window; the running build stays and nothing else is written."""
    serve_catalogue(s)
    s.server()
    s.start()
    window = s.update_window()
    watched = s.driver.call("watch_text", hwnd=window["hwnd"], id=STATUS_ID, until=SIGNATURE_OUT_OF_DATE,
                            timeout=40000)
    check_equal(watched["end"], "until", f"the notice is shown: {watched['texts']}")
    s.screenshot("signature-out-of-date")
    s.driver.find_window(MAIN_TITLE, visible=True, timeout=30000)
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), old.read_bytes(), "the running build stays")
    log = program_log(s)
    check("the update server's signature is out of date" in log and why in log, f"the log says why: {log!r}")
    written = sorted(p.name for p in s.app_dir.iterdir() if p.name != "DAdude.exe")
    check_equal(written, ["DAdude.exe.log"], "nothing but the log is written beside the exe")


def an_unsigned_update_is_not_installed_and_the_program_goes_on(s):
    """A new build without the vendor's statement: not installed, and the
    user is not locked out of the program either."""
    forget_records(s)
    s.install()
    old = s.source_exe
    s.publish(with_release(old, s.dir / "new.exe", running_release(s) + 1, "unsigned"))
    expect_signature_out_of_date(s, old, "no release statement")


def an_expired_statement_is_reported_and_the_program_goes_on(s):
    """The server still serves the running build's files with the statement
    the vendor signed for it, but that statement has expired: a server could
    keep the client on this build for ever. Reported; the program goes on."""
    forget_records(s)
    s.install()
    old = s.source_exe
    publish_signed(s, old)
    statement = s.server_dir / "launchersign.html"
    statement.write_bytes(expired(statement.read_bytes()))
    expect_signature_out_of_date(s, old, "expired")
    check(accepted(s, ACCEPTED_KEY, "AcceptedRelease") is None, "an expired statement raises no record")


def a_new_profile_refuses_an_older_signed_release(s):
    """Nothing recorded for the machine or the user (a new profile, a wiped
    key): the running build's own number still refuses an older release,
    validly signed."""
    forget_records(s)
    s.install()
    old = s.source_exe
    publish_signed(s, with_release(old, s.dir / "older.exe", running_release(s) - 1, "older"))
    expect_refused(s, old)


def the_floor_is_the_number_in_the_file(s):
    """A copy of the build whose number was raised in the file refuses a
    release above the configured one but below its own: the program reads the
    number from its file, not from a constant in its code."""
    forget_records(s)
    raised = with_release(s.source_exe, s.dir / "raised.exe", running_release(s) + 3, "raised")
    s.install(raised)
    publish_signed(s, with_release(s.source_exe, s.dir / "new.exe", running_release(s) + 1, "new"))
    expect_refused(s, raised)


def the_machines_record_outlives_the_users(s):
    """The user's key is gone (a new profile) but the machine's record, which
    only an administrator can write, still refuses a release below it."""
    forget_records(s)
    set_machine_record(s, running_release(s) + 2)
    try:
        s.install()
        old = s.source_exe
        publish_signed(s, with_release(old, s.dir / "new.exe", running_release(s) + 1, "new"))
        expect_refused(s, old)
        check(accepted(s, ACCEPTED_KEY, "AcceptedRelease") is None, "the user's record stays absent")
    finally:
        forget_records(s)


def releases_no_build_can_believe_never_trap_the_user(s):
    """Any process of the user can write the user's record of accepted
    releases. Set past every release a build can believe (past 2^53, or more
    than 1000 above the build's own number), it would refuse every statement;
    a signed release as far above the floor would, taken, raise it above
    every later release. Each case: nothing installed, the notice, a line in
    the log saying why, and the main window, never the retry."""
    release = running_release(s)
    cases = [
        # (what, the user's record, the build the server offers: the running
        # one or a new one signed under this number, what the log says)
        ("the user's record at 2^64-1, the running build served", 2**64 - 1, None,
         "the user's record of the accepted release is above any release this build can believe: "
         "release 18446744073709551615 is past the cap 9007199254740992"),
        ("the user's record 1001 above the build, a new build served", release + 1001, release + 1,
         f"the user's record of the accepted release is above any release this build can believe: "
         f"release {release + 1001} is more than 1000 above {release}"),
        ("a new build signed 1001 above the build", None, release + 1001,
         f"signed release {release + 1001} is more than 1000 above {release}"),
    ]
    try:
        for what, record, offered, why in cases:
            print(f"  case: {what}", flush=True)
            forget_records(s)
            if record is not None:
                set_record(s, "HKEY_CURRENT_USER", record)
                check_equal(accepted(s, ACCEPTED_KEY, "AcceptedRelease"), record, "the user's record")
            shutil.rmtree(s.server_dir, ignore_errors=True)
            s.server_dir.mkdir()
            (s.app_dir / "DAdude.exe.log").unlink(missing_ok=True)
            s.install()
            old = s.source_exe
            publish_signed(s, old if offered is None else
                           with_release(old, s.dir / f"offered{offered}.exe", offered, f"offered {offered}"))
            expect_signature_out_of_date(s, old, why)
            check_equal(accepted(s, ACCEPTED_KEY, "AcceptedRelease"), record, "the user's record is left as it was")
            check(accepted(s, MACHINE_KEY, "AcceptedRelease") is None, "nothing is raised")
            main = s.driver.find_window(MAIN_TITLE, visible=True, timeout=30000)
            s.driver.call("close", hwnd=main["hwnd"])
            check_equal(s.apps[-1].wait(15), 0, "exit code")
            s.servers.pop().stop()
    finally:
        forget_records(s)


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


def a_stale_signed_product_reads_update_available_and_updates(s):
    """An installed program file whose SHA-256 is not the one its signed line
    names reads "有更新"; "下载" replaces it with the signed product."""
    current = PRODUCT + b"current"
    listing, statement = signed_catalogue(s, ["旧产品----old.exe", "新产品----new.exe"],
                                          {"old.exe": current, "new.exe": current})
    shortcuts = ["旧产品.lnk"]
    remove_shortcuts(shortcuts)
    w = MainWindow(s, listing, files={"listAllsign.html": statement, "old.exe": current, "new.exe": current},
                   installed={"old.exe": PRODUCT + b"older", "new.exe": current})
    try:
        w.wait_cells([["旧产品", "old.exe", UPDATE_AVAILABLE], ["新产品", "new.exe", INSTALLED]])
        w.menu(1, DOWNLOAD)
        w.wait_state(1, INSTALLED, timeout=20)
        check_equal((INSTALL_DIR / "old.exe").read_bytes(), current, "the signed product in place of the old one")
        check_equal(sorted(p.name for p in INSTALL_DIR.iterdir()), ["new.exe", "old.exe"], "no temporary file left")
    finally:
        remove_shortcuts(shortcuts)


def a_catalogue_without_its_signature_is_no_catalogue(s):
    listing, statement = signed_catalogue(s, ["甲----a.exe"], {"a.exe": PRODUCT})
    cases = [("no statement", listing, {}, "no catalogue statement"),
             ("a byte of the catalogue changed", listing.replace("甲".encode(), "乙".encode()),
              {"listAllsign.html": statement}, "not the one the vendor signed"),
             ("an expired statement", listing, {"listAllsign.html": expired(statement)}, "expired at")]
    for why, body, files, logged in cases:
        w = MainWindow(s, body, files=files)
        try:
            expect_network_error_and_exit(s, w)
            log = program_log(s)
            check("catalogue not taken: " in log and logged in log, f"the log says why: {log!r}")
        except Exception as error:
            raise ScenarioFailure(f"{why}: {error}") from error
        s.servers.pop().stop()
        (s.app_dir / "DAdude.exe.log").unlink(missing_ok=True)


def accepted(s, key, name):
    """A release number the program keeps under key (the user's or the
    machine's), as it keeps it; None when there is none. (Wine's reg query
    prints a REG_QWORD as "(null)", so the key is exported and the value's
    bytes read.)"""
    exported = s.dir / "accepted.reg"
    exported.unlink(missing_ok=True)
    code, output = wine_console("reg", "export", key, windows_path(exported), "/y")
    if code != 0 or not exported.exists():
        return None
    raw = exported.read_bytes()
    text = raw.decode("utf-16") if raw.startswith(b"\xff\xfe") else raw.decode("utf-8", "replace")
    for line in text.splitlines():
        if line.startswith(f'"{name}"='):
            value = line.split("=", 1)[1]
            check(value.startswith("hex(b):"), f"a REG_QWORD: {line}")
            return int.from_bytes(bytes(int(b, 16) for b in value[len("hex(b):"):].split(",")), "little")
    return None


def accepted_catalogue(s):
    return accepted(s, ACCEPTED_KEY, "AcceptedCatalogue")


def forget_accepted_catalogue(s):
    for key in (ACCEPTED_KEY, MACHINE_KEY):
        wine_console("reg", "delete", key, "/v", "AcceptedCatalogue", "/f")
    check(accepted_catalogue(s) is None and accepted(s, MACHINE_KEY, "AcceptedCatalogue") is None,
          "the accepted catalogue release is forgotten")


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
        check_equal(accepted(s, MACHINE_KEY, "AcceptedCatalogue"), 6, "the machine's record after release 6")
        w.d.call("close", hwnd=w.hwnd)
        check_equal(w.app.wait(15), 0, "exit code after release 6")
        s.servers.pop().stop()

        # A new profile: the user's record is gone, the machine's still
        # refuses release 5.
        wine_console("reg", "delete", ACCEPTED_KEY, "/v", "AcceptedCatalogue", "/f")
        w = MainWindow(s, taken[0], files={"listAllsign.html": taken[1]})
        expect_network_error_and_exit(s, w)
        check("below the floor 6" in program_log(s), f"the log says why: {program_log(s)!r}")
    finally:
        forget_accepted_catalogue(s)


if __name__ == "__main__":
    run_scenarios([
        a_signed_update_installs,
        another_build_under_the_old_statement_is_refused,
        an_unsigned_update_is_not_installed_and_the_program_goes_on,
        an_expired_statement_is_reported_and_the_program_goes_on,
        a_new_profile_refuses_an_older_signed_release,
        the_floor_is_the_number_in_the_file,
        the_machines_record_outlives_the_users,
        releases_no_build_can_believe_never_trap_the_user,
        signed_products_install_and_an_altered_one_does_not,
        a_catalogue_without_its_signature_is_no_catalogue,
        an_older_signed_catalogue_is_refused,
        a_stale_signed_product_reads_update_available_and_updates,
    ])
