#!/usr/bin/env python3
"""Update web server for the update tests: files of a folder over HTTPS (or plain
HTTP) with Basic authentication, on 127.0.0.1 and a free port, which it prints.
--stall PATH sends half of that file and then nothing; --truncate PATH sends half
and ends the connection cleanly (TLS close_notify, then FIN), both under the full
Content-Length. --status PATH=CODE answers that file with the status CODE and its
whole body. --chunked-short PATH sends half of it as a complete chunked body under
a Content-Length of the whole (a header pair no server should send together)."""
import argparse
import base64
import http.server
import os
import socket
import socketserver
import ssl
import sys
import time
import urllib.parse

p = argparse.ArgumentParser()
p.add_argument('--root', required=True)
p.add_argument('--user', required=True)
p.add_argument('--password', required=True)
p.add_argument('--cert')
p.add_argument('--key')
p.add_argument('--stall')
p.add_argument('--truncate')
p.add_argument('--status', action='append', default=[])
p.add_argument('--chunked-short')
args = p.parse_args()
statuses = dict((k, int(v)) for k, v in (s.rsplit('=', 1) for s in args.status))
# Qt 5 sends the pair in Latin-1 whatever the challenge says, a character
# outside it as '?': a server whose password file was written so.
expected = set()
for encoding in ('utf-8', 'latin-1'):
    pair = f'{args.user}:{args.password}'.encode(encoding, errors='replace')
    expected.add('Basic ' + base64.b64encode(pair).decode())


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *a):
        pass

    def reply(self, code, body, extra=()):
        self.send_response(code)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.headers.get('Authorization') not in expected:
            self.reply(401, b'denied', [('WWW-Authenticate', 'Basic realm="korva"')])
            return
        path = urllib.parse.urlsplit(self.path).path
        full = os.path.join(args.root, urllib.parse.unquote(path).lstrip('/'))
        if path.endswith('/'):
            full = os.path.join(full, 'index.html')
        if not os.path.isfile(full):
            self.reply(404, b'not found')
            return
        with open(full, 'rb') as f:
            data = f.read()
        if path == args.chunked_short:
            half = data[:len(data) // 2]
            self.send_response(200)
            self.send_header('Content-Length', str(len(data)))
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            self.wfile.write(b'%x\r\n%s\r\n0\r\n\r\n' % (len(half), half))
            return
        if path in (args.stall, args.truncate):
            self.send_response(200)
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            if path == args.stall:
                for _ in range(300):  # at most 30 s, then give up
                    time.sleep(0.1)
            else:
                # The peer learns of the end from the TLS layer itself, not
                # from a connection that breaks.
                try:
                    if isinstance(self.connection, ssl.SSLSocket):
                        # Sends close_notify; the peer may close without its own.
                        self.connection = self.connection.unwrap()
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.close_connection = True
            return
        self.reply(statuses.get(path, 200), data, [('Content-Type', 'application/octet-stream')])


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


srv = Server(('127.0.0.1', 0), Handler)
if args.cert:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
