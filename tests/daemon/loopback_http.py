#!/usr/bin/env python3
"""A loopback HTTP server for the daemon tests: serves the files of a
directory to aria2 and answers a few scripted paths that exercise the
transport. Binds 127.0.0.1 only, on a port the system picks, and writes
that port into --port-file once it listens. With --tls-cert and --tls-key it
also answers the same paths over HTTPS on a second port, written as the
second line of the port file.

  GET  /<file>        the file from --root (Range requests included)
  GET  /slow/<bytes>  announces <bytes> and trickles them out slowly (a
                      Range from byte N resumes)
  GET|POST /hang      accepts and never answers
  POST /echo          JSON describing the request it got
  POST /accepted      "accepted <n>": the connections this server (HTTP or
                      HTTPS, each its own count) has accepted so far
  POST /delay/<ms>/<path>  waits <ms> milliseconds, then answers /<path>
  POST /status/<n>    status <n> with the body "status <n>"
  POST /redirect      302 to /echo
  POST /bad-status    the status line "HTTP/1.1 000"
  POST /big/<n>       200 with a body of <n> bytes
  POST /listing/<n>   a JSON-RPC answer (no id) listing <n> paused tasks with
                      every field, as aria2 1.36 writes them
  POST /rpc/<case>    a hostile JSON-RPC daemon (see HOSTILE_CASES): control
                      characters in names, malformed figures, invalid UTF-8,
                      an answer that never ends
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


# A name that would clear the screen, retitle the terminal, split a table
# row, and start a C1 control sequence, if printed raw.
HOSTILE_NAME = "evil\x1b[2J\x1b]0;pwned\x07\r\nfake-row\u009b31m\x7f.bin"


def hostile_task(**figures):
    task = {"gid": "00000000000000a1", "status": "active", "totalLength": "1048576",
            "completedLength": "524288", "downloadSpeed": "1024", "uploadSpeed": "0",
            "connections": "1", "dir": "/srv\x1b[31m", "errorCode": "0",
            "files": [{"index": "1", "path": "/srv/" + HOSTILE_NAME, "length": "1048576",
                       "completedLength": "524288", "selected": "true", "uris": []}]}
    task.update(figures)
    return task


@functools.lru_cache(maxsize=4)
def listing(n):
    def task(i):
        path = "/downloads/file-%d.iso" % i
        return {"bitfield": "0000", "completedLength": "0", "connections": "0",
                "dir": "/downloads", "downloadSpeed": "0", "gid": "%016x" % i,
                "files": [{"completedLength": "0", "index": "1", "length": "50000000",
                           "path": path, "selected": "true",
                           "uris": [{"status": "waiting", "uri": "http://127.0.0.1/f.iso"}]}],
                "numPieces": "48", "pieceLength": "1048576", "status": "paused",
                "totalLength": "50000000", "uploadLength": "0", "uploadSpeed": "0"}
    body = {"jsonrpc": "2.0", "result": [task(i) for i in range(n)]}
    return json.dumps(body, separators=(",", ":")).replace("/", "\\/").encode()


def hostile_stat(**figures):
    stat = {"downloadSpeed": "1024", "uploadSpeed": "0", "numActive": "1",
            "numWaiting": "0", "numStopped": "0", "numStoppedTotal": "0"}
    stat.update(figures)
    return stat


# case -> method -> result; "*" answers every other method, else the
# statistics, empty listings and one task.
HOSTILE_CASES = {
    "names": {"aria2.getVersion": {"version": "1.36\x1b]0;pwned\x07", "enabledFeatures": ["A\rB"]},
              "aria2.getGlobalStat": hostile_stat(),
              "aria2.tellActive": [hostile_task()], "aria2.tellStatus": hostile_task(),
              "aria2.getFiles": hostile_task()["files"],
              # Wide characters in a column that is not the last.
              "aria2.getUris": [{"uri": "http://a/1", "status": "\u5f85\u6a5f\u4e2d"},
                                {"uri": "http://a/2", "status": "used"}],
              "*": []},
    "negative": {"aria2.getGlobalStat": hostile_stat(numActive="-1")},
    "letters": {"aria2.getGlobalStat": hostile_stat(numActive="abc")},
    "unit": {"aria2.getGlobalStat": hostile_stat(numActive="12kB")},
    "empty": {"aria2.getGlobalStat": hostile_stat(numActive="")},
    "integer": {"aria2.getGlobalStat": hostile_stat(numActive=3)},
    "real": {"aria2.getGlobalStat": hostile_stat(numActive=3.5)},
    "task-figure": {"aria2.tellActive": [hostile_task(totalLength="12kB")]},
}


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
        # A resumed download asks for the rest: "Range: bytes=N-" or
        # "bytes=N-<last>".
        start = 0
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes=") and rng[6:].split("-")[0].isdigit():
            start = min(int(rng[6:].split("-")[0]), total)
        self.send_response(206 if start else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(total - start))
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, total - 1, total))
        self.end_headers()
        sent = start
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
        if self.path.startswith("/delay/"):
            ms, _, rest = self.path[len("/delay/"):].partition("/")
            time.sleep(int(ms) / 1000)
            self.path = "/" + rest
        if self.path == "/accepted":
            return self.send_text(200, "accepted %d" % self.server.accepted)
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
        if self.path == "/bad-status":
            # A status line no HTTP client should take for an answer.
            self.wfile.write(b"HTTP/1.1 000 Nothing\r\nContent-Length: 2\r\n"
                             b"Connection: close\r\n\r\n{}")
            self.close_connection = True
            return None
        if self.path == "/redirect":
            return self.send_text(302, "moved", extra=[("Location", "/echo")])
        if self.path.startswith("/rpc/"):
            return self.hostile_rpc(self.path[len("/rpc/"):], body)
        if self.path.startswith("/big/"):
            return self.send_text(200, b"a" * int(self.path[len("/big/"):]))
        if self.path.startswith("/listing/"):
            return self.send_text(200, listing(int(self.path[len("/listing/"):])),
                                  "application/json")
        return self.send_text(404, "no such path")


    def hostile_rpc(self, case, body):
        if case == "endless":
            # Headers, then a body that trickles out and never ends.
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            try:
                self.wfile.write(b'{"jsonrpc":"2.0","id":1,"result":"')
                while not self.server.stopping.is_set():
                    self.wfile.write(b"a")
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            self.close_connection = True
            return
        try:
            req = json.loads(body)
        except ValueError:
            return self.send_text(400, "not JSON")
        if case == "badutf8":
            raw = b'{"jsonrpc":"2.0","id":%d,"result":{"version":"1.\xff\xfe"}}' % req["id"]
            return self.send_text(200, raw, "application/json")
        table = HOSTILE_CASES.get(case, {})

        def answer_of(method):
            if method in table:
                return table[method]
            if method == "aria2.getSessionInfo":
                return {"sessionId": "0123456789abcdef0123456789abcdef01234567"}
            if "*" in table:
                return table["*"]
            if method == "aria2.getGlobalStat":
                return hostile_stat()
            if method in ("aria2.tellActive", "aria2.tellWaiting", "aria2.tellStopped"):
                return []
            return hostile_task()

        method = req.get("method")
        if method == "system.multicall":
            result = [[cut_to_keys(c.get("methodName"), c.get("params"), answer_of(c.get("methodName")))]
                      for c in req["params"][0]]
        else:
            result = cut_to_keys(method, req.get("params"), answer_of(method))
        answer = {"jsonrpc": "2.0", "id": req.get("id"), "result": result}
        return self.send_text(200, json.dumps(answer), "application/json")


# Parameters before the keys of each listing method, after the token.
KEYS_AT = {"aria2.tellActive": 0, "aria2.tellStatus": 1, "aria2.tellWaiting": 2,
           "aria2.tellStopped": 2}


def cut_to_keys(method, params, value):
    """As the daemon answers: a listing that names keys gets only those
    members of each task (an empty or absent keys array gets them all)."""
    if method not in KEYS_AT or not isinstance(params, list):
        return value
    at = KEYS_AT[method]
    if params and isinstance(params[0], str) and params[0].startswith("token:"):
        at += 1
    keys = params[at] if len(params) > at else None
    names = [k for k in keys if isinstance(k, str)] if isinstance(keys, list) else []
    if not names:
        return value

    def cut(task):
        return {k: v for k, v in task.items() if k in names} if isinstance(task, dict) else task

    return [cut(t) for t in value] if isinstance(value, list) else cut(value)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    args = ap.parse_args()
    handler = functools.partial(Handler, directory=args.root)
    stopping = threading.Event()

    class CountingServer(http.server.ThreadingHTTPServer):
        """Counts the connections it accepts, for the tests that check
        that a transport reuses its connections."""
        accepted = 0

        def get_request(self):
            conn = super().get_request()
            self.accepted += 1  # accept() runs on the serving thread alone
            return conn

    def make_server():
        server = CountingServer(("127.0.0.1", 0), handler)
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
