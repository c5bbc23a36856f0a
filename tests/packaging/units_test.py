#!/usr/bin/env python3
"""The server units as the build configured them: systemd-analyze accepts them
(no unknown or misspelt setting) and rates their sandbox at an exposure of
3.0 or lower; and the server, run with a unit's Environment= lines, writes
nothing to its standard error (the journal) but the line once listening while
a client connects and logs in.

    units_test.py SERVER UNIT...

SERVER stands in for the unit's program, which is not installed here.
"""
import ctypes
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile

LIMIT = 3.0


def die_with_parent():
    # PR_SET_PDEATHSIG: the server goes when the test goes.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def journal_lines(server, text, data_dir):
    """What the server writes to standard error with the unit's Environment=
    while a client connects, logs in with a wrong and a right password,
    queries and goes; then SIGTERM."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("QT_LOGGING")}
    for value in re.findall(r"^Environment=(.*)$", text, re.M):
        for pair in value.split():
            key, val = pair.split("=", 1)
            env[key] = val
    port = free_port()
    proc = subprocess.Popen([server, "--bind", "127.0.0.1", "--port", str(port), "--data-dir", data_dir],
                            env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True,
                            preexec_fn=die_with_parent)
    lines = []
    while not lines or (lines[-1] and "listening" not in lines[-1]):
        lines.append(proc.stderr.readline())
    if "listening" in lines[-1]:
        with socket.create_connection(("127.0.0.1", port), timeout=60) as sock:
            for i, (method, params) in enumerate((("AdminLogin", ["wrong"]), ("AdminLogin", ["plumb"]),
                                                  ("QueryClientDB", ["select 1"])), 1):
                sock.sendall(json.dumps({"method": method, "params": params, "id": i}).encode())
                data = b""
                while not data.endswith(b"}"):
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    data += chunk
    proc.send_signal(signal.SIGTERM)
    lines += proc.stderr.read().splitlines(True)
    proc.wait(timeout=60)
    return [l.rstrip("\n") for l in lines if l]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    server, units = os.path.abspath(sys.argv[1]), sys.argv[2:]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for unit in units:
            name = os.path.basename(unit)
            text = open(unit).read()
            copy = os.path.join(tmp, name)
            with open(copy, "w") as f:
                f.write(re.sub(r"^(ExecStart=)\S+", r"\g<1>" + server, text, flags=re.M))
            verify = subprocess.run(["systemd-analyze", "verify", copy], capture_output=True, text=True)
            said = (verify.stdout + verify.stderr).strip()
            if verify.returncode != 0 or said:
                failures += 1
                print("%s: systemd-analyze verify (exit %d):\n%s" % (name, verify.returncode, said))
            security = subprocess.run(
                ["systemd-analyze", "security", "--offline=true", "--no-pager", copy],
                capture_output=True, text=True)
            m = re.search(r"Overall exposure level for \S+: (\d+\.\d)", security.stdout)
            if not m:
                failures += 1
                print("%s: no exposure level (exit %d):\n%s%s"
                      % (name, security.returncode, security.stdout, security.stderr))
                continue
            with tempfile.TemporaryDirectory() as data:
                said = journal_lines(server, text, data)
            print("%s: standard error %s" % (name, said))
            if len(said) != 1 or not said[0].startswith("Korva3Server: listening on 127.0.0.1 port "):
                failures += 1
                print("%s: the journal gets more than the line once listening" % name)
            level = float(m.group(1))
            print("%s: exposure %.1f" % (name, level))
            if level > LIMIT:
                failures += 1
                print("%s: above %.1f; what counts:\n%s" % (name, LIMIT, "\n".join(
                    l for l in security.stdout.splitlines() if l.startswith("✗"))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
