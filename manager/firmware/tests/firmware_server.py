#!/usr/bin/env python3
"""The firmware update server of the tests: serves a folder over http or,
with --tls, over https with a certificate of a throw-away authority made in
that folder. Redirects come from the file "redirects" of the served folder
(lines "path target"). Prints "PORT <n>" once listening and logs each
request path to the file given with --log."""
import argparse
import http.server
import os
import ssl
import subprocess
import sys


def make_authority(folder):
    if os.path.exists(os.path.join(folder, "server.pem")):
        return
    def run(*args):
        subprocess.run(args, check=True, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test authority",
        "-keyout", "ca.key", "-out", "ca.pem")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(folder, "ext.cnf"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-extfile", "ext.cnf", "-out", "server.pem")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--tls", help="folder of the authority and server certificate")
    parser.add_argument("--make-authority-only", action="store_true")
    parser.add_argument("--report-fd", type=int, help="descriptor that receives the PORT line instead of stdout")
    parser.add_argument("--log", help="file that receives each request path, one a line")
    args = parser.parse_args()
    if args.tls:
        make_authority(args.tls)
        if args.make_authority_only:
            return
    root = os.path.abspath(args.root)

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=root, **kw)

        def do_GET(self):
            if args.log:
                with open(args.log, "a") as log:
                    log.write(self.path + "\n")
            redirects = os.path.join(root, "redirects")
            if os.path.exists(redirects):
                for line in open(redirects):
                    parts = line.split()
                    if len(parts) == 2 and parts[0] == self.path:
                        self.send_response(302)
                        self.send_header("Location", parts[1])
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
            super().do_GET()

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(args.tls, "server.pem"), os.path.join(args.tls, "server.key"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    report = os.fdopen(args.report_fd, "w") if args.report_fd else sys.stdout
    report.write("PORT %d\n" % server.server_address[1])
    report.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
