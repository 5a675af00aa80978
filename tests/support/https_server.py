#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the network tests.

Arguments: certificate, key, routes (JSON: path -> answer), record file (JSON lines of what was
received), lifetime in seconds. Prints the port the system chose, then serves until the lifetime
ends. An answer is {"status", "headers", "body" or "body_hex", "stall" (seconds of silence after the
headers), "repeat" (the body this many times)}; "{port}" in a header value becomes the port.
"""
import http.server
import json
import socketserver
import ssl
import sys
import threading
import time

cert, key, routes_file, record_file, lifetime = sys.argv[1:6]
with open(routes_file, encoding="utf-8") as f:
    ROUTES = json.load(f)
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with lock, open(record_file, "a", encoding="utf-8") as rec:
            rec.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": dict(self.headers.items()),
                                  "body_hex": body.hex()}) + "\n")
        route = ROUTES.get(self.path.split("?")[0], {"status": 404, "body": "{}"})
        data = bytes.fromhex(route["body_hex"]) if "body_hex" in route else route.get("body", "").encode("utf-8")
        data = data * int(route.get("repeat", 1))
        self.send_response(int(route.get("status", 200)))
        port = str(self.server.server_address[1])
        for k, v in route.get("headers", {}).items():
            self.send_header(k, v.replace("{port}", port))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.flush()
        if route.get("stall"):
            time.sleep(float(route["stall"]))
        try:
            self.wfile.write(data)
        except OSError:
            pass

    do_GET = answer
    do_POST = answer


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


srv = Server(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
threading.Timer(float(lifetime), srv.shutdown).start()
srv.serve_forever()
