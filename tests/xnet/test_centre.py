#!/usr/bin/env python3
"""A stand-in for the centre server, for the centre stack's end-to-end test.

Listens on 127.0.0.1 (an ephemeral port, printed as "PORT n"), takes the
starter's connection and checks what it sends; prints "OK" and exits 0 when
every check held, else prints "FAIL why" and exits 1.

  test_centre.py full LISTEN_PORT   login, logger calls, ping, drop and
                                    reconnect, a peer without the token
  test_centre.py login VALUE        answers the login with the JSON VALUE and
                                    expects the connection closed and retried
"""
import json
import socket
import sys
import time

DECODER = json.JSONDecoder()


class Fail(Exception):
    pass


class Peer:
    def __init__(self, sock):
        self.sock = sock
        self.sock.settimeout(8)
        self.buf = ""

    def send(self, obj):
        self.sock.sendall(json.dumps(obj, separators=(",", ":")).encode())

    def next(self):
        while True:
            text = self.buf.lstrip()
            if text:
                try:
                    obj, end = DECODER.raw_decode(text)
                    self.buf = text[end:]
                    return obj
                except ValueError:
                    pass
            data = self.sock.recv(65536)
            if not data:
                raise Fail("connection closed while waiting for a message")
            self.buf += data.decode()

    def expect_closed(self):
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    return
        except socket.timeout:
            raise Fail("connection not closed")

    def call(self, method, cid):
        self.send({"xnetrpc": "1.0", "method": method, "params": None, "id": cid})
        answer = self.next()
        if answer.get("id") != str(cid):
            raise Fail("answer to %s has id %r" % (method, answer.get("id")))
        return answer


def expect_login(peer):
    msg = peer.next()
    if set(msg) != {"xnetrpc", "method", "params", "id"}:
        raise Fail("login has members %s" % sorted(msg))
    if msg["xnetrpc"] != "1.0" or msg["method"] != "adminterminal.login" or msg["params"] != {"id": 1}:
        raise Fail("not the login call: %r" % msg)
    if not isinstance(msg["id"], str) or not msg["id"].isdigit() or msg["id"].startswith("0"):
        raise Fail("login id %r" % msg["id"])
    return msg["id"]


def error(code, message, cid):
    return {"xnetrpc": "1.0", "error": {"code": code, "message": message}, "id": cid}


def full(listener, listen_port, started):
    conn, _ = listener.accept()
    peer = Peer(conn)
    login_id = expect_login(peer)
    print("LOGIN_AFTER %.3f" % (time.monotonic() - started), flush=True)
    # The logger may be called while the login is still open.
    answer = peer.call("logger.getLogs", "c1")
    if answer != {"xnetrpc": "1.0", "result": None, "id": "c1"}:
        raise Fail("getLogs during login: %r" % answer)
    peer.send({"xnetrpc": "1.0", "result": True, "id": login_id})
    for i, method in enumerate(["logger.logServerResponse", "logger.log", "logger.logMessage"]):
        cid = "m%d" % i
        answer = peer.call(method, cid)
        if answer != error(10110, "No such method", cid):
            raise Fail("%s: %r" % (method, answer))
    answer = peer.call("logger.getLogs", 42)
    if answer != {"xnetrpc": "1.0", "result": None, "id": "42"}:
        raise Fail("getLogs with an integer id: %r" % answer)
    peer.send({"xnetrpc": "1.0", "id": "<PING>"})
    if peer.next() != {"xnetrpc": "1.0", "id": "<PONG>"}:
        raise Fail("no pong")
    # Drop the link: the starter comes back within its period.
    conn.close()
    dropped = time.monotonic()
    conn2, _ = listener.accept()
    peer2 = Peer(conn2)
    login_id = expect_login(peer2)
    print("RECONNECT_AFTER %.3f" % (time.monotonic() - dropped), flush=True)
    peer2.send({"xnetrpc": "1.0", "result": True, "id": login_id})
    peer2.send({"xnetrpc": "1.0", "id": "<PING>"})
    if peer2.next() != {"xnetrpc": "1.0", "id": "<PONG>"}:
        raise Fail("no pong after reconnect")
    # A peer of the local server holds no token.
    stranger = Peer(socket.create_connection(("127.0.0.1", listen_port), timeout=8))
    answer = stranger.call("logger.getLogs", "p1")
    if answer != error(10200, "Not authorized", "p1"):
        raise Fail("stranger: %r" % answer)
    stranger.sock.close()
    conn2.close()


def login_value(listener, value):
    conn, _ = listener.accept()
    peer = Peer(conn)
    login_id = expect_login(peer)
    peer.send({"xnetrpc": "1.0", "result": value, "id": login_id})
    peer.expect_closed()
    conn.close()
    refused = time.monotonic()
    conn2, _ = listener.accept()
    expect_login(Peer(conn2))
    print("RETRY_AFTER %.3f" % (time.monotonic() - refused), flush=True)
    conn2.close()


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(10)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    started = time.monotonic()
    try:
        if sys.argv[1] == "full":
            full(listener, int(sys.argv[2]), started)
        else:
            login_value(listener, json.loads(sys.argv[2]))
    except (Fail, OSError, ValueError) as e:
        print("FAIL %s" % e, flush=True)
        return 1
    print("OK", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
