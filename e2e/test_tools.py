"""The maintenance commands of the main window, driven as a person would:
the WebView2 repair against a local HTTPS redirect server, the loopback
inputs in the registry, the sound settings button, the cache cleaning and the
folder and web-site buttons.

Runs the build whose WebView2 link points at 127.0.0.1 (DADUDE_TOOLS_EXE,
with DADUDE_WEBVIEW2_HOST naming that host and port) and whose bootstrapper
publisher is a test signer (DADUDE_WEBVIEW2_PUBLISHER). Programs the product
starts are stood in for by the recorder (DADUDE_RECORDER), which notes that
it ran; the browser is Wine's, pointed at a recording script for the run.

The bootstrapper is the recorder signed at test time (openssl and
osslsigncode) with a code-signing certificate of a test root that the
scenario makes the prefix trust. Wine 8's WinVerifyTrust checks that a
signature is there and that the file's digest matches it (unsigned:
TRUST_E_NOSIGNATURE, one byte changed: TRUST_E_BAD_DIGEST), but it answers
success for a chain that ends in an untrusted root; its chain engine does
report CERT_TRUST_IS_UNTRUSTED_ROOT for it, which the program checks itself.
So under Wine the untrusted root is refused by that check, on Windows by
WinVerifyTrust already. The recorder's version resource gives the
bootstrapper's original file name; a copy renamed there stands for another
program of the same publisher.

The redirect server's TLS certificate is issued under the same trusted
test root (for 127.0.0.1 and localhost), since the repair checks the
certificates of both its requests; a self-signed one stands for a forged
server. The server also answers plain HTTP on its port, so that a Location
naming http on the same host and port reaches it.
"""

import contextlib
import hashlib
import os
import shutil
import socket
import ssl
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from types import SimpleNamespace

from harness import MAIN_TITLE, ROOT, WINE64_RUN, check, check_equal, required_file, run_scenarios, windows_path

EXE_VARIABLE = "DADUDE_TOOLS_EXE"

LIST_ID = 1000
REPAIR_EDGE, VISIT_SITE, OPEN_INSTALL_DIR, SOUND_SETTINGS, REPAIR_LOOPBACK, OPEN_DATA_DIR = range(1001, 1007)
MENU_CLEAR_CACHE = 2  # the second item of the popup menu "操作"

WEBVIEW2_HOST = os.environ.get("DADUDE_WEBVIEW2_HOST", "127.0.0.1:18443")
LINK_PATH = "/fwlink/p/?LinkId=2124703"
LINK = f"https://{WEBVIEW2_HOST}{LINK_PATH}"
PUBLISHER = os.environ.get("DADUDE_WEBVIEW2_PUBLISHER", "DAdude Test Publisher")

PREFIX = Path(os.environ.get("WINEPREFIX", ROOT / "build" / "wineprefix"))
DRIVE_C = PREFIX / "drive_c"
INSTALL_DIR = DRIVE_C / "RArade"
DATA_DIR = DRIVE_C / "ZTbak"
BOOTSTRAPPER = INSTALL_DIR / "edgeRuntime.exe"
BOOTSTRAPPER_RAN = INSTALL_DIR / "edgeRuntime.exe.ran"
PRIVATE_FOLDER_PREFIX = "DAdude-WebView2-"
ROOT_STORE_KEY = r"HKLM\Software\Microsoft\SystemCertificates\Root\Certificates"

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
    """PIDs of the processes in the scenarios' own Wine prefix whose command
    line holds fragment: programs of other worktrees' prefixes, and anything
    else on the machine, are never counted (nor killed)."""
    own_prefix = b"WINEPREFIX=" + os.environ["WINEPREFIX"].encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
            if fragment not in command:
                continue
            if own_prefix not in (entry / "environ").read_bytes().split(b"\0"):
                continue
        except OSError:
            continue
        found.append(int(entry.name))
    return found


class ProcessWatch:
    """Notes, every 20 ms, the processes of processes_with(fragment) that are
    not in before, so that a short-lived one is seen too."""

    def __init__(self, fragment, before):
        self.found = set()
        self.done = threading.Event()

        def poll():
            while not self.done.is_set():
                self.found |= set(processes_with(fragment)) - set(before)
                time.sleep(0.02)
        self.thread = threading.Thread(target=poll, daemon=True)
        self.thread.start()

    def seen(self):
        return bool(self.found)

    def stop(self):
        self.done.set()
        self.thread.join(5)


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
    """HTTPS on the link's host, with a certificate of the trusted test root
    (tls "trusted") or a self-signed one (tls "untrusted"), and plain HTTP on
    the same port (told apart by the first byte a client sends). The link
    answers as mode says; /dl/... serves the recorder as the bootstrapper.
    Every request is noted as (path, Referer)."""

    def __init__(self, folder, payload, signer):
        self.mode = "301-lower"
        self.download_status = 200
        self.delay = 0.0
        self.payload = payload
        self.requests = []
        self.tls = "trusted"
        self.crl = None  # (path, the trusted root's revocation list)
        cert, key = Path(folder) / "cert.pem", Path(folder) / "key.pem"
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                               "-subj", "/CN=127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        check(made.returncode == 0, f"openssl could not make a certificate: {made.stderr!r}")
        self.contexts = {}
        for name, (chain, chain_key) in (("untrusted", (cert, key)), ("trusted", signer.server_certificate())):
            self.contexts[name] = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.contexts[name].load_cert_chain(chain, chain_key)
        host, port = WEBVIEW2_HOST.rsplit(":", 1)
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append((self.path, self.headers.get("Referer")))
                if server.crl is not None and self.path == server.crl[0]:
                    self.send_response(200)
                    self.send_header("Content-Type", "application/pkix-crl")
                    self.send_header("Content-Length", str(len(server.crl[1])))
                    self.end_headers()
                    self.wfile.write(server.crl[1])
                    return
                if self.path.startswith("/dl/"):
                    self.send_response(server.download_status)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Length", str(len(server.payload)))
                    self.end_headers()
                    self.wfile.write(server.payload)
                    return
                time.sleep(server.delay)
                target = f"https://{WEBVIEW2_HOST}/dl/edge-setup.exe"
                other_host = f"https://localhost:{port}/dl/edge-setup.exe"
                lines = {
                    "301-lower": ["HTTP/1.1 301 Moved Permanently", f"location: {target}"],
                    "301-tab": ["HTTP/1.1 301 Moved Permanently", f"Location: {target}\t"],
                    "301-http": ["HTTP/1.1 301 Moved Permanently", f"Location: http://{WEBVIEW2_HOST}/dl/edge-setup.exe"],
                    "301-other-host": ["HTTP/1.1 301 Moved Permanently", f"Location: {other_host}"],
                    "302": ["HTTP/1.1 302 Found", f"Location: {target}"],
                }[server.mode]
                raw = "\r\n".join(lines + ["Content-Length: 0", "Connection: close", "", ""])
                self.wfile.write(raw.encode("ascii"))
                self.close_connection = True

        class Server(ThreadingHTTPServer):
            def get_request(self):
                connection, address = self.socket.accept()
                connection.settimeout(10)
                try:
                    first = connection.recv(1, socket.MSG_PEEK)
                    if first == b"\x16":  # a TLS handshake record
                        connection = server.contexts[server.tls].wrap_socket(connection, server_side=True)
                except OSError:
                    connection.close()
                    raise
                connection.settimeout(None)
                return connection, address

        self.httpd = Server((host, int(port)), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        if self.httpd:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.httpd = None


# ---- the test signer ----------------------------------------------------

SIGNER_EXTENSIONS = """
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[server]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[leaf]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[revocable]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
crlDistributionPoints=URI:CRL_URL
"""


def run_tool(*args):
    made = subprocess.run([str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    check(made.returncode == 0, f"{args[0]} failed: {made.stdout.decode('utf-8', 'replace')}")


class TestSigner:
    """Test roots and code-signing certificates made for the run, and the
    recorder signed with them. The trusted root goes into the prefix's
    machine Root store (its registry form: a "Blob" of serialized certificate
    properties under the certificate's SHA-1) until close()."""

    def __init__(self, folder, program):
        check(shutil.which("osslsigncode") is not None, "osslsigncode is missing (scripts/deps.sh installs it)")
        self.folder = Path(folder) / "signer"
        self.folder.mkdir()
        self.program = Path(program)
        # Each run's root gets a list address of its own: Windows and Wine
        # keep fetched lists by address, and an earlier run's list is signed
        # by an earlier root.
        self.crl_path = f"/crl/test-root-{os.urandom(8).hex()}.crl"
        (self.folder / "ext.cnf").write_text(SIGNER_EXTENSIONS.replace("CRL_URL",
                                                                       f"http://{WEBVIEW2_HOST}{self.crl_path}"))
        self.trusted_root = self._root("DAdude Test Root")
        self._root("Rogue Test Root")
        self.trusted_key = None

    def _path(self, name):
        return self.folder / name

    def _root(self, name):
        stem = name.replace(" ", "-")
        run_tool("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={name}",
                 "-keyout", self._path(f"{stem}.key"), "-out", self._path(f"{stem}.pem"),
                 "-config", self._path("ext.cnf"), "-extensions", "ca")
        return stem

    def server_certificate(self):
        """A TLS server certificate of the trusted root for 127.0.0.1 and
        localhost: (chain file, key file)."""
        leaf = self._path("tls-server")
        run_tool("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                 "-keyout", leaf.with_suffix(".key"), "-out", leaf.with_suffix(".csr"),
                 "-config", self._path("ext.cnf"))
        run_tool("openssl", "x509", "-req", "-in", leaf.with_suffix(".csr"), "-CA",
                 self._path(f"{self.trusted_root}.pem"), "-CAkey", self._path(f"{self.trusted_root}.key"),
                 "-CAcreateserial", "-days", "2", "-extfile", self._path("ext.cnf"), "-extensions", "server",
                 "-out", leaf.with_suffix(".pem"))
        chain = leaf.with_suffix(".chain.pem")
        chain.write_bytes(leaf.with_suffix(".pem").read_bytes() +
                          self._path(f"{self.trusted_root}.pem").read_bytes())
        return chain, leaf.with_suffix(".key")

    def signed(self, publisher, root, name, program=None, extensions="leaf"):
        """The program (by default the recorder) signed by a leaf named
        publisher under root; extensions "revocable" give the leaf the
        trusted root's revocation list on the link's server."""
        leaf = self._path(name)
        run_tool("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={publisher}",
                 "-keyout", leaf.with_suffix(".key"), "-out", leaf.with_suffix(".csr"),
                 "-config", self._path("ext.cnf"))
        run_tool("openssl", "x509", "-req", "-in", leaf.with_suffix(".csr"), "-CA", self._path(f"{root}.pem"),
                 "-CAkey", self._path(f"{root}.key"), "-CAcreateserial", "-days", "2",
                 "-extfile", self._path("ext.cnf"), "-extensions", extensions, "-out", leaf.with_suffix(".pem"))
        chain = leaf.with_suffix(".chain.pem")
        chain.write_bytes(leaf.with_suffix(".pem").read_bytes() + self._path(f"{root}.pem").read_bytes())
        out = leaf.with_suffix(".exe")
        source = self.program
        if program is not None:
            source = leaf.with_suffix(".unsigned.exe")
            source.write_bytes(program)
        run_tool("osslsigncode", "sign", "-certs", chain, "-key", leaf.with_suffix(".key"), "-h", "sha256",
                 "-in", source, "-out", out)
        return out.read_bytes()

    def revocation_list(self, revoked):
        """The trusted root's revocation list (DER) naming the leaves of the
        given names as revoked."""
        database = self._path("index.txt")
        database.write_text("")
        self._path("crlnumber").write_text("01\n")
        config = self._path("ca.cnf")
        config.write_text(f"[ca]\ndefault_ca = test_ca\n[test_ca]\ndatabase = {database}\n"
                          f"crlnumber = {self._path('crlnumber')}\ndefault_md = sha256\ndefault_crl_days = 2\n")
        ca = ["openssl", "ca", "-config", config, "-keyfile", self._path(f"{self.trusted_root}.key"),
              "-cert", self._path(f"{self.trusted_root}.pem")]
        for name in revoked:
            run_tool(*ca, "-revoke", self._path(f"{name}.pem"))
        run_tool(*ca, "-gencrl", "-out", self._path("root.crl"))
        run_tool("openssl", "crl", "-in", self._path("root.crl"), "-outform", "der", "-out", self._path("root.crl.der"))
        return self._path("root.crl.der").read_bytes()

    def trust(self):
        der = self._path("root.der")
        run_tool("openssl", "x509", "-in", self._path(f"{self.trusted_root}.pem"), "-outform", "der", "-out", der)
        blob = der.read_bytes()
        self.thumbprint = hashlib.sha1(blob).hexdigest().upper()
        # CERT_CERT_PROP_ID (32), a reserved 1, the length, then the certificate.
        serialized = (32).to_bytes(4, "little") + (1).to_bytes(4, "little") + len(blob).to_bytes(4, "little") + blob
        reg = self._path("root.reg")
        reg.write_text("REGEDIT4\r\n\r\n[" + ROOT_STORE_KEY.replace("HKLM", "HKEY_LOCAL_MACHINE") +
                       "\\" + self.thumbprint + "]\r\n\"Blob\"=hex:" +
                       ",".join(f"{b:02x}" for b in serialized) + "\r\n\r\n")
        code, output = wine("regedit", "/S", windows_path(reg))
        check(code == 0, f"the test root could not be trusted: {output}")
        code, output = wine("reg", "query", ROOT_STORE_KEY + "\\" + self.thumbprint)
        check(code == 0, f"the test root is not in the Root store: {output}")

    def close(self):
        if getattr(self, "thumbprint", None):
            wine("reg", "delete", ROOT_STORE_KEY + "\\" + self.thumbprint, "/f")


def renamed(program, original_name):
    """program with the original file name of its version resource changed
    to original_name (of the same length), before it is signed."""
    old = "MicrosoftEdgeWebview2Setup.exe".encode("utf-16-le")
    new = original_name.encode("utf-16-le")
    check(len(new) == len(old) and program.count(old) == 1, "the recorder's version resource names the bootstrapper")
    return program.replace(old, new)


def tampered(program):
    """program with one byte of its code changed after signing."""
    changed = bytearray(program)
    changed[0x800] ^= 0x01
    return bytes(changed)


# ---- what the repair leaves ----------------------------------------------

def local_app_data():
    user = os.environ.get("USER") or "root"
    return DRIVE_C / "users" / user / "AppData" / "Local"


def private_folders():
    folder = local_app_data()
    return sorted(p.name for p in folder.iterdir() if p.name.startswith(PRIVATE_FOLDER_PREFIX)) \
        if folder.is_dir() else []


def clean_install_dir():
    for path in (BOOTSTRAPPER, BOOTSTRAPPER_RAN):
        if path.exists():
            path.unlink()


def clean_private_folders():
    for name in private_folders():
        shutil.rmtree(local_app_data() / name, ignore_errors=True)


class Recording:
    """Every start of the recorder, from wherever it ran, noted in one file
    (DADUDE_RECORD, inherited by the program and what it starts)."""

    def __init__(self, folder):
        self.path = Path(folder) / "started.log"
        os.environ["DADUDE_RECORD"] = windows_path(self.path)

    def runs(self):
        return self.path.read_text(encoding="utf-8").splitlines() if self.path.exists() else []

    def close(self):
        os.environ.pop("DADUDE_RECORD", None)


@contextlib.contextmanager
def webview2_setting(s):
    """What every WebView2 scenario starts from: no bootstrapper in the
    install folder and no private folders, the test signer with the recorder
    signed under the trusted root (payload) and that root trusted in the
    prefix, the recording of starts and the redirect server serving the
    payload. All of it is undone afterwards, however the scenario ends."""
    recorder = required_file("DADUDE_RECORDER")
    clean_install_dir()
    clean_private_folders()
    signer = TestSigner(s.dir, recorder)
    recording = redirect = None
    try:
        payload = signer.signed(PUBLISHER, signer.trusted_root, "bootstrapper")
        signer.trust()
        recording = Recording(s.dir)
        redirect = RedirectServer(s.dir, payload, signer)
        yield SimpleNamespace(recorder=recorder, signer=signer, payload=payload, recording=recording,
                              redirect=redirect)
    finally:
        if redirect:
            redirect.stop()
        if recording:
            recording.close()
        signer.close()
        clean_install_dir()
        clean_private_folders()


def ran_from_private_folder(line):
    """The folder name when the recorded start was a bootstrapper in a
    private folder under the local application data, else None."""
    path = line.split("|", 1)[0]
    parts = path.split("\\")
    if len(parts) < 3 or parts[-1] != "edgeRuntime.exe" or parts[-3:-2] != ["Local"]:
        return None
    name = parts[-2]
    digits = name[len(PRIVATE_FOLDER_PREFIX):]
    if not name.startswith(PRIVATE_FOLDER_PREFIX) or len(digits) != 16 or \
            any(c not in "0123456789abcdef" for c in digits):
        return None
    return name


def ran_in_its_folder(line):
    """True when the recorded start's working folder is the folder of the
    program itself."""
    fields = line.split("|")
    return len(fields) >= 3 and fields[-1].lower() == fields[0].rsplit("\\", 1)[0].lower()


def caption(s, hwnd):
    return s.driver.text(hwnd, REPAIR_EDGE)


def refused_with_question(s, hwnd, pid, recording, what):
    """A click that must end in the question, with nothing started or kept."""
    before = len(recording.runs())
    s.driver.call("click", hwnd=hwnd, id=REPAIR_EDGE)
    box = s.driver.call("message_box", check_ok=False, title="询问", pid=pid, timeout=30000)
    check(box.get("ok"), f"the question after a refused download ({what}), started: {recording.runs()[before:]}")
    check_equal(box["text"], "下载失败,是否手动下载?", f"question text ({what})")
    check_equal(caption(s, hwnd), "修复Edge", f"caption during the question ({what})")
    s.driver.call("answer", hwnd=box["hwnd"], button="cancel")
    time.sleep(1.0)
    check_equal(recording.runs()[before:], [], f"programs started ({what})")
    check_equal(private_folders(), [], f"private folders left ({what})")
    check(not BOOTSTRAPPER.exists(), f"nothing saved in the install folder ({what})")


# ---- scenarios ----------------------------------------------------------

def webview2_repair(s):
    with webview2_setting(s) as w:
        browser = Browser(s.dir)
        try:
            webview2_repair_steps(s, w.payload, w.recording, w.redirect, browser)
        finally:
            browser.close()


def webview2_repair_steps(s, payload, recording, redirect, browser):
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
    s.wait_until(lambda: recording.runs(), 40, "the downloaded bootstrapper to run")
    d.wait_text(hwnd, REPAIR_EDGE, equals="修复Edge")
    redirect.delay = 0.0
    check_equal(redirect.requests, [(LINK_PATH, LINK), ("/dl/edge-setup.exe", LINK)],
                "requests (path, Referer)")
    first = ran_from_private_folder(recording.runs()[0])
    check(first is not None, f"the signed download ran from a private folder: {recording.runs()}")
    check_equal((local_app_data() / first / "edgeRuntime.exe").read_bytes(), payload, "saved bootstrapper")
    check(not BOOTSTRAPPER.exists(), "nothing saved in the install folder")
    check(ran_in_its_folder(recording.runs()[0]), f"the bootstrapper started in its own folder: {recording.runs()}")

    # Never reused: the next click downloads again into a new folder,
    # and the first one, whose bootstrapper has ended, is gone.
    redirect.requests.clear()
    d.call("click", hwnd=hwnd, id=REPAIR_EDGE)
    s.wait_until(lambda: len(recording.runs()) == 2, 30, "the second start")
    d.wait_text(hwnd, REPAIR_EDGE, equals="修复Edge")
    check_equal([path for path, _ in redirect.requests], [LINK_PATH, "/dl/edge-setup.exe"],
                "requests of the second click")
    second = ran_from_private_folder(recording.runs()[1])
    check(second is not None and second != first, f"the second start ran from a new folder: {recording.runs()}")
    check_equal(private_folders(), [second], "private folders after the second click")

    # A tab before CR LF stays part of the location: the download is
    # asked for with it (WinHTTP sends it escaped) and is started.
    redirect.requests.clear()
    redirect.mode = "301-tab"
    d.call("click", hwnd=hwnd, id=REPAIR_EDGE)
    s.wait_until(lambda: len(recording.runs()) == 3, 40, "the bootstrapper fetched with the tab to run")
    d.wait_text(hwnd, REPAIR_EDGE, equals="修复Edge")
    check(len(redirect.requests) == 2 and redirect.requests[1][0] in ("/dl/edge-setup.exe%09",
                                                                      "/dl/edge-setup.exe\t"),
          f"the download asked for with the tab kept: {redirect.requests}")
    check(ran_from_private_folder(recording.runs()[2]) is not None, f"started: {recording.runs()}")

    # Any other status than 301 is a failed download: Cancel does nothing more.
    clean_private_folders()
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
    check(not BOOTSTRAPPER.exists() and len(recording.runs()) == 3 and not private_folders(),
          "nothing saved or started after a 302")
    check_equal(browser.urls(), [], "browser after Cancel")

    # Unreachable: OK opens the link in the browser.
    redirect.stop()
    d.call("click", hwnd=hwnd, id=REPAIR_EDGE)
    box = d.message_box("询问", pid=pid, timeout=30000)
    check_equal(box["text"], "下载失败,是否手动下载?", "question text when unreachable")
    d.call("answer", hwnd=box["hwnd"], button="ok")
    s.wait_until(lambda: browser.urls(), 30, "the browser to be asked for the link")
    check_equal(browser.urls(), [LINK], "URL opened in the browser")
    check_equal(caption(s, hwnd), "修复Edge", "caption after the question")


def webview2_planted_program(s):
    """A program anybody planted as the install folder's edgeRuntime.exe is
    never started: the repair downloads and starts its own."""
    with webview2_setting(s) as w:
        INSTALL_DIR.mkdir(parents=True, exist_ok=True)
        BOOTSTRAPPER.write_bytes(w.payload)  # signed even: where it lies is what counts
        hwnd, _ = open_main_window(s)
        s.driver.call("click", hwnd=hwnd, id=REPAIR_EDGE)
        s.wait_until(lambda: w.recording.runs(), 40, "a bootstrapper to run")
        s.driver.wait_text(hwnd, REPAIR_EDGE, equals="修复Edge")
        time.sleep(1.0)
        runs = w.recording.runs()
        check(len(runs) == 1 and ran_from_private_folder(runs[0]) is not None,
              f"only the downloaded bootstrapper ran, from a private folder: {runs}")
        check_equal(BOOTSTRAPPER.read_bytes(), w.payload, "the planted file, left as it was")
        check_equal([path for path, _ in w.redirect.requests], [LINK_PATH, "/dl/edge-setup.exe"], "requests")


def webview2_refuses_unsafe_downloads(s):
    """An error page, an unsigned program, a changed one, one signed under an
    untrusted root and one of another publisher are neither kept nor started:
    the user is asked as after a failed download."""
    with webview2_setting(s) as w:
        signer, signed, recording, redirect = w.signer, w.payload, w.recording, w.redirect
        cases = [
            ("404 with a signed program as its body", 404, signed),
            ("500", 500, b"<html>server error</html>"),
            ("unsigned", 200, w.recorder.read_bytes()),
            ("one byte changed after signing", 200, tampered(signed)),
            ("untrusted root", 200, signer.signed(PUBLISHER, "Rogue-Test-Root", "rogue")),
            ("another publisher", 200, signer.signed("Someone Else", signer.trusted_root, "other")),
            ("another program of the publisher", 200,
             signer.signed(PUBLISHER, signer.trusted_root, "other-program",
                           renamed(w.recorder.read_bytes(), "MicrosoftEdgeUpdateSetup64.exe"))),
            ("empty", 200, b""),
        ]
        hwnd, pid = open_main_window(s)
        for what, status, body in cases:
            redirect.requests.clear()
            redirect.download_status = status
            redirect.payload = body
            refused_with_question(s, hwnd, pid, recording, what)
            check_equal([path for path, _ in redirect.requests], [LINK_PATH, "/dl/edge-setup.exe"],
                        f"requests ({what})")
        # The same server with a good answer: the refusals were the files'.
        redirect.download_status = 200
        redirect.payload = signed
        s.driver.call("click", hwnd=hwnd, id=REPAIR_EDGE)
        s.wait_until(lambda: recording.runs(), 40, "the signed bootstrapper to run")
        check(ran_from_private_folder(recording.runs()[0]) is not None, f"started: {recording.runs()}")


def webview2_refuses_unsafe_sources(s):
    """A download from a plain-http Location or one on another host, and a
    link answered with a certificate the machine does not trust, are never
    fetched, kept or started: the user is asked as after a failed download.
    The same server with its trusted certificate and an https Location on
    the link's host then succeeds."""
    with webview2_setting(s) as w:
        recording, redirect = w.recording, w.redirect
        hwnd, pid = open_main_window(s)
        cases = [
            ("plain-http Location", "301-http", "trusted", [LINK_PATH]),
            ("Location on another host", "301-other-host", "trusted", [LINK_PATH]),
            ("untrusted certificate on the link", "301-lower", "untrusted", []),
        ]
        for what, mode, tls, requests in cases:
            redirect.requests.clear()
            redirect.mode, redirect.tls = mode, tls
            refused_with_question(s, hwnd, pid, recording, what)
            check_equal([path for path, _ in redirect.requests], requests, f"requests ({what})")
        redirect.requests.clear()
        redirect.mode, redirect.tls = "301-lower", "trusted"
        s.driver.call("click", hwnd=hwnd, id=REPAIR_EDGE)
        s.wait_until(lambda: recording.runs(), 40, "the bootstrapper to run")
        check(ran_from_private_folder(recording.runs()[0]) is not None, f"started: {recording.runs()}")
        check_equal([path for path, _ in redirect.requests], [LINK_PATH, "/dl/edge-setup.exe"], "requests")


def webview2_refuses_revoked_signer(s):
    """A bootstrapper whose signing certificate the trusted root has revoked
    (its revocation list is served from the link's server) is neither kept
    nor started; one under the same root and list that is not revoked runs."""
    with webview2_setting(s) as w:
        signer, recording, redirect = w.signer, w.recording, w.redirect
        revoked = signer.signed(PUBLISHER, signer.trusted_root, "revoked", extensions="revocable")
        fine = signer.signed(PUBLISHER, signer.trusted_root, "not-revoked", extensions="revocable")
        redirect.crl = (signer.crl_path, signer.revocation_list(["revoked"]))
        hwnd, pid = open_main_window(s)
        redirect.payload = revoked
        refused_with_question(s, hwnd, pid, recording, "revoked signing certificate")
        check(signer.crl_path in [path for path, _ in redirect.requests],
              f"the revocation list fetched: {redirect.requests}")
        redirect.requests.clear()
        redirect.payload = fine
        s.driver.call("click", hwnd=hwnd, id=REPAIR_EDGE)
        s.wait_until(lambda: recording.runs(), 40, "the bootstrapper that is not revoked to run")
        check(ran_from_private_folder(recording.runs()[0]) is not None, f"started: {recording.runs()}")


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
    # Wine has no sound panel: its control.exe ends soon after it starts, so
    # the start is watched for from just before the click.
    panel = ProcessWatch("mmsys.cpl", before)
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
        check(panel.seen(), "the sound panel (control.exe mmsys.cpl) was started")
        s.wait_until(lambda: "ZTbak" in explorer_windows(d), 20, "Explorer on the data folder")
    finally:
        panel.stop()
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
        check_equal(browser.urls()[0], os.environ.get("DADUDE_HOME_PAGE", "http://127.0.0.1:5173/"), "the vendor's site")
        no_message_box(s, pid, 1.0)
    finally:
        browser.close()
        close_explorer_windows(s.driver)
        kill_pids((set(processes_with("RArade")) | set(processes_with("ZTbak"))) - before)


if __name__ == "__main__":
    run_scenarios([webview2_repair, webview2_planted_program, webview2_refuses_unsafe_downloads,
                   webview2_refuses_unsafe_sources, webview2_refuses_revoked_signer, loopback_repair, sound_settings, cache_cleaning, folders_and_site])
