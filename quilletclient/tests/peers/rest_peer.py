#!/usr/bin/env python3
"""REST peer for the presenter client tests.

The first path segment picks the reply. Prints "port N" once listening.
Options: --cert FILE --key FILE serve over TLS; --redirect-port N is the port
named in redirects to the same host.
"""
import argparse
import base64
import gzip
import http.server
import json
import ssl
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--redirect-port", type=int, default=0)
options = parser.parse_args()

AUTH = "Basic " + base64.b64encode(b"presenter:s3cret").decode()
SEEN = []
SEEN_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        segments = self.path.strip("/").split("/")
        scenario = segments[0] if segments else ""
        with SEEN_LOCK:
            SEEN.append({"path": self.path, "body": body.decode("utf-8", "replace"),
                         "cookie": self.headers.get("Cookie", ""),
                         "authorization": self.headers.get("Authorization", "")})
        host = "127.0.0.1"
        if scenario == "json":
            self.reply(200, b'{"data":{"name":"caf\xc3\xa9"}}', [("Content-Type", "application/json")])
        elif scenario == "redir443":
            self.reply(302, b"moved", [("Location", "https://%s:443/elsewhere" % host)])
        elif scenario == "redir80":
            self.reply(302, b"moved", [("Location", "http://%s:80/elsewhere" % host)])
        elif scenario == "redirport":
            self.reply(302, b"moved", [("Location", "https://%s:%d/x" % (host, options.redirect_port))])
        elif scenario == "redirother":
            self.reply(302, b"moved", [("Location", "https://other.invalid:443/x")])
        elif scenario == "redirhttp":
            self.reply(302, b"moved", [("Location", "http://%s:%d/json" % (host, options.redirect_port))])
        elif scenario == "gzip":
            self.reply(200, gzip.compress(b'{"data":{"zipped":"yes"}}'), [("Content-Encoding", "gzip")])
        elif scenario == "gzipshort":
            self.reply(200, b"\x1f\x8b\x08\x00", [("Content-Encoding", "gzip")])
        elif scenario == "err500":
            self.reply(500, b'{"errorMsgKeys":["error.session.unknown"]}')
        elif scenario == "err500plain":
            self.reply(500, b'{"errorMsgKeys":["warning.session.old"]}')
        elif scenario == "slow":
            time.sleep(1.0)
            self.reply(200, b'{"data":{"slow":"done"}}')
        elif scenario == "never":
            time.sleep(30)
        elif scenario == "auth":
            if self.headers.get("Authorization") == AUTH:
                self.reply(200, b'{"data":{"auth":"ok"}}')
            else:
                self.reply(401, b"{}", [("WWW-Authenticate", 'Basic realm="presenter"')])
        elif scenario == "setcookie":
            self.reply(200, b"{}", [("Set-Cookie", "session=abc123; Path=/")])
        elif scenario == "seen":
            with SEEN_LOCK:
                payload = json.dumps(SEEN).encode()
            self.reply(200, payload)
        else:
            self.reply(404, b"{}")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if options.cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
