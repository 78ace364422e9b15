#!/usr/bin/env python3
"""Plays announcing hubs' directory services on TCP.

argv[1] is a JSON list of {"host", "port", and "text" (sent on each
connection, which is then closed) or "stream": true (sends directory lines for
ever) or "silent": true (sends nothing and waits for the reader to hang up)}.
Prints "listening" once every socket listens, then "connection <host> <port>"
for each connection and "ended <host> <port>" when a silent one ends."""
import json
import socket
import sys
import threading

lock = threading.Lock()


def say(*words):
    with lock:
        print(*words, flush=True)


def serve(conn, hub):
    say("connection", hub["host"], hub["port"])
    try:
        if hub.get("stream"):
            line = b"Streaming hub:1:4000:4001\r\n" * 64
            while True:
                conn.sendall(line)
        if hub.get("silent"):
            while conn.recv(4096):
                pass
            say("ended", hub["host"], hub["port"])
        else:
            conn.sendall(hub["text"].encode("utf-8"))
    except OSError:
        pass
    conn.close()


def listen(server, hub):
    while True:
        c, _ = server.accept()
        threading.Thread(target=serve, args=(c, hub), daemon=True).start()


for hub in json.loads(sys.argv[1]):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((hub["host"], hub["port"]))
    s.listen(128)
    threading.Thread(target=listen, args=(s, hub), daemon=True).start()
say("listening")
threading.Event().wait()
