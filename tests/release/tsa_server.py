#!/usr/bin/env python3
"""A time-stamp authority for the release test: answers RFC 3161 requests posted over HTTP with
`openssl ts -reply`, on 127.0.0.1 only, at a port of the system's choice, which it prints first.

    tsa_server.py TSA.cnf       (runs until it is ended)
"""
import http.server
import os
import subprocess
import sys
import tempfile

CONFIG = sys.argv[1]


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.TemporaryDirectory() as folder:
            query_file = os.path.join(folder, "query.tsq")
            reply_file = os.path.join(folder, "reply.tsr")
            with open(query_file, "wb") as f:
                f.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", CONFIG, "-queryfile", query_file,
                                   "-out", reply_file], capture_output=True, stdin=subprocess.DEVNULL)
            reply = b""
            if made.returncode == 0:
                with open(reply_file, "rb") as f:
                    reply = f.read()
            else:
                sys.stderr.write(made.stderr.decode(errors="replace"))
        self.send_response(200 if reply else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), TimeStampHandler)
print(server.server_address[1], flush=True)
server.serve_forever()
