#!/usr/bin/env python3
"""What verify meets at real vendors, for its tests: a folder served over
http or https, compressed answers, and files that moved. Prints "serving on PORT" once it listens on 127.0.0.1.

  verify_test_server.py DIR [--tls CERT KEY] [--compress gzip|deflate]

Paths: /moved/<path> answers 301 to /<path> on the same origin;
/away/<path> answers 301 to the same path on another origin (port 9, where
nothing listens); anything else is the file below DIR, or 404."""

import gzip
import http.server
import socketserver
import ssl
import sys
import urllib.parse
import zlib
from pathlib import Path


def main():
    args = sys.argv[1:]
    folder = Path(args.pop(0))
    tls = compress = None
    while args:
        option = args.pop(0)
        if option == "--tls":
            tls = (args.pop(0), args.pop(0))
        elif option == "--compress":
            compress = args.pop(0)
        else:
            sys.exit(f"unknown option {option}")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
            if path.startswith("/moved/") or path.startswith("/away/"):
                here = path.startswith("/moved/")
                target = path.split("/", 2)[2]
                origin = f"{'https' if tls else 'http'}://127.0.0.1:{self.server.server_address[1] if here else 9}"
                self.send_response(301)
                self.send_header("Location", f"{origin}/{target}")
                self.send_header("Content-Length", "5")
                self.end_headers()
                self.wfile.write(b"moved")
                return
            file = folder / path.lstrip("/")
            if ".." in Path(path).parts or not file.is_file():
                body = b"<html>404</html>"
                self.send_response(404)
            else:
                body = file.read_bytes()
                self.send_response(200)
                # Compressed whatever the client asked for, as some CDNs
                # serve files stored compressed: a client that does not
                # decode them gets other bytes.
                if compress == "gzip":
                    body = gzip.compress(body)
                    self.send_header("Content-Encoding", "gzip")
                elif compress == "deflate":
                    body = zlib.compress(body)
                    self.send_header("Content-Encoding", "deflate")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), Handler)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"serving on {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
