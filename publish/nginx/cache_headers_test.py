"""What the recommended nginx configuration (dadude.conf.in) tells caches
in front of it (a CDN, a proxy) about each kind of file: nginx itself,
started by scripts/nginx-serve as the tests and the main job start it, on a
free port of 127.0.0.1, serving a small folder laid out as the publishing
tool lays it out, with a channel and staged builds."""

import http.client
import shutil
import socket
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SERVE = ROOT / "scripts" / "nginx-serve"

YEAR = "public, max-age=31536000, immutable"
MINUTE = "public, max-age=60"
ASK_FIRST = "no-cache"
ERROR = "max-age=10"

PIECE = "/files/0123456789abcdef0123456789abcdef.bin"
MISSING_PIECE = "/files/fedcba9876543210fedcba9876543210.bin"

# Long enough for gzip (256 bytes and more), as the statements are.
STATEMENT = b"DAdude release 1\r\n" + b"x" * 400 + b"\r\n"
PIECE_BYTES = bytes(range(256)) * 2


def lay_out(folder):
    """The default channel with a catalogue, a channel "beta", a staged
    build in each, a product, and what must never be served."""
    for base in ["", "beta/", "staged/", "beta/staged/"]:
        (folder / base / "files").mkdir(parents=True, exist_ok=True)
        (folder / base / "launcherversion.html").write_bytes(b"0123456789abcdef0123456789abcdef")
        (folder / base / "launcherlist.html").write_bytes(PIECE.encode() + b"\r\n")
        (folder / base / "launchersign.html").write_bytes(STATEMENT)
        (folder / base / PIECE.lstrip("/")).write_bytes(PIECE_BYTES)
    for base in ["", "beta/"]:
        (folder / base / "launcherrollout.html").write_bytes(STATEMENT)
    (folder / "listAll.html").write_bytes("产品----p.exe".encode() + b"\r\n")
    (folder / "listAllsign.html").write_bytes(STATEMENT)
    (folder / "p.exe").write_bytes(b"MZ" + PIECE_BYTES)
    (folder / "vendor.key").write_bytes(b"not to be served")
    (folder / ".hidden").write_bytes(b"not to be served")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class CacheHeaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="dadude-nginx-"))
        cls.run_dir = cls.dir / "run"
        lay_out(cls.dir / "www")
        cls.port = free_port()
        started = subprocess.run([str(SERVE), "start", str(cls.dir / "www"), str(cls.run_dir), str(cls.port)],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if started.returncode != 0:
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise AssertionError(f"nginx did not start: {started.stdout}")

    @classmethod
    def tearDownClass(cls):
        subprocess.run([str(SERVE), "stop", str(cls.run_dir)], timeout=30)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def get(self, path, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.request("GET", path, headers=headers or {})
            answer = connection.getresponse()
            body = answer.read()
            return answer.status, answer.headers, body
        finally:
            connection.close()

    def check_cases(self, cases):
        for path, headers, status, cache_control in cases:
            with self.subTest(path=path, headers=headers):
                got_status, got_headers, _ = self.get(path, headers)
                self.assertEqual(got_status, status)
                self.assertEqual(got_headers.get_all("Cache-Control"), [cache_control])

    def test_pieces_are_kept_for_a_year_wherever_they_lie(self):
        self.check_cases([
            (PIECE, None, 200, YEAR),
            ("/beta" + PIECE, None, 200, YEAR),
            ("/staged" + PIECE, None, 200, YEAR),
            ("/beta/staged" + PIECE, None, 200, YEAR),
            (PIECE, {"Range": "bytes=0-9"}, 206, YEAR),
        ])

    def test_small_files_are_kept_for_a_minute_in_every_base(self):
        self.check_cases([(path, None, 200, MINUTE) for path in [
            "/launcherversion.html",
            "/launcherlist.html",
            "/launchersign.html",
            "/launcherrollout.html",
            "/listAll.html",
            "/listAllsign.html",
            "/beta/launcherversion.html",
            "/beta/launcherlist.html",
            "/beta/launcherrollout.html",
            "/staged/launcherversion.html",
            "/staged/launcherlist.html",
            "/staged/launchersign.html",
            "/beta/staged/launchersign.html",
        ]])

    def test_products_are_kept_only_with_a_question_each_time(self):
        self.check_cases([
            ("/p.exe", None, 200, ASK_FIRST),
            ("/p.exe", {"Range": "bytes=2-9"}, 206, ASK_FIRST),
        ])

    def test_errors_are_kept_for_seconds_never_a_year(self):
        self.check_cases([
            (MISSING_PIECE, None, 404, ERROR),
            ("/beta/staged" + MISSING_PIECE, None, 404, ERROR),
            ("/files/", None, 403, ERROR),
            ("/gamma/launcherversion.html", None, 404, ERROR),
            ("/staged/launcherrollout.html", None, 404, ERROR),
            ("/missing.exe", None, 404, ERROR),
            ("/vendor.key", None, 404, ERROR),
            ("/.hidden", None, 404, ERROR),
        ])

    def test_a_cache_can_ask_again_and_keeps_the_same_rule(self):
        for path, cache_control in [(PIECE, YEAR), ("/staged/launcherversion.html", MINUTE),
                                    ("/launchersign.html", MINUTE), ("/p.exe", ASK_FIRST)]:
            with self.subTest(path=path):
                status, headers, _ = self.get(path)
                self.assertEqual(status, 200)
                etag, modified = headers["ETag"], headers["Last-Modified"]
                self.assertTrue(etag and modified, f"validators: {etag!r} {modified!r}")
                for ask in [{"If-None-Match": etag}, {"If-Modified-Since": modified}]:
                    status, again, body = self.get(path, ask)
                    self.assertEqual((status, body), (304, b""))
                    self.assertEqual(again.get_all("Cache-Control"), [cache_control])

    def test_a_body_that_may_go_out_compressed_names_what_it_varies_by(self):
        for path, headers, coding, body in [
            ("/launchersign.html", {"Accept-Encoding": "gzip"}, "gzip", None),
            ("/launchersign.html", {"Accept-Encoding": "identity"}, None, STATEMENT),
            ("/launchersign.html", {"Accept-Encoding": "deflate"}, None, STATEMENT),
            (PIECE, {"Accept-Encoding": "gzip"}, "gzip", None),
            (PIECE, None, None, PIECE_BYTES),
        ]:
            with self.subTest(path=path, headers=headers):
                status, got, got_body = self.get(path, headers)
                self.assertEqual(status, 200)
                self.assertEqual(got["Content-Encoding"], coding)
                self.assertEqual(got.get_all("Vary"), ["Accept-Encoding"])
                if body is not None:
                    self.assertEqual(got_body, body)


if __name__ == "__main__":
    unittest.main()
