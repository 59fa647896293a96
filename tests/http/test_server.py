#!/usr/bin/python3
"""Local HTTP/HTTPS server for the HTTP client's tests (loopback only).

Listeners, all on 127.0.0.1 with ports chosen by the system:
  http    plain HTTP/1.1 with keep-alive
  https   the same over TLS with a self-signed certificate made at start-up
          (unknown issuer, and its name does not match 127.0.0.1)
  silent  accepts connections and never answers
  refused a port that was free a moment ago and has no listener

Every request path answers as its query asks (parameters may repeat):
  status=N        status code (default 200)
  header=N: v     an extra response header
  body=TEXT       the body, percent-decoded to bytes (%00 gives a NUL)
  size=N          the body is N bytes of the pattern (i * 7 + i // 251) % 256
  echo=1          the body is the request line and headers as received
  conn=1          the body is the serial number of the TCP connection
  delay=S         wait S seconds before answering
  short=N         announce N more bytes than are sent, then close
  nolength=1      no Content-Length: the body ends when the connection closes
  trickle=S       send the body a byte at a time, S seconds apart
  hold=S          after the body, keep the connection open S seconds
  encode=C        send the body with Content-Encoding C, whether asked for
                  or not: gzip or deflate (the zlib format, as HTTP names
                  it) compress it; any other value is only named
  bomb=G          the body is G GiB of zeros, gzip-encoded (deflate with
                  encode=deflate), about 1 KiB per MiB, made as it is sent

The tests (a Windows program under Wine) start this script with
--report-port P: it connects to 127.0.0.1:P, writes one line
"http=H https=S silent=Q refused=R\n" and keeps that connection as its
lifeline: when the test program closes it or dies, the server exits.
Without --report-port it prints the line and runs until interrupted.
"""

import argparse
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_LIFETIME_SECONDS = 900

connection_serial = 0
serial_lock = threading.Lock()


def pattern_bytes(size):
    return bytes((i * 7 + i // 251) % 256 for i in range(size))


def encode(body, coding):
    if coding == "gzip":
        return gzip_or_zlib(body, 31)
    if coding == "deflate":
        return gzip_or_zlib(body, 15)
    return body


def gzip_or_zlib(body, wbits):
    compressor = zlib.compressobj(9, zlib.DEFLATED, wbits)
    return compressor.compress(body) + compressor.flush()


class ZeroBomb:
    """gibibytes GiB of zeros, compressed, without ever holding them: a full
    flush after each MiB resets the compressor, so every MiB after the first
    compresses to the same bytes. Only the trailer's checksum is computed
    over the whole, MiB by MiB, as the body goes out."""

    MIB = 1 << 20

    def __init__(self, gibibytes, coding):
        self.gzip = coding != "deflate"
        self.mebibytes = gibibytes * 1024
        compressor = zlib.compressobj(9, zlib.DEFLATED, 31 if self.gzip else 15)
        zeros = bytes(self.MIB)
        first = compressor.compress(zeros) + compressor.flush(zlib.Z_FULL_FLUSH)
        self.segment = compressor.compress(zeros) + compressor.flush(zlib.Z_FULL_FLUSH)
        self.head = first[:len(first) - len(self.segment)]
        assert first.endswith(self.segment)
        self.final_block = compressor.flush()[:2]  # an empty last block
        self.length = len(self.head) + self.mebibytes * len(self.segment) + len(self.final_block) + (8 if self.gzip else 4)

    def write(self, out):
        zeros = bytes(self.MIB)
        check = zlib.crc32(b"") if self.gzip else zlib.adler32(b"")
        out.write(self.head)
        for _ in range(self.mebibytes):
            out.write(self.segment)
            check = zlib.crc32(zeros, check) if self.gzip else zlib.adler32(zeros, check)
        out.write(self.final_block)
        if self.gzip:
            size = self.mebibytes * self.MIB
            out.write(check.to_bytes(4, "little") + (size % (1 << 32)).to_bytes(4, "little"))
        else:
            out.write(check.to_bytes(4, "big"))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        global connection_serial
        super().setup()
        with serial_lock:
            connection_serial += 1
            self.connection_id = connection_serial

    def log_message(self, format, *args):
        pass

    def request_head(self):
        lines = [self.requestline]
        lines += ["%s: %s" % (name, value) for name, value in self.headers.items()]
        return ("\r\n".join(lines) + "\r\n").encode("latin-1")

    def answer(self):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query,
                                      keep_blank_values=True, encoding="latin-1")
        first = lambda name, default: query.get(name, [default])[0]
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length:
            self.rfile.read(length)

        body = urllib.parse.unquote_to_bytes(first("body", ""))
        if "size" in query:
            body = pattern_bytes(int(first("size", "0")))
        if first("echo", "") == "1":
            body = self.request_head()
        if first("conn", "") == "1":
            body = str(self.connection_id).encode()
        coding = first("encode", "")
        body = encode(body, coding)
        bomb = ZeroBomb(int(first("bomb", "0")), coding) if "bomb" in query else None

        delay = float(first("delay", "0"))
        if delay > 0:
            time.sleep(delay)

        short = int(first("short", "0"))
        nolength = first("nolength", "") == "1"
        trickle = float(first("trickle", "0"))
        hold = float(first("hold", "0"))
        self.send_response(int(first("status", "200")))
        for header in query.get("header", []):
            name, _, value = header.partition(":")
            self.send_header(name, value.strip())
        if coding or bomb:
            self.send_header("Content-Encoding", coding or "gzip")
        if nolength:
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str((bomb.length if bomb else len(body)) + short))
        self.end_headers()
        self.wfile.flush()
        try:
            if self.command != "HEAD" and trickle > 0:
                for i in range(len(body)):
                    if i:
                        time.sleep(trickle)
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
            elif self.command != "HEAD" and bomb:
                bomb.write(self.wfile)
            elif self.command != "HEAD":
                self.wfile.write(body)
            self.wfile.flush()
            if hold > 0:
                time.sleep(hold)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up, as it may
        if short or nolength or trickle or hold:
            self.close_connection = True

    do_GET = answer
    do_POST = answer
    do_HEAD = answer
    do_PUT = answer
    do_DELETE = answer


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64  # the concurrency test connects many at once


def make_certificate(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=self-signed.invalid", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def start_silent_listener():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def accept_forever():
        while True:
            connection, _ = listener.accept()
            held.append(connection)  # kept open, never read or answered

    threading.Thread(target=accept_forever, daemon=True).start()
    return listener.getsockname()[1]


def free_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--report-port", type=int)
    args = parser.parse_args()

    # Never outlive a test run, whatever happens to the lifeline.
    threading.Timer(MAX_LIFETIME_SECONDS, lambda: os._exit(2)).start()

    cert_dir = tempfile.mkdtemp(prefix="dadude-http-cert-")
    try:
        cert, key = make_certificate(cert_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    finally:
        shutil.rmtree(cert_dir, ignore_errors=True)

    http_port = serve(Server(("127.0.0.1", 0), Handler))
    https_server = Server(("127.0.0.1", 0), Handler)
    https_server.socket = context.wrap_socket(https_server.socket, server_side=True)
    https_port = serve(https_server)
    line = "http=%d https=%d silent=%d refused=%d\n" % (
        http_port, https_port, start_silent_listener(), free_port())

    if args.report_port is None:
        sys.stdout.write(line)
        sys.stdout.flush()
        threading.Event().wait()
        return

    lifeline = socket.create_connection(("127.0.0.1", args.report_port), timeout=30)
    lifeline.settimeout(None)
    lifeline.sendall(line.encode())
    while lifeline.recv(4096):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
