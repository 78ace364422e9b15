#!/usr/bin/env python3
"""Plays the central classroom server on TCP.

argv[1] is a JSON object: host, port (0: any), replies: {":XY": [item, ...]}.
The items of a command are used in turn, the last one again and again. An
item is {"text": utf-8 text} or {"hex": bytes} sent with a 32-bit
little-endian length (the body repeated "repeat" times),
{"raw": hex} sent as it stands, {"silent": true}; with
"close": true the connection is closed after it. Prints "listening <port>",
then "connection", "command <hex>" and "closed" as they happen."""
import json
import socket
import struct
import sys
import threading

spec = json.loads(sys.argv[1])
replies = {k: list(v) for k, v in spec.get("replies", {}).items()}
lock = threading.Lock()


def say(*words):
    with lock:
        print(*words, flush=True)


def reply_bytes(item):
    if "raw" in item:
        return bytes.fromhex(item["raw"])
    body = item["text"].encode("utf-8") if "text" in item else bytes.fromhex(item.get("hex", ""))
    body *= item.get("repeat", 1)
    return struct.pack("<i", len(body)) + body


def next_item(key):
    with lock:
        queue = replies.get(key)
        if not queue:
            return None
        return queue.pop(0) if len(queue) > 1 else queue[0]


def serve(conn):
    say("connection")
    buffer = b""
    try:
        while True:
            data = conn.recv(4096)
            if not data:
                break
            buffer += data
            while b"\r" in buffer:
                command, buffer = buffer.split(b"\r", 1)
                say("command", command.hex())
                item = next_item(command[:3].decode("latin-1"))
                if item is None:
                    continue
                if not item.get("silent"):
                    conn.sendall(reply_bytes(item))
                if item.get("close"):
                    conn.close()
                    say("closed")
                    return
    except OSError:
        pass
    conn.close()
    say("closed")


server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((spec.get("host", "127.0.0.1"), spec.get("port", 0)))
server.listen(16)
say("listening", server.getsockname()[1])
while True:
    c, _ = server.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
