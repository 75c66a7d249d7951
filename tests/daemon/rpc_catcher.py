#!/usr/bin/env python3
"""A loopback JSON-RPC endpoint that writes down every secret it is sent,
for checking that a client's secret reaches only its own daemon. Binds
127.0.0.1 on a port the system picks and writes the port into PORT_FILE
once it listens. Each request's first parameter, when it is "token:...",
is appended to LOG as one line (a request without one adds the line
"-"). It answers as aria2 does: aria2.getVersion with a version when the
token is SECRET, and "Unauthorized" otherwise (any other method too).
It stops by itself after --lifetime seconds.

  rpc_catcher.py PORT_FILE LOG SECRET [--lifetime SECONDS]
"""
import argparse
import http.server
import json
import os
import threading


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port_file")
    ap.add_argument("log")
    ap.add_argument("secret")
    ap.add_argument("--lifetime", type=float, default=120)
    args = ap.parse_args()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *a):
            pass

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            try:
                req = json.loads(body)
            except ValueError:
                req = {}
            params = req.get("params") if isinstance(req, dict) else None
            token = "-"
            if isinstance(params, list) and params and isinstance(params[0], str) \
                    and params[0].startswith("token:"):
                token = params[0][len("token:"):]
            with lock, open(args.log, "a") as log:
                log.write(token + "\n")
            rid = req.get("id") if isinstance(req, dict) else None
            if token == args.secret and req.get("method") == "aria2.getVersion":
                answer = {"jsonrpc": "2.0", "id": rid,
                          "result": {"version": "1.37.0", "enabledFeatures": []}}
            else:
                answer = {"jsonrpc": "2.0", "id": rid,
                          "error": {"code": 1, "message": "Unauthorized"}}
            out = json.dumps(answer).encode()
            self.send_response(200 if "result" in answer else 400)
            self.send_header("Content-Type", "application/json-rpc")
            self.send_header("Content-Length", str(len(out)))
            self.end_headers()
            self.wfile.write(out)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(args.port_file + ".tmp", "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(args.port_file + ".tmp", args.port_file)
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
