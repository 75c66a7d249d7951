#!/usr/bin/env python3
"""A loopback HTTP server for the daemon tests: serves the files of a
directory to aria2 and answers a few scripted paths that exercise the
transport. Binds 127.0.0.1 only, on a port the system picks, and writes
that port into --port-file once it listens. With --tls-cert and --tls-key it
also answers the same paths over HTTPS on a second port, written as the
second line of the port file.

  GET  /<file>        the file from --root (Range requests included)
  GET  /slow/<bytes>  announces <bytes> and trickles them out slowly
  GET|POST /hang      accepts and never answers
  POST /echo          JSON describing the request it got
  POST /status/<n>    status <n> with the body "status <n>"
  POST /redirect      302 to /echo
  POST /big/<n>       200 with a body of <n> bytes
"""
import argparse
import functools
import http.server
import json
import os
import ssl
import threading
import time

TRICKLE_CHUNK = 8192
TRICKLE_PAUSE = 0.1
HANG_SECONDS = 120


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def send_text(self, status, body, ctype="text/plain", extra=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def hang(self):
        end = time.monotonic() + HANG_SECONDS
        while time.monotonic() < end and not self.server.stopping.is_set():
            time.sleep(0.2)
        self.close_connection = True

    def do_GET(self):
        if self.path == "/hang":
            return self.hang()
        if self.path.startswith("/slow/"):
            return self.trickle(int(self.path[len("/slow/"):]))
        return super().do_GET()

    def trickle(self, total):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(total))
        self.end_headers()
        sent = 0
        try:
            while sent < total and not self.server.stopping.is_set():
                n = min(TRICKLE_CHUNK, total - sent)
                self.wfile.write(b"\0" * n)
                self.wfile.flush()
                sent += n
                time.sleep(TRICKLE_PAUSE)
        except OSError:
            pass
        self.close_connection = True

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        if self.path == "/hang":
            return self.hang()
        if self.path == "/echo":
            info = {
                "method": self.command,
                "content_type": self.headers.get("Content-Type"),
                "expect": self.headers.get("Expect"),
                "length": len(body),
                "body": body.decode("utf-8", "replace"),
            }
            return self.send_text(200, json.dumps(info), "application/json")
        if self.path.startswith("/status/"):
            code = int(self.path[len("/status/"):])
            return self.send_text(code, "status %d" % code)
        if self.path == "/redirect":
            return self.send_text(302, "moved", extra=[("Location", "/echo")])
        if self.path.startswith("/big/"):
            return self.send_text(200, b"a" * int(self.path[len("/big/"):]))
        return self.send_text(404, "no such path")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    args = ap.parse_args()
    handler = functools.partial(Handler, directory=args.root)
    stopping = threading.Event()

    def make_server():
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        server.daemon_threads = True
        server.stopping = stopping
        return server

    servers = [make_server()]
    if args.tls_cert and args.tls_key:
        tls = make_server()
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
        tls.socket = ctx.wrap_socket(tls.socket, server_side=True)
        servers.append(tls)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        for server in servers:
            f.write("%d\n" % server.server_address[1])
    os.replace(tmp, args.port_file)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        stopping.set()
        for server in servers:
            server.server_close()


if __name__ == "__main__":
    main()
