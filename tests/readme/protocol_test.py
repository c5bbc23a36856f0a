#!/usr/bin/env python3
"""Keeps README.md's "Protocol" section true: replays its wire exchanges, and
runs its example session, against the real Korva3Server on 127.0.0.1.

    protocol_test.py exchanges SERVER README
    protocol_test.py example SERVER README

exchanges: each code block of the section whose lines start with "→ " (bytes
sent) and "← " (an answer, byte for byte, or "(connection closed)") is one
connection to a server of its own, on a fresh data folder and a free port.
example: the section's ```python block runs as it stands (it connects to port
5010, so the test holds that port) and must print the ```text block after it.
"""
import ctypes
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

CLOSED = "(connection closed)"
# Upper bounds for a hung server, not waits: every wait ends on its state.
DEADLINE = 120


def die_with_parent():
    # PR_SET_PDEATHSIG: the server goes when this test goes, however it ends.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def protocol_section(readme):
    text = open(readme, encoding="utf-8").read()
    m = re.search(r"^## Protocol\n(.*?)(?=^## )", text, re.M | re.S)
    if not m:
        sys.exit("README.md has no \"## Protocol\" section")
    return m.group(1)


def code_blocks(section):
    """(info string, lines) of every fenced block, in order."""
    return [(m.group(1), m.group(2).split("\n")[:-1])
            for m in re.finditer(r"^```(\w*)\n(.*?)^```$", section, re.M | re.S)]


class Server:
    def __init__(self, binary, port):
        self.dir = tempfile.TemporaryDirectory()
        self.port = port
        self.err = open(os.path.join(self.dir.name, "stderr.txt"), "w+")
        self.proc = subprocess.Popen(
            [binary, "--bind", "127.0.0.1", "--port", str(port), "--data-dir", self.dir.name],
            stdout=subprocess.DEVNULL, stderr=self.err, preexec_fn=die_with_parent)
        end = time.monotonic() + DEADLINE
        while True:
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    self.fail("ended with %d before listening" % self.proc.returncode)
                if time.monotonic() > end:
                    self.fail("not listening")
                time.sleep(0.02)

    def fail(self, what):
        self.err.seek(0)
        sys.exit("Korva3Server on port %d %s\n%s" % (self.port, what, self.err.read()))

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(DEADLINE)
        if code != 0:
            self.fail("stopped with exit code %d" % code)
        self.dir.cleanup()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_object(sock, pending):
    """The next top-level object from the stream (the server's own brace
    counting), or None once the server has closed the connection."""
    depth, in_string, escape, start = 0, False, False, None
    i = 0
    while True:
        while i < len(pending):
            c = pending[i]
            if start is None:
                if c == ord("{"):
                    start, depth = i, 1
            elif escape:
                escape = False
            elif c == ord("\\"):
                escape = True
            elif c == ord('"'):
                in_string = not in_string
            elif not in_string and c == ord("{"):
                depth += 1
            elif not in_string and c == ord("}"):
                depth -= 1
                if depth == 0:
                    obj = bytes(pending[start:i + 1])
                    del pending[:i + 1]
                    return obj.decode("utf-8")
            i += 1
        chunk = sock.recv(65536)
        if not chunk:
            return None
        pending += chunk


def exchanges(binary, section):
    blocks = [lines for _, lines in code_blocks(section)
              if lines and all(l.startswith(("→ ", "← ")) for l in lines)]
    if len(blocks) < 3:
        sys.exit("expected the exchanges of the Protocol section, found %d blocks" % len(blocks))
    failures = 0
    for number, lines in enumerate(blocks, 1):
        server = Server(binary, free_port())
        sock = socket.create_connection(("127.0.0.1", server.port))
        sock.settimeout(DEADLINE)
        pending = bytearray()
        for line in lines:
            kind, text = line[0], line[2:]
            if kind == "→":
                sock.sendall(text.encode("utf-8"))
                continue
            got = read_object(sock, pending)
            shown = CLOSED if got is None else got
            if shown != text:
                failures += 1
                print("block %d: expected\n  %s\ngot\n  %s" % (number, text, shown))
                break
        else:
            print("block %d: %d lines as written" % (number, len(lines)))
        sock.close()
        server.stop()
    return failures


def example(binary, section):
    blocks = code_blocks(section)
    kinds = [k for k, _ in blocks]
    if "python" not in kinds or kinds.index("python") + 1 >= len(kinds) \
            or kinds[kinds.index("python") + 1] != "text":
        sys.exit("expected a ```python block followed by a ```text block in the Protocol section")
    at = kinds.index("python")
    code = "\n".join(blocks[at][1]) + "\n"
    expected = "\n".join(blocks[at + 1][1]) + "\n"
    server = Server(binary, 5010)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=DEADLINE, preexec_fn=die_with_parent)
    server.stop()
    if run.returncode != 0 or run.stdout != expected:
        print("the example exited with %d and printed\n%s\nexpected\n%s\nstderr:\n%s"
              % (run.returncode, run.stdout, expected, run.stderr))
        return 1
    print(run.stdout, end="")
    return 0


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("exchanges", "example"):
        sys.exit(__doc__)
    section = protocol_section(sys.argv[3])
    run = exchanges if sys.argv[1] == "exchanges" else example
    return 1 if run(sys.argv[2], section) else 0


if __name__ == "__main__":
    sys.exit(main())
