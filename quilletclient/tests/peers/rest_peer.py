#!/usr/bin/env python3
"""REST peer for the presenter client tests.

The first path segment picks the reply. Below "/lesson" it plays the lesson
service: the calls of the presenter client with default replies, each of which
a POST to "/config" followed by the same path replaces (its JSON body:
{"status": N, "body": TEXT}). Every request is logged and read back with
"/seen". Prints "port N" once listening.
Options: --cert FILE --key FILE serve over TLS; --redirect-port N is the port
named in redirects to the same host; --bind ADDR and --port N where to listen
(127.0.0.1 and any free port by default).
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
parser.add_argument("--bind", default="127.0.0.1")
parser.add_argument("--port", type=int, default=0)
options = parser.parse_args()

AUTH = "Basic " + base64.b64encode(b"presenter:s3cret").decode()
SEEN = []
REPLIES = {}
LESSON = {
    "/nuvrafoundation/login/submit": '{"infoMsgs":["login.success"],"data":{}}',
    "/nuvrafoundation/login/user": '{"data":{"userLoginId":"teacher@example.org"}}',
    "/nuvrafoundation/login/logout": '{"infoMsgs":["logout.success"]}',
    "/nuvrafoundation/login/keepSessionAlive": '{}',
    "/nuvrafoundation/session/create": '{"data":{"sessionCode":"ABC123"}}',
    "/nuvrafoundation/session/getcollabserverurl": '{"data":{"url":""}}',
    "/nuvrafoundation/config/findTenantFeatureDetails":
        '{"data":{"sockJSProtocols":["websocket","xhr-streaming","xhr-polling"]}}',
    "/nuvrafoundation/session/start": '{"data":{"sessionToken":"Sess10nT0kenXYZ"}}',
    "/nuvrafoundation/classroom/session/join": '{"data":{"userToken":"Us3rT0kenABC"}}',
    "/nuvrafoundation/session/getusers": '{"data":{"users":[]}}',
    "/nuvrafoundation/session/stop": '{}',
    "/nuvrafoundation/resource/uploadResourceFile": '{"data":{"id":"R1","path":"/files/R1"}}',
    "/nuvrafoundation/register/oauth/submit": '{"infoMsgKeys":["login.success"]}',
}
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
                         "bodyBase64": base64.b64encode(body).decode(),
                         "contentType": self.headers.get("Content-Type", ""),
                         "acceptEncoding": self.headers.get("Accept-Encoding", ""),
                         "cookie": self.headers.get("Cookie", ""),
                         "authorization": self.headers.get("Authorization", "")})
        host = options.bind
        scheme = "https" if options.cert else "http"
        own = "%s://%s:%d" % (scheme, host, self.server.server_address[1])
        if scenario == "config":
            with SEEN_LOCK:
                SEEN.pop()
                REPLIES[self.path[len("/config"):]] = json.loads(body)
            self.reply(200, b"{}")
        elif scenario == "lesson":
            path = self.path[len("/lesson"):]
            with SEEN_LOCK:
                configured = REPLIES.get(path)
            if configured is not None:
                self.reply(configured.get("status", 200), configured.get("body", "").encode())
            elif path in LESSON:
                self.reply(200, LESSON[path].encode())
            elif path.startswith("/nuvrafoundation/login/oauth/"):
                self.reply(200, b'{"infoMsgKeys":["login.success"]}')
            else:
                self.reply(404, b"{}")
        elif scenario == "json":
            self.reply(200, b'{"data":{"name":"caf\xc3\xa9"}}', [("Content-Type", "application/json")])
        elif scenario == "redir443":
            self.reply(302, b"moved", [("Location", "https://%s:443/elsewhere" % host)])
        elif scenario == "redir80":
            self.reply(302, b"moved", [("Location", "http://%s:80/elsewhere" % host)])
        elif scenario == "redirport":
            self.reply(302, b"moved", [("Location", "%s://%s:%d/json" % (scheme, host, options.redirect_port))])
        elif scenario == "redirother":
            # A JSON body: a refused redirect must still not count as a reply.
            self.reply(302, b'{"data":{}}', [("Location", "%s://localhost:%d/json" % (scheme, self.server.server_address[1]))])
        elif scenario == "movepath":
            self.reply(307, b"moved", [("Location", own + "/json/" + "/".join(segments[1:]))])
        elif scenario == "relative":
            self.reply(301, b"moved", [("Location", "/json/relative")])
        elif scenario == "loop":
            self.reply(302, b"{}", [("Location", own + self.path)])
        elif scenario == "upgrade":
            # Plain http sends every call to the same path over TLS on the default port.
            if options.cert:
                self.reply(200, b'{"data":{"upgraded":"yes"}}')
            else:
                self.reply(301, b"moved", [("Location", "https://%s%s" % (host, self.path))])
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
        elif scenario == "bare":
            # No length and no chunking: the body ends when the connection closes.
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Type", "application/javascript")
            self.end_headers()
            for piece in (b"o\n", b'a["one"]\n', b'a["t', b'wo"]'):
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(0.3)
        elif scenario == "setcookie":
            self.reply(200, b"{}", [("Set-Cookie", "session=abc123; Path=/")])
        elif scenario == "seen":
            with SEEN_LOCK:
                payload = json.dumps(SEEN).encode()
            self.reply(200, payload)
        else:
            self.reply(404, b"{}")


server = http.server.ThreadingHTTPServer((options.bind, options.port), Handler)
server.daemon_threads = True
if options.cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
