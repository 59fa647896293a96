"""End-to-end scenario harness: DAdude.exe under Wine, driven like a person.

A scenario file (e2e/test_*.py) defines functions that take a Scenario and
calls run_scenarios() with them. Every scenario starts from a clean state: a
fresh work folder below build/e2e-work/<file>/<scenario>/ holding its own copy
of the program and its own server folder. It bounds its own time, and at the
end kills the processes it started (by PID, never by name) and stops its
server; the Wine server that other tests use is left alone.

The programs it needs come from the environment (e2e/CMakeLists.txt sets
them for ctest):
  DADUDE_EXE      the win64 DAdude.exe
  DADUDE_DRIVER   the driver (e2e/driver/driver_win.cpp)
  DADUDE_FIXTURE  the driver's fixture window (only its own scenario)
  DADUDE_PUBLISH  the native dadude-publish; when unset, build/native's
  DADUDE_ICON     the .ico the build drew; when unset, the one in the generated
                  folder beside DADUDE_EXE
  DISPLAY         an X display; when unset or dead, a private Xvfb is started
  DADUDE_E2E_SCREEN  a private display of this size (WxHxDepth) even when DISPLAY works
They run in their own Wine prefix, build/wineprefix-e2e (made on first use).

Only one scenario runs at a time on this machine (the lock /tmp/dadude-port-5173.lock):
they share port 5173, the named single-instance event of the shared Wine
prefix, and the display.

Screenshots go to build/e2e-artifacts/.
"""

import base64
import fcntl
import hashlib
import http.client
import http.server
import json
import os
import queue
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build"
WORK = BUILD / "e2e-work"
ARTIFACTS = BUILD / "e2e-artifacts"
WINE64_RUN = ROOT / "scripts" / "wine64-run"
# A Wine prefix of the scenarios' own: its desktop process is started by a
# scenario, on the scenario's display, and it ends with the last scenario
# process (see run_scenarios); a prefix that other tests also start programs
# in could hold a desktop bound to no display or to one that is gone.
# DADUDE_E2E_PREFIX names another one (the win32 smoke test has its own).
PREFIX = Path(os.environ.get("DADUDE_E2E_PREFIX") or BUILD / "wineprefix-e2e")
os.environ["WINEPREFIX"] = str(PREFIX)
# Wine reads Unix file names and its command line in the locale's character
# set: folders named in any language (test_update.py) need a UTF-8 one, also
# on a machine whose environment names no locale.
if "UTF" not in (os.environ.get("LC_ALL") or os.environ.get("LC_CTYPE") or os.environ.get("LANG") or "").upper():
    os.environ["LC_CTYPE"] = "C.UTF-8"
PORT = 5173

# Texts the program shows, as Python strings (the driver speaks UTF-8).
UPDATE_TITLE = "检查更新"
MAIN_TITLE = "DAdude"
STATUS_ID = 101
RETRY_ID = 102


class ScenarioFailure(Exception):
    """A check of a scenario failed; the message says what was expected."""


def check(condition, message):
    if not condition:
        raise ScenarioFailure(message)


def _show(value):
    if isinstance(value, bytes) and len(value) > 48:
        return f"<{len(value)} bytes, MD5 {hashlib.md5(value).hexdigest()}>"
    return repr(value)


def check_equal(actual, expected, what):
    if actual != expected:
        raise ScenarioFailure(f"{what}: expected {_show(expected)}, got {_show(actual)}")


def windows_path(path):
    """The path of a Linux file as Wine's Z: drive shows it."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def find_publish_tool():
    tool = os.environ.get("DADUDE_PUBLISH")
    if tool and Path(tool).is_file():
        return Path(tool).resolve()
    candidate = BUILD / "native" / "publish" / "dadude-publish"
    if candidate.is_file():
        return candidate
    raise ScenarioFailure("dadude-publish not found: set DADUDE_PUBLISH or build the native preset first")


def required_file(variable):
    value = os.environ.get(variable)
    if not value or not Path(value).is_file():
        raise ScenarioFailure(f"{variable} does not name a file (got {value!r})")
    return Path(value).resolve()


def _display_alive(display):
    return subprocess.run(["xdpyinfo"], env={**os.environ, "DISPLAY": display},
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class Display:
    """The X display for Wine's windows: the given one, or a private Xvfb."""

    def __init__(self):
        self.process = None
        display = os.environ.get("DISPLAY")
        # DADUDE_E2E_SCREEN asks for a private display of that size (WxHxDepth).
        screen = os.environ.get("DADUDE_E2E_SCREEN")
        if display and _display_alive(display) and not screen:
            self.name = display
            return
        for n in range(121, 160):
            if Path(f"/tmp/.X11-unix/X{n}").exists() or Path(f"/tmp/.X{n}-lock").exists():
                continue
            self.process = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", screen or "1280x800x24", "-nolisten", "tcp"],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.name = f":{n}"
            for _ in range(50):
                if _display_alive(self.name):
                    os.environ["DISPLAY"] = self.name
                    return
                time.sleep(0.1)
            self.process.kill()
        raise ScenarioFailure("could not start Xvfb")

    def close(self):
        if self.process:
            self.process.terminate()
            self.process.wait(10)


class DriverError(ScenarioFailure):
    def __init__(self, request, answer):
        super().__init__(f"driver {request.get('cmd')} failed: {answer.get('error')} (request {request})")
        self.answer = answer


class Driver:
    """The driver program, started once per scenario file; one JSON line each way."""

    def __init__(self, driver_exe, log_path):
        self.log = open(log_path, "a", encoding="utf-8")
        self.process = subprocess.Popen([str(WINE64_RUN), str(driver_exe)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.log, cwd=str(BUILD))
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.seq = 0
        ready = self._next(120)
        check(ready.get("ready"), f"driver did not start: {ready}")

    def _read(self):
        for raw in self.process.stdout:
            self.lines.put(raw.decode("utf-8", "replace"))
        self.lines.put(None)

    def _next(self, timeout):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise ScenarioFailure(f"driver gave no answer within {timeout} s")
        if line is None:
            raise ScenarioFailure("driver ended unexpectedly")
        return json.loads(line)

    def call(self, cmd, check_ok=True, **fields):
        """Sends one request; returns the answer. A failed answer raises
        DriverError unless check_ok is False."""
        self.seq += 1
        request = {"cmd": cmd, "seq": self.seq, **fields}
        self.log.write(">> " + json.dumps(request, ensure_ascii=False) + "\n")
        self.process.stdin.write((json.dumps(request) + "\n").encode("utf-8"))
        self.process.stdin.flush()
        wait = fields.get("timeout", 5000) / 1000.0 + 30
        while True:
            answer = self._next(wait)
            if answer.get("seq") == self.seq:
                break
        self.log.write("<< " + json.dumps(answer, ensure_ascii=False) + "\n")
        self.log.flush()
        if check_ok and not answer.get("ok"):
            raise DriverError(request, answer)
        return answer

    # Conveniences over call().
    def find_window(self, title, timeout=10000, **fields):
        return self.call("find_window", title=title, timeout=timeout, **fields)

    def text(self, hwnd, control_id=None):
        fields = {"hwnd": hwnd}
        if control_id is not None:
            fields["id"] = control_id
        return self.call("text", **fields)["text"]

    def control(self, hwnd, control_id):
        return self.call("control", hwnd=hwnd, id=control_id)

    def wait_text(self, hwnd, control_id, timeout=10000, **condition):
        return self.call("wait_text", hwnd=hwnd, id=control_id, timeout=timeout, **condition)["text"]

    def message_box(self, title=None, timeout=10000, **fields):
        if title is not None:
            fields["title"] = title
        return self.call("message_box", timeout=timeout, **fields)

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b'{"cmd":"quit"}\n')
                self.process.stdin.flush()
                self.process.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
        self.log.close()


class Server:
    """dadude-publish serve on 127.0.0.1:5173 for one folder, with a request log.

    With delays ({path prefix: seconds}), the tool serves on a free port and a
    small proxy on 5173 holds back each answer whose path starts with one of
    the prefixes, so that short-lived states (progress texts, a check in
    flight) last long enough to be seen and acted on."""

    def __init__(self, folder, log_path, delays=None, cut_after=None, behind_proxy=False):
        self.folder = Path(folder)
        self.log_path = Path(log_path)
        self.delays = delays or {}
        self.cut_after = cut_after  # bytes a connection carries to the client before it breaks
        # Behind a proxy (SquidProxy): on a free port of its own, leaving
        # PORT to nobody; self.port says which once started.
        self.behind_proxy = behind_proxy
        self.port = None
        self.process = None
        self.proxy = None

    def start(self):
        if not self.behind_proxy:
            _wait_port_free()
        port = 0 if self.delays or self.cut_after or self.behind_proxy else PORT
        # A relay or proxy in front passes the program's Host (port 5173) on.
        relayed = ["--host", f"127.0.0.1:{PORT}"] if self.cut_after or self.behind_proxy else []
        self.process = subprocess.Popen([str(find_publish_tool()), "serve", "--dir", str(self.folder), "--port",
                                         str(port), "--log", str(self.log_path)] + relayed,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        line = self.process.stdout.readline().decode("utf-8", "replace")
        check(line.startswith("serving"), f"the update server did not start: {line!r}")
        self.port = int(line.rstrip().rstrip("/").rsplit(":", 1)[1])
        if self.delays or self.cut_after:
            self.proxy = (_DelayProxy(self.port, self.delays) if self.delays
                          else CuttingRelay(self.port, self.cut_after))
        return self

    def stop(self):
        if self.proxy:
            self.proxy.stop()
            self.proxy = None
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.process = None

    def requests(self):
        """The request lines so far, e.g. "GET /launcherversion.html 200"."""
        if not self.log_path.exists():
            return []
        return self.log_path.read_text(encoding="utf-8", errors="replace").splitlines()

    def paths(self):
        return [line.split(" ")[1] for line in self.requests() if " " in line]


class NginxServer:
    """nginx on 127.0.0.1:5173 for one folder, with the configuration the
    README recommends to vendors (publish/nginx/dadude.conf.in, through
    scripts/nginx-serve); the same request log interface as Server."""

    def __init__(self, folder, run_dir, cut_after=None, behind_proxy=False):
        self.folder = Path(folder)
        self.run_dir = Path(run_dir)
        self.log_path = self.run_dir / "access.log"
        self.cut_after = cut_after  # as Server's: a relay on PORT breaks each connection after so many bytes
        self.behind_proxy = behind_proxy  # as Server's: on a free port, PORT left to nobody
        self.port = None
        self.relay = None
        self.started = False

    def start(self):
        if not self.behind_proxy:
            _wait_port_free()
        # Behind a relay or a proxy, nginx listens on a free port.
        port = self.port = free_port() if self.cut_after or self.behind_proxy else PORT
        result = subprocess.run([str(ROOT / "scripts" / "nginx-serve"), "start", str(self.folder), str(self.run_dir),
                                 str(port)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(result.returncode == 0 and result.stdout.startswith("serving"), f"nginx did not start: {result.stdout}")
        self.started = True
        if self.cut_after:
            self.relay = CuttingRelay(port, self.cut_after)
        return self

    def stop(self):
        if self.relay:
            self.relay.stop()
            self.relay = None
        if self.started:
            subprocess.run([str(ROOT / "scripts" / "nginx-serve"), "stop", str(self.run_dir)], timeout=30)
            self.started = False

    def requests(self):
        """The request lines so far as "GET /path 200" (nginx writes each
        one when it has answered it)."""
        if not self.log_path.exists():
            return []
        lines = []
        for line in self.log_path.read_text(encoding="utf-8", errors="replace").splitlines():
            # combined format: ... "GET /path HTTP/1.1" 200 size "referer" "agent"
            try:
                request, rest = line.split('"', 2)[1:]
                method, path = request.split(" ")[:2]
                lines.append(f"{method} {path} {rest.split()[0]}")
            except ValueError:
                continue
        return lines

    def paths(self):
        return [line.split(" ")[1] for line in self.requests() if " " in line]


class SquidProxy:
    """squid on a free port of 127.0.0.1 (scripts/squid-serve) that hands
    every request, for whatever host, to the server on the port start()
    names. With auth_paths (a regular expression over the URL path), a
    request for such a path needs basic credentials (USER, PASSWORD): squid
    answers 407 to one that brings none. The port is chosen at once, so the program's settings
    can name the proxy before it starts."""

    USER, PASSWORD = "dadude", "e2e-secret"  # scripts/squid-serve's

    def __init__(self, log_dir, auth_paths=None):
        # squid started as root runs as the proxy user, which must reach its
        # folder: a clone below a closed home folder would shut it out, so
        # squid works in a folder of its own under /tmp, and its logs are
        # copied to log_dir when it stops.
        self.log_dir = Path(log_dir)
        self.run_dir = Path(tempfile.mkdtemp(prefix="dadude-squid-"))
        os.chmod(self.run_dir, 0o755)
        self.auth_paths = auth_paths
        self.port = free_port()
        self.started = False

    @property
    def name(self):
        """The proxy as the program's settings name it. squid listens on
        127.0.0.1, but the settings say localhost: when the proxy's host name
        equals the target's (both "127.0.0.1"), Wine 8's WinHTTP sends the
        request line in origin form ("GET /x") instead of an absolute URL,
        and squid answers 400."""
        return f"localhost:{self.port}"

    def start(self, origin_port):
        command = [str(ROOT / "scripts" / "squid-serve"), "start", str(self.run_dir), str(self.port),
                   str(origin_port)] + ([self.auth_paths] if self.auth_paths else [])
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        check(result.returncode == 0 and result.stdout.startswith("proxy on"), f"squid did not start: {result.stdout}")
        self.started = True
        return self

    def stop(self):
        if self.started:
            subprocess.run([str(ROOT / "scripts" / "squid-serve"), "stop", str(self.run_dir)], timeout=30)
            self.started = False
        if self.run_dir.exists():
            self.log_dir.mkdir(parents=True, exist_ok=True)
            for name in ("access.log", "cache.log", "squid.conf"):
                if (self.run_dir / name).exists():
                    shutil.copyfile(self.run_dir / name, self.log_dir / name)
            shutil.rmtree(self.run_dir, ignore_errors=True)

    def requests(self):
        """(method, URL, status, user) of each request squid has answered, in
        order; user is "-" when the request brought no credentials. squid
        writes a line once it has answered."""
        log = self.run_dir / "access.log"
        if not log.exists():
            log = self.log_dir / "access.log"  # squid has stopped
        if not log.exists():
            return []
        found = []
        for line in log.read_text(encoding="utf-8", errors="replace").splitlines():
            # time elapsed client code/status size method URL user hierarchy type
            fields = line.split()
            if len(fields) < 8 or fields[5] == "-":  # a connection closed before any request (a port probe)
                continue
            found.append((fields[5], fields[6], int(fields[3].split("/")[1]), fields[7]))
        return found

    def fetch_with_credentials(self, url):
        """The status squid gives a GET for url that brings the right
        credentials: shows that a 407 came from the credentials rule alone."""
        token = base64.b64encode(f"{self.USER}:{self.PASSWORD}".encode()).decode()
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request("GET", url, headers={"Proxy-Authorization": f"Basic {token}"})
            response = connection.getresponse()
            response.read()
            return response.status
        finally:
            connection.close()


class ProxiedServer:
    """The scenario's server, reachable only through squid: the real server
    (kind "serve": dadude-publish serve; "nginx") on a free port, answering
    the program's Host (127.0.0.1:PORT), and squid in front of it. Nothing
    listens on 127.0.0.1:PORT, the program's compiled-in origin. requests()
    is squid's log (SquidProxy.requests); origin is the server itself."""

    def __init__(self, s, kind="serve", auth_paths=None):
        check(kind in ("serve", "nginx"), f"unknown server kind {kind!r}")
        self.kind = kind
        self.folder = s.server_dir
        self.dir = s.dir / f"proxied{len(s.servers)}"
        self.origin = None
        self.proxy = SquidProxy(self.dir / "squid", auth_paths=auth_paths)

    @property
    def proxy_name(self):
        """The proxy as the settings name it; known before start()."""
        return self.proxy.name

    def start(self):
        _wait_port_free()  # a server of an earlier scenario is gone from PORT
        self.dir.mkdir(parents=True, exist_ok=True)
        self.origin = (Server(self.folder, self.dir / "serve.log", behind_proxy=True) if self.kind == "serve"
                       else NginxServer(self.folder, self.dir / "nginx", behind_proxy=True)).start()
        self.proxy.start(self.origin.port)
        return self

    def stop(self):
        self.proxy.stop()
        if self.origin:
            self.origin.stop()

    def requests(self):
        return self.proxy.requests()


# The proxy settings of the scenarios' Wine prefix, where Windows keeps them
# (the 64-bit view, which a 64-bit program reads).
INTERNET_SETTINGS = r"Software\Microsoft\Windows\CurrentVersion\Internet Settings"
USER_SETTINGS = "HKEY_CURRENT_USER\\" + INTERNET_SETTINGS
MACHINE_SETTINGS = "HKEY_LOCAL_MACHINE\\" + INTERNET_SETTINGS
PROXY_DIRECT, PROXY_NAMED, PROXY_AUTO_CONFIG, PROXY_AUTO_DETECT = 1, 2, 4, 8
# Set while a scenario's proxy settings are in the prefix: a run that was
# killed before it could remove them leaves it, and the next run removes them.
PROXY_SETTINGS_MARK = PREFIX / ".dadude-e2e-proxy-settings"


def _counted_text(text):
    data = text.encode("ascii")
    return struct.pack("<I", len(data)) + data


def user_connection_settings(flags, proxy="", bypass="", auto_config_url=""):
    """The user's settings as the system's settings dialog stores them
    (Connections\\DefaultConnectionSettings): a version, a change counter and
    the flags, then the proxy, the bypass list and the auto-config URL, each
    a length and ANSI text, then 32 zero bytes."""
    return (struct.pack("<III", 0x46, 1, flags) + _counted_text(proxy) + _counted_text(bypass)
            + _counted_text(auto_config_url) + bytes(32))


def machine_winhttp_settings(proxy, bypass=""):
    """The machine's WinHTTP proxy as "netsh winhttp set proxy" stores it
    (Connections\\WinHttpSettings, written by WinHttpSetDefaultProxyConfiguration)."""
    return struct.pack("<III", 0x18, 0, PROXY_NAMED) + _counted_text(proxy) + _counted_text(bypass)


def _reg_import(lines):
    """Imports registry lines with the prefix's own reg."""
    text = "Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n"
    fd, name = tempfile.mkstemp(suffix=".reg")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(text.encode("utf-16"))  # regedit 5 files are UTF-16 with a byte-order mark
        result = subprocess.run(["/usr/lib/wine/wine64", "reg", "import", windows_path(name)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env={**os.environ, "WINEDEBUG": "-all"}, timeout=300)
        check(result.returncode == 0,
              f"reg import failed: {result.stdout.decode('utf-8', 'replace')} ({lines})")
    finally:
        os.unlink(name)


def _reg_binary(data):
    return "hex:" + ",".join(f"{b:02x}" for b in data)


def set_user_proxy(proxy, bypass="<local>", detect=False, script=None):
    """The user's settings name proxy (automatic detection ticked too when
    detect; the auto-config script at URL script too when given), or with
    proxy None name none, as the system's dialog writes them: the binary
    value that WinHTTP reads, and ProxyEnable, ProxyServer, ProxyOverride
    and AutoConfigURL beside it."""
    PROXY_SETTINGS_MARK.touch()
    flags = PROXY_DIRECT | (PROXY_AUTO_DETECT if detect else 0) | (PROXY_AUTO_CONFIG if script else 0)
    if proxy is None:
        blob = user_connection_settings(flags, auto_config_url=script or "")
        values = ['"ProxyEnable"=dword:00000000']
    else:
        blob = user_connection_settings(flags | PROXY_NAMED, proxy, bypass, script or "")
        values = ['"ProxyEnable"=dword:00000001', f'"ProxyServer"="{proxy}"', f'"ProxyOverride"="{bypass}"']
    values.append(f'"AutoConfigURL"="{script}"' if script else '"AutoConfigURL"=-')
    _reg_import([f"[{USER_SETTINGS}\\Connections]", f'"DefaultConnectionSettings"={_reg_binary(blob)}', "",
                 f"[{USER_SETTINGS}]", *values])


def set_machine_proxy(proxy, bypass=""):
    """The machine's WinHTTP proxy names proxy."""
    PROXY_SETTINGS_MARK.touch()
    _reg_import([f"[{MACHINE_SETTINGS}\\Connections]",
                 f'"WinHttpSettings"={_reg_binary(machine_winhttp_settings(proxy, bypass))}'])


def clear_proxy_settings():
    """Removes every proxy setting that set_user_proxy and set_machine_proxy
    write: without them Wine's WinHTTP goes direct, as every other scenario
    expects."""
    _reg_import([f"[{USER_SETTINGS}\\Connections]", '"DefaultConnectionSettings"=-', "",
                 f"[{USER_SETTINGS}]", '"ProxyEnable"=-', '"ProxyServer"=-', '"ProxyOverride"=-', '"AutoConfigURL"=-', "",
                 f"[{MACHINE_SETTINGS}\\Connections]", '"WinHttpSettings"=-'])
    PROXY_SETTINGS_MARK.unlink(missing_ok=True)


class ScriptServer:
    """Serves one proxy auto-config script (a FindProxyForURL function) at
    http://127.0.0.1:<port>/proxy.pac, and 404 for anything else; fetches
    counts every request."""

    def __init__(self, script):
        outer = self
        self.fetches = 0

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                outer.fetches += 1
                found = self.path == "/proxy.pac"
                body = script.encode("ascii") if found else b""
                self.send_response(200 if found else 404)
                self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/proxy.pac"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class _DelayProxy:
    def __init__(self, backend_port, delays):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                for prefix, seconds in delays.items():
                    if self.path.startswith(prefix):
                        time.sleep(seconds)
                        break
                connection = http.client.HTTPConnection("127.0.0.1", backend_port, timeout=30)
                connection.request("GET", self.path)
                response = connection.getresponse()
                body = response.read()
                connection.close()
                self.send_response(response.status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()



class CuttingRelay:
    """A TCP relay on a port (PORT unless named) in front of a server that
    breaks each connection once it has carried cut_after bytes from the
    server to the client: a link that drops in the middle of a download.
    sent counts every byte handed to a client."""

    def __init__(self, backend_port, cut_after, port=PORT):
        self.backend_port = backend_port
        self.cut_after = cut_after
        self.sent = 0
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client):
        try:
            backend = socket.create_connection(("127.0.0.1", self.backend_port), timeout=30)
        except OSError:
            client.close()
            return

        def upstream():
            try:
                while True:
                    data = client.recv(65536)
                    if not data:
                        break
                    backend.sendall(data)
            except OSError:
                pass

        threading.Thread(target=upstream, daemon=True).start()
        carried = 0
        try:
            while carried < self.cut_after:
                data = backend.recv(min(65536, self.cut_after - carried))
                if not data:
                    break
                client.sendall(data)
                carried += len(data)
                with self.lock:
                    self.sent += len(data)
        except OSError:
            pass
        finally:
            for end in (client, backend):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                end.close()

    def stop(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()


def free_port():
    """A port of 127.0.0.1 that nothing listens on just now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _wait_port_free(timeout=20):
    end = time.time() + timeout
    while True:
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", PORT))
                return
            except OSError:
                if time.time() > end:
                    raise ScenarioFailure(f"port {PORT} stays busy")
        time.sleep(0.2)


def publish(exe, out, piece_size=None):
    """Publishes exe into the server folder out; returns its digest text."""
    command = [str(find_publish_tool()), "publish", "--exe", str(exe), "--out", str(out)]
    if piece_size:
        command += ["--piece-size", str(piece_size)]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(result.returncode == 0, f"dadude-publish publish failed: {result.stdout}")
    return (Path(out) / "launcherversion.html").read_text()


def new_build(exe, destination, marker):
    """A different build of the program: the same code with bytes appended.
    Windows loads the image and ignores the overlay, so it runs alike, but
    its digest differs."""
    data = Path(exe).read_bytes() + b"\0DADUDE-TEST-BUILD " + marker.encode() + b"\0"
    Path(destination).write_bytes(data)
    return Path(destination)


def program_icon(exe):
    """The .ico the build drew for the program: DADUDE_ICON, or the one in
    the generated folder of the build that made exe."""
    icon = Path(os.environ.get("DADUDE_ICON") or Path(exe).parent / "generated" / "dadude.ico")
    check(icon.is_file(), f"the program's icon {icon} is missing: set DADUDE_ICON")
    return icon


class App:
    """One start of a program under Wine (the Linux process is the Windows one)."""

    def __init__(self, exe, log_path, cwd, env=None):
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen([str(WINE64_RUN), str(exe)], cwd=str(cwd), stdout=self.log,
                                        stderr=subprocess.STDOUT, env={**os.environ, **(env or {})})

    def wait(self, timeout):
        """The exit code, or None when still running after timeout seconds."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.process.poll() is None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self.log.close()


class Scenario:
    """What one scenario works with. Paths are Linux paths; windows_path()
    converts them for the driver."""

    def __init__(self, group, name, driver, exe, deadline):
        self.name = name
        self.dir = WORK / group / name
        if self.dir.exists():
            shutil.rmtree(self.dir)
        self.dir.mkdir(parents=True)
        self.app_dir = self.dir / "app"
        self.app_dir.mkdir()
        self.server_dir = self.dir / "server"
        self.server_dir.mkdir()
        self.group = group
        self.driver = driver
        self.source_exe = exe
        self.deadline = deadline
        self.apps = []
        self.servers = []
        self.shots = []
        self.proxy_settings = False  # the prefix holds proxy settings of this scenario

    # -- set-up ------------------------------------------------------------
    def install(self, exe=None, name="DAdude.exe"):
        """Copies a build of the program into the scenario's app folder."""
        target = self.app_dir / name
        shutil.copyfile(exe or self.source_exe, target)
        return target

    def publish(self, exe, piece_size=None):
        return publish(exe, self.server_dir, piece_size)

    def nginx(self, folder=None):
        """Serves folder (the scenario's server folder) with nginx."""
        server = NginxServer(folder or self.server_dir, self.dir / f"nginx{len(self.servers)}")
        self.servers.append(server)
        return server.start()

    def server(self, folder=None, delays=None):
        server = Server(folder or self.server_dir, self.dir / f"server{len(self.servers)}.log", delays)
        self.servers.append(server)
        return server.start()

    def through_proxy(self, server_kind="serve", auth_paths=None):
        """Serves the server folder with the real server (server_kind "serve"
        or "nginx") reachable only through squid (ProxiedServer); with
        auth_paths, squid asks credentials for those URL paths."""
        server = ProxiedServer(self, server_kind, auth_paths)
        self.servers.append(server)
        return server.start()

    def user_proxy(self, proxy, bypass="<local>", detect=False, script=None):
        """The user's proxy settings in the prefix name proxy (None: none),
        with automatic detection ticked when detect and the auto-config
        script at URL script when given, until the scenario's clean-up
        removes them."""
        self.proxy_settings = True
        set_user_proxy(proxy, bypass, detect, script)

    def proxy_script(self, script):
        """Serves a proxy auto-config script (ScriptServer) until the
        scenario ends."""
        server = ScriptServer(script)
        self.servers.append(server)
        return server

    def machine_proxy(self, proxy, bypass=""):
        """The machine's WinHTTP proxy in the prefix names proxy, until the
        scenario's clean-up removes it."""
        self.proxy_settings = True
        set_machine_proxy(proxy, bypass)

    def start(self, exe=None, env=None):
        """Starts the installed program (or exe) under Wine, with env's
        variables added to the environment (the program's restarts inherit them)."""
        exe = exe or self.app_dir / "DAdude.exe"
        app = App(exe, self.dir / f"app{len(self.apps)}.log", Path(exe).parent, env)
        self.apps.append(app)
        return app

    def app_dir_windows(self):
        return windows_path(self.app_dir)

    # -- looking -----------------------------------------------------------
    def screenshot(self, label):
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        path = ARTIFACTS / f"{self.group}-{self.name}-{label}.png"
        subprocess.run(["import", "-window", "root", str(path)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        self.shots.append(path)
        return path

    def check_icon(self, window, label):
        """The program carries its icon in every size, and the window shows
        it: its title bar holds the 16-pixel image of the icon the build drew
        (which no stock icon looks like). Saves the screenshot it looks at."""
        exe = windows_path(self.app_dir / "DAdude.exe")
        sizes = self.driver.call("exe_icon", path=exe)["sizes"]
        check_equal(sorted(sizes), [16, 24, 32, 48, 256], "the sizes of the program's icon")
        shot = self.screenshot(label)
        x, y = self.driver.call("rect", hwnd=window["hwnd"])["window"][:2]
        caption = self.dir / f"{label}-caption.png"
        subprocess.run(["convert", str(shot), "-crop", f"40x40+{max(x, 0)}+{max(y, 0)}", "+repage", str(caption)],
                       check=True, timeout=30)
        small = self.dir / "icon-16.png"
        subprocess.run(["convert", f"{program_icon(self.source_exe)}[0]", str(small)], check=True, timeout=30)
        # Drawn as stored, the image matches exactly; a little fuzz allows for
        # a display that rounds colours.
        found = subprocess.run(["compare", "-metric", "AE", "-fuzz", "3%", "-subimage-search", str(caption),
                                str(small), "null:"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               timeout=60)
        check(found.returncode == 0 and found.stderr.split()[:1] == ["0"],
              f"the title bar of {window['title']!r} shows the program's icon (compare: {found.stderr.strip()}; "
              f"screenshot {shot})")

    def remaining(self):
        return self.deadline - time.time()

    def update_window(self, timeout=30000, **fields):
        """The visible update window of this scenario's program."""
        return self.driver.find_window(UPDATE_TITLE, timeout=timeout, **fields)

    def wait_replaced_by(self, window, new_exe):
        """Waits for the update window's program to go, as a self-update
        ends it, and checks that it ended well with new_exe in its place."""
        self.driver.call("watch", pid=window["pid"])
        self.driver.call("wait_gone", hwnd=window["hwnd"], timeout=60000)
        check_equal(self.driver.call("wait_exit", pid=window["pid"], timeout=15000)["exit_code"], 0,
                    "old build's exit code")
        check_equal((self.app_dir / "DAdude.exe").read_bytes(), Path(new_exe).read_bytes(), "the update went through")

    def wait_until(self, condition, timeout, what, interval=0.1):
        end = time.time() + timeout
        while time.time() < end:
            if condition():
                return
            time.sleep(interval)
        raise ScenarioFailure(f"timed out after {timeout} s waiting for {what}")

    # -- clean-up ----------------------------------------------------------
    def clean_up(self):
        try:
            self.driver.call("kill_under", check_ok=False, dir=windows_path(self.dir))
        except ScenarioFailure:
            pass
        for app in self.apps:
            app.kill()
        try:
            for server in self.servers:
                server.stop()
        finally:
            # The prefix is shared by every later scenario.
            if self.proxy_settings:
                clear_proxy_settings()


def _draw_frames_in_wine():
    """Has Wine draw the windows' frames and titles itself: there is no window
    manager on the virtual display, so screenshots would show bare client areas."""
    marker = PREFIX / ".dadude-e2e-frames"
    if marker.exists():
        return
    subprocess.run(["/usr/lib/wine/wine64", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed",
                    "/d", "N", "/f"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    subprocess.run(["/usr/lib/wine/wineserver", "-w"], timeout=120)
    marker.touch()


def run_scenarios(scenarios, time_limit=240):
    """Runs each scenario function with a fresh Scenario; prints one verdict
    line each and exits non-zero when any failed. Command-line arguments
    select scenarios by name."""
    group = Path(sys.argv[0]).stem
    wanted = set(sys.argv[1:])
    BUILD.mkdir(exist_ok=True)
    # Port 5173 and the display are the machine's, not the checkout's: so is the lock.
    lock = open("/tmp/dadude-port-5173.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    display = Display()
    failures = []
    driver = None
    try:
        exe_variable = getattr(sys.modules["__main__"], "EXE_VARIABLE", "DADUDE_EXE")
        exe = required_file(exe_variable)
        (WORK / group).mkdir(parents=True, exist_ok=True)
        # Made once, before anything waits on a Wine start: on a busy machine
        # the first set-up of a prefix takes minutes.
        made = subprocess.run([str(ROOT / "scripts" / "wine-prefix")], stdout=subprocess.DEVNULL, timeout=1800)
        check(made.returncode == 0, "the scenarios' Wine prefix could not be made")
        _draw_frames_in_wine()
        if PROXY_SETTINGS_MARK.exists():  # left by a run that was killed
            clear_proxy_settings()
        driver = Driver(required_file("DADUDE_DRIVER"), WORK / group / "driver.log")
        for function in scenarios:
            name = function.__name__
            if wanted and name not in wanted:
                continue
            started = time.time()
            scenario = Scenario(group, name, driver, exe, started + time_limit)
            try:
                function(scenario)
                print(f"PASS {group}.{name} ({time.time() - started:.1f} s)", flush=True)
            except Exception as error:  # every failure is reported, the next scenario still runs
                failures.append(name)
                try:
                    shot = scenario.screenshot("failure")
                except Exception:
                    shot = None
                print(f"FAIL {group}.{name}: {error}", flush=True)
                if not isinstance(error, ScenarioFailure):
                    traceback.print_exc()
                print(f"     work folder {scenario.dir}" + (f", screenshot {shot}" if shot else ""), flush=True)
            finally:
                scenario.clean_up()
    except ScenarioFailure as error:
        failures.append("set-up")
        print(f"FAIL {group} set-up: {error}", flush=True)
    finally:
        if driver:
            driver.close()
        # Lets this prefix's Wine server end with its last process before the
        # display goes, so the next run starts a desktop on its own display.
        try:
            subprocess.run(["/usr/lib/wine/wineserver", "-w"], timeout=60)
        except subprocess.TimeoutExpired:
            print("note: the scenarios' Wine server is still running", flush=True)
        display.close()
    if failures:
        print(f"{group}: {len(failures)} failed: {', '.join(failures)}", flush=True)
        sys.exit(1)
    print(f"{group}: all passed", flush=True)
