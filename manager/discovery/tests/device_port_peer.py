#!/usr/bin/env python3
"""Plays a response server's device port for the link client tests.

Listens on 127.0.0.1 (port from argv[1], 0: any) and prints "listening PORT".
For each connection prints "connection", then "hello HEX" once 23 bytes came,
then "data HEX" for every later read and "closed" at the peer's end.
Commands on standard input, one a line, act on the current connection:
  frame HEX   one frame: 4-byte little-endian length and the payload
  raw HEX     the bytes as they are
  close       closes the connection
"""
import select
import socket
import sys

srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0))
srv.listen(4)
print("listening", srv.getsockname()[1], flush=True)

conn = None
hello = b""
said_hello = False
while True:
    watch = [srv, sys.stdin] + ([conn] if conn else [])
    ready, _, _ = select.select(watch, [], [])
    if srv in ready:
        if conn:
            conn.close()
        conn, _ = srv.accept()
        hello, said_hello = b"", False
        print("connection", flush=True)
    if conn and conn in ready:
        data = conn.recv(65536)
        if not data:
            conn.close()
            conn = None
            print("closed", flush=True)
        elif not said_hello:
            hello += data
            if len(hello) >= 23:
                said_hello = True
                print("hello", hello[:23].hex(), flush=True)
                if len(hello) > 23:
                    print("data", hello[23:].hex(), flush=True)
        else:
            print("data", data.hex(), flush=True)
    if sys.stdin in ready:
        line = sys.stdin.readline()
        if not line:
            break
        word, _, arg = line.strip().partition(" ")
        if not conn:
            print("noconnection", flush=True)
            continue
        if word == "frame":
            payload = bytes.fromhex(arg)
            conn.sendall(len(payload).to_bytes(4, "little", signed=True) + payload)
        elif word == "raw":
            conn.sendall(bytes.fromhex(arg))
        elif word == "close":
            conn.close()
            conn = None
        print("done", word, flush=True)
