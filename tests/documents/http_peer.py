#!/usr/bin/env python3
"""Loopback HTTP(S) peer for the document transfer tests.

Prints the port it listens on as the first line of stdout.
  GET  /files/<name>      the file from --root, 200; with ?delay=<s> only
                          after that many seconds
  GET  /status/<code>     that status with a short body
  GET  /redirect          302 to /files/<--redirect-to> with the body "moved"
  GET  /endless           200 and a body that never ends
  GET  /stall             200 announcing 1000 bytes, sends 10, then nothing
  GET  /drip/<name>       the file from --root, 200 with its length, fed in
                          drips: first (0) bytes at once, then bytes (1)
                          every every (1) seconds
  POST /upload            records the request under --record (<n>.headers,
                          <n>.body) and answers with query parameters:
                          status (200), reason, reply (body text), delay (s),
                          drip (s between the reply's bytes, 0: all at once),
                          location (a Location header)
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=".")
    ap.add_argument("--record", default=".")
    ap.add_argument("--redirect-to", default="doc.pdf")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()

    lock = threading.Lock()
    counter = [0]

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def answer(self, code, body, reason=None, headers=()):
            self.send_response(code, reason)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def drip(self, data, first, size, every):
            try:
                self.wfile.write(data[:first])
                self.wfile.flush()
                for at in range(first, len(data), size):
                    time.sleep(every)
                    self.wfile.write(data[at:at + size])
                    self.wfile.flush()
            except OSError:
                pass

        def do_GET(self):
            url = urllib.parse.urlparse(self.path)
            path = url.path
            delay = float(urllib.parse.parse_qs(url.query).get("delay", ["0"])[0])
            if delay > 0:
                time.sleep(delay)
            if path.startswith("/files/"):
                name = os.path.basename(path[len("/files/"):])
                try:
                    with open(os.path.join(args.root, name), "rb") as f:
                        data = f.read()
                except OSError:
                    return self.answer(404, b"missing")
                return self.answer(200, data, headers=[("Content-Type", "application/octet-stream")])
            if path.startswith("/status/"):
                return self.answer(int(path[len("/status/"):]), b"nope")
            if path == "/endless":
                self.send_response(200)
                self.end_headers()
                chunk = bytes(64 * 1024)
                try:
                    while True:
                        self.wfile.write(chunk)
                except OSError:
                    return
            if path == "/stall":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"%PDF-1.4\n")
                self.wfile.flush()
                time.sleep(60)
                return
            if path.startswith("/drip/"):
                try:
                    with open(os.path.join(args.root, os.path.basename(path[len("/drip/"):])), "rb") as f:
                        data = f.read()
                except OSError:
                    return self.answer(404, b"missing")
                q = urllib.parse.parse_qs(url.query)
                first = int(q.get("first", ["0"])[0])
                size = int(q.get("bytes", ["1"])[0])
                every = float(q.get("every", ["1"])[0])
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                return self.drip(data, first, size, every)
            if path == "/redirect":
                return self.answer(302, b"moved", headers=[("Location", "/files/" + args.redirect_to)])
            self.answer(404, b"unknown")

        def do_POST(self):
            url = urllib.parse.urlparse(self.path)
            q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
            status = int(q.get("status", "200"))
            reply = q.get("reply", "").encode("utf-8")
            headers = [("Location", q["location"])] if "location" in q else []
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            with lock:
                counter[0] += 1
                n = counter[0]
            base = os.path.join(args.record, str(n))
            with open(base + ".body", "wb") as f:
                f.write(body)
            with open(base + ".headers", "w", encoding="utf-8") as f:
                f.write(str(self.headers))
            delay = float(q.get("delay", "0"))
            if delay > 0:
                time.sleep(delay)
            drip = float(q.get("drip", "0"))
            if drip > 0:
                self.send_response(status, q.get("reason"))
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                return self.drip(reply, 0, 1, drip)
            self.answer(status, reply, q.get("reason"), headers)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
