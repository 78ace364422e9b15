#!/usr/bin/env python3
"""Model of the classroom response server (version 2) for hub tests.

Usage: rallio2_server.py PORT
Listens on 127.0.0.1:PORT and answers JSON-RPC documents posted to /rpc/1.0/json
by method, from its state. Prints one JSON object per line on stdout:
  {"kind": "ready", "port": N}
  {"kind": "request", "method": ..., "parameters": {...}}   every request
  {"kind": "ok", "command": ...}                            every stdin command
Each stdin line is one JSON command:
  {"serverId": "S-1"}           the ID getServerID answers
  {"serials": [7, 8]}           what generateSerialNumber answers, in turn (the last repeats)
  {"signal": {"SourceHash": ..., "Signal": ..., "Value": ...}}  queued for the next beacon get
  {"mode": "normal" | "silent" | "drop" | "error"}  silent: no answer ever;
        drop: the connection closes unanswered (a network failure); error: a server error object
  {"failMethod": "getServerID"}  that method answers a server error ("" for none;
        a list names several)
  {"devices": [{"ID": 7, "Name": "Ann"}]}  the device list (getDeviceList, getDeviceInfo)
  {"addDevice": {"ID": 7, "Name": "Ann"}}  adds the device or replaces the one with its ID
  {"pins": ["ABC"]}             what checkOutPin answers, in turn (the last repeats)
  {"answers": {"7:3": "A, C"}}  the answer of device 7 to question 3 (getQuestionResponse)
A rename (changeDeviceName with a name) renames the device and queues its
"NameChangeSignal"; removeDevice and resetHub take devices off the list.
"""

import http.server
import json
import socket
import sys
import threading

lock = threading.Lock()
state = {"serverId": "S-1", "serials": [1001], "signals": [], "mode": "normal", "failMethod": "",
         "devices": [], "pins": ["ABC"], "answers": {}}


def failing(name):
    fail = state["failMethod"]
    return name == fail if isinstance(fail, str) else name in fail


def device(device_id):
    for d in state["devices"]:
        if d.get("ID") == device_id:
            return d
    return None


def name_change(device_id):
    state["signals"].append({"SourceHash": "Rallio.Device.%d" % device_id, "Signal": "NameChangeSignal",
                             "Value": str(device_id)})


def emit(record):
    with lock:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


def answer(method, params):
    name = method.rsplit("/", 1)[-1]
    with lock:
        if failing(name):
            return None
        if name == "getServerID":
            return state["serverId"]
        if name == "generateSerialNumber":
            serials = state["serials"]
            return serials.pop(0) if len(serials) > 1 else serials[0]
        if method == "entities/beacon/get":
            queued, state["signals"] = state["signals"], []
            return queued
        if name == "getDeviceList":
            return state["devices"]
        if name == "getDeviceInfo":
            return device(params.get("DeviceID"))
        if name == "checkOutPin":
            pins = state["pins"]
            return pins.pop(0) if len(pins) > 1 else pins[0]
        if name == "getQuestionResponse":
            key = "%s:%s" % (params.get("DeviceID"), params.get("QuestionID"))
            if key not in state["answers"]:
                return None
            return {"QuestionID": params.get("QuestionID"), "Answer": state["answers"][key]}
        if name == "changeDeviceName" and params.get("Name"):
            d = device(params.get("DeviceID"))
            if d is None:
                return None
            d["Name"] = params["Name"]
            name_change(d["ID"])
        if name == "removeDevice":
            state["devices"] = [d for d in state["devices"] if d.get("ID") != params.get("DeviceID")]
        if name == "resetHub":
            state["devices"] = []
    return True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            doc = json.loads(body)
        except ValueError:
            doc = {}
        method = doc.get("method", "")
        emit({"kind": "request", "method": method, "parameters": doc.get("parameters", {})})
        with lock:
            mode = state["mode"]
        if mode == "silent":
            threading.Event().wait()
        if mode == "drop":
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
            return
        result = None if mode == "error" else answer(method, doc.get("parameters", {}))
        if result is None:
            reply = {"id": doc.get("id"), "error": {"code": -32000, "message": "refused"}}
        else:
            reply = {"id": doc.get("id"), "result": result}
        data = json.dumps(reply).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def commands():
    for line in sys.stdin:
        if not line.strip():
            continue
        command = json.loads(line)
        with lock:
            if "signal" in command:
                state["signals"].append(command["signal"])
            elif "addDevice" in command:
                new = command["addDevice"]
                state["devices"] = [d for d in state["devices"] if d.get("ID") != new.get("ID")] + [new]
            else:
                state.update(command)
        emit({"kind": "ok", "command": command})


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
server.daemon_threads = True
threading.Thread(target=commands, daemon=True).start()
emit({"kind": "ready", "port": server.server_address[1]})
server.serve_forever()
