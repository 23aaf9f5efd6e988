"""The web service for the update tests: HTTPS on 127.0.0.1 on a free port.

    webservice.py <certificate> <key> <table.json> <log>

Prints "<port> <pid>" on its first line and serves until it is terminated or
its parent is gone. Each request is logged to <log> as one JSON line:
{"path", "query": [[key, value], ...] in the order sent, "agent"}.

The table: {"lists": {"<products_id>:<midi_id>": entry}, "images": {"<rid>": text}}
with midi_id "" when none is sent. An entry is one of
  {"releases": [...]}          result OK with {"releases": [...]}
  {"fail": code, "string": s}  result FAIL with the code as text
  {"raw": text}                the body as it is ("" for an empty body)
  {"data_null": true}          result OK with data null
and may carry "hold": true, the answer held back until the file <log>.release
exists (the test says when). A key that is not listed
answers OK with no releases. Images: /getrelease?rid=N answers the text of
images[N] ("" an empty body; "base64:..." bytes), 404 when it is not listed.
"""
import base64
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

CERT, KEY, TABLE, LOG = sys.argv[1:5]
table = json.load(open(TABLE))
log_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = urlsplit(self.path)
        query = parse_qsl(parts.query, keep_blank_values=True)
        with log_lock, open(LOG, "a") as log:
            log.write(json.dumps({"path": parts.path, "query": query,
                                  "agent": self.headers.get("User-Agent", "")}) + "\n")
        args = dict(query)
        if parts.path == "/api/rest/v1/release/list":
            key = "%s:%s" % (args.get("products_id", ""), args.get("midi_id", ""))
            entry = table.get("lists", {}).get(key, {"releases": []})
            if entry.get("hold"):
                # Polls the test's word: no time of ours decides when it comes.
                while not os.path.exists(LOG + ".release"):
                    time.sleep(0.001)
            if "raw" in entry:
                body = entry["raw"].encode()
            elif "fail" in entry:
                body = json.dumps({"result": {"status": "FAIL", "code": str(entry["fail"]),
                                              "string": entry.get("string", "failed")}}).encode()
            elif entry.get("data_null"):
                body = json.dumps({"result": {"status": "OK", "data": None}}).encode()
            else:
                body = json.dumps({"result": {"status": "OK",
                                              "data": {"releases": entry["releases"]}}}).encode()
            self.reply(200, body)
        elif parts.path == "/getrelease":
            image = table.get("images", {}).get(args.get("rid", ""))
            if image is None:
                self.reply(404, b"no such release")
            else:
                self.reply(200, base64.b64decode(image[7:]) if image.startswith("base64:")
                           else image.encode())
        else:
            self.reply(404, b"")


def watch_parent(parent):
    # How soon an orphan ends decides no test.
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], os.getpid(), flush=True)
threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
server.serve_forever()
