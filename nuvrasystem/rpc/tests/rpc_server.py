#!/usr/bin/env python3
"""Loopback stand-in for the classroom response server, driven by a test.

Prints one JSON object per line on stdout:
  {"kind": "ready", "port": N}            once listening on 127.0.0.1:N
  {"kind": "scripted", "queued": n}       after each reply read from stdin
  {"kind": "request", ...}                for every request, before it is answered

Each stdin line is a JSON object scripting one reply; replies are used in order,
each by the first request whose body contains its "match" text (when given):
  {"status": 200, "body": "<text sent as UTF-8>" | "body_b64": "...",
   "delay": seconds, "set_cookie": ["a=b; Path=/"], "match": "<text>"}
A request with no scripted reply left gets 200 and {"result": null}.
"""

import base64
import email.parser
import email.policy
import http.server
import json
import os
import sys
import threading
import time

lock = threading.Lock()
replies = []


def emit(record):
    with lock:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


class Members(list):
    """The (name, value) pairs of one JSON object, in the order written."""


def key_order(text):
    """Member names of every object of the document, keyed by its path."""
    orders = {}

    def walk(value, path):
        prefix = path + "." if path else ""
        if isinstance(value, Members):
            orders[path] = [k for k, _ in value]
            for k, v in value:
                walk(v, prefix + k)
        elif isinstance(value, list):
            for i, v in enumerate(value):
                walk(v, prefix + str(i))

    walk(json.loads(text, object_pairs_hook=Members), "")
    return orders


def parts_of(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    parts = []
    for part in message.get_payload() if message.is_multipart() else []:
        content = part.get("Content-Type")
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "content_type": str(content) if content is not None else None,
            "body_b64": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
        })
    return parts


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        record = {
            "kind": "request",
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body_b64": base64.b64encode(body).decode(),
        }
        content_type = self.headers.get("Content-Type", "")
        if content_type.startswith("multipart/"):
            record["parts"] = parts_of(content_type, body)
        else:
            try:
                record["key_order"] = key_order(body.decode("utf-8"))
            except ValueError:
                pass
        text = body.decode("latin-1")
        with lock:
            chosen = next((r for r in replies if r.get("match", "") in text), None)
            if chosen is not None:
                replies.remove(chosen)
        emit(record)
        chosen = chosen or {}
        time.sleep(chosen.get("delay", 0))
        if "body_b64" in chosen:
            payload = base64.b64decode(chosen["body_b64"])
        else:
            payload = chosen.get("body", '{"result": null}').encode("utf-8")
        try:
            self.send_response(chosen.get("status", 200))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
            for cookie in chosen.get("set_cookie", []):
                self.send_header("Set-Cookie", cookie)
            self.end_headers()
            self.wfile.write(payload)
        except OSError:
            pass  # the client gave up (a time-out test)

    do_GET = do_POST


def read_script():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        with lock:
            replies.append(json.loads(line))
            queued = len(replies)
        emit({"kind": "scripted", "queued": queued})
    os._exit(0)  # the test is gone: never outlive it


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=read_script, daemon=True).start()
    emit({"kind": "ready", "port": server.server_address[1]})
    server.serve_forever()


if __name__ == "__main__":
    main()
