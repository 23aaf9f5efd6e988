"""Test server for the HTTP request tests: binds 127.0.0.1 on a free port,
prints "<port> <pid>" on its first line, serves until it is terminated or
its parent (the test) is gone. With two arguments (certificate and key
files) it serves HTTPS.

Routes:
  /fixed/N      200, Content-Length N, bytes i % 251
  /chunked/N    200, chunked transfer of the same bytes
  /empty        200, Content-Length 0
  /status/N     status N with a short body and its Content-Length
  /truncated/N  200, announces N bytes, sends N/2 and closes
  /badlength    200, a Content-Length that is not a number
  /listlength   200, a Content-Length of "4, 4" and 4 bytes
  /redirect/N   302 to /fixed/N
  /echo         200, JSON of the request: method, path, headers, body
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def pattern(n):
    return bytes(i % 251 for i in range(n))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, extra=()):
        self.send_response(status)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def route(self):
        parts = self.path.split("?")[0].strip("/").split("/")
        name, arg = parts[0], (int(parts[1]) if len(parts) > 1 else 0)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if name == "fixed":
            self.reply(200, pattern(arg))
        elif name == "chunked":
            data = pattern(arg)
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(data), 1000):
                piece = data[i:i + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif name == "empty":
            self.reply(200, b"")
        elif name == "status":
            self.reply(arg, b"status body")
        elif name == "truncated":
            self.send_response(200)
            self.send_header("Content-Length", str(arg))
            self.end_headers()
            self.wfile.write(pattern(arg // 2))
            self.wfile.flush()
            self.close_connection = True
        elif name == "badlength":
            self.send_response(200)
            self.send_header("Content-Length", "ten")
            self.end_headers()
            self.close_connection = True
        elif name == "listlength":
            self.send_response(200)
            self.send_header("Content-Length", "4, 4")
            self.end_headers()
            self.wfile.write(b"body")
            self.close_connection = True
        elif name == "redirect":
            self.reply(302, b"", [("Location", "/fixed/%d" % arg)])
        elif name == "echo":
            info = {"method": self.command, "path": self.path,
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                    "body": body.decode("latin-1")}
            self.reply(200, json.dumps(info, sort_keys=True).encode())
        else:
            self.reply(404, b"no such route")

    do_GET = do_POST = do_PUT = route


def watch_parent(server, parent):
    # How soon an orphan ends decides no test.
    while os.getppid() == parent:
        time.sleep(0.2)
    server.shutdown()


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 3:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[1], sys.argv[2])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=watch_parent, args=(server, os.getppid()), daemon=True).start()
    print(server.server_address[1], os.getpid(), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
