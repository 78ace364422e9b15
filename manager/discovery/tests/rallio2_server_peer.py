#!/usr/bin/env python3
"""A version-2 response server for the tab's reachability test, on 127.0.0.1.

argv[1] is the answer on the RPC path: "error" (a JSON error object, as the
server gives), "spaced" (the same after a blank), "notfound" (a 404 page) or
"raw" (a bare HTTP/1.0 answer whose body begins {"error" and is no JSON)
or "held" (a 404 page once a line comes on standard input).
Prints "listening PORT", then "GET PATH" for each request ("answered" after
a held one).
"""
import http.server
import sys

mode = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("GET", self.path, flush=True)
        if mode == "raw":
            self.wfile.write(b'HTTP/1.0 200 OK\r\n\r\n{"error" not json\0tail')
            return
        if mode in ("notfound", "held"):
            if mode == "held":
                sys.stdin.readline()
            self.send_error(404)
            if mode == "held":
                print("answered", flush=True)
            return
        body = b'{"error": {"code": 1}}' if mode == "error" else b' {"error": {}}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("listening", server.server_address[1], flush=True)
server.serve_forever()
