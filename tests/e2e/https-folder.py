#!/usr/bin/env python3
"""Serves a folder over HTTPS on 127.0.0.1 until stopped, for tests.

    https-folder.py FOLDER CERT KEY PORTFILE

Listens on a free port and writes it into PORTFILE once it accepts connections. Each request is
logged on standard error ("GET /updates/latest.json 200").
"""
import functools
import http.server
import os
import ssl
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (self.requestline, args[1] if len(args) > 1 else ""))
        sys.stderr.flush()


def main():
    folder, cert, key, port_file = sys.argv[1:5]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
