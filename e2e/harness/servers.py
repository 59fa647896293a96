"""The scenarios' servers: dadude-publish serve and nginx for a published
folder, squid in front of either, a proxy that holds answers back, a relay
that cuts connections, a proxy auto-config script; and publishing a build."""

import base64
import http.client
import http.server
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from .base import PORT, ROOT, ScenarioFailure, check, find_publish_tool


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

