#!/usr/bin/env python3
"""A stand-in for systemctl, for tests: it reads the units the service framework
writes into $KORVA_SERVICE_UNIT_DIR and starts, stops and reports their programs
the way systemd would (INVOCATION_ID and RUNTIME_DIRECTORY set, the runtime folder
made under $KORVA_SERVICE_RUNTIME_DIR and removed on stop, SIGTERM on stop and
SIGKILL after $FAKE_SYSTEMCTL_STOP_TIMEOUT seconds). It never touches the real
service manager. Its calls go to <unit dir>/.fake-systemd/calls.log."""
import os
import pwd
import signal
import sys
import time
import uuid

UNIT_DIR = os.environ.get("KORVA_SERVICE_UNIT_DIR")
RUNTIME_BASE = os.environ.get("KORVA_SERVICE_RUNTIME_DIR")
if not UNIT_DIR or not RUNTIME_BASE:
    sys.stderr.write("fake-systemctl: KORVA_SERVICE_UNIT_DIR and KORVA_SERVICE_RUNTIME_DIR must be set\n")
    sys.exit(1)
STATE = os.path.join(UNIT_DIR, ".fake-systemd")
WANTS = os.path.join(UNIT_DIR, "multi-user.target.wants")
os.makedirs(STATE, exist_ok=True)


def unquote_exec(value):
    """First word of ExecStart=, unquoted and unescaped as systemd does."""
    word = ""
    if not value.startswith('"'):
        return value.split()[0].replace("%%", "%").replace("$$", "$")
    i = 1
    while i < len(value) and value[i] != '"':
        c = value[i]
        if c == "\\":
            e = value[i + 1]
            if e == "x":
                word += chr(int(value[i + 2:i + 4], 16))
                i += 4
                continue
            word += {"n": "\n", "t": "\t"}.get(e, e)
            i += 2
            continue
        if c in "%$":
            if value[i + 1] != c:
                raise ValueError("unescaped " + c)
            i += 1
        word += c
        i += 1
    return word


def read_unit(unit):
    path = os.path.join(UNIT_DIR, unit)
    if not os.path.isfile(path):
        return None
    config = {}
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            line = line.rstrip("\n")
            if "=" in line and not line.startswith("["):
                key, value = line.split("=", 1)
                config[key] = value
    return config


def pid_file(unit):
    return os.path.join(STATE, unit + ".pid")


def running_pid(unit):
    try:
        with open(pid_file(unit)) as f:
            pid = int(f.read())
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        if state in ("Z", "X"):
            return None
        return pid
    except (OSError, ValueError):
        return None


def start(unit):
    config = read_unit(unit)
    if config is None:
        sys.stderr.write("Failed to start %s: Unit %s not found.\n" % (unit, unit))
        return 5
    if running_pid(unit):
        return 0
    program = unquote_exec(config["ExecStart"]).encode("utf-8", "surrogateescape")
    user = config.get("User")
    runtime = None
    env = dict(os.environ)
    env["INVOCATION_ID"] = uuid.uuid4().hex
    if "RuntimeDirectory" in config:
        runtime = os.path.join(RUNTIME_BASE, config["RuntimeDirectory"])
        os.makedirs(runtime, mode=0o755, exist_ok=True)
        os.chmod(runtime, 0o755)
        if user:
            entry = pwd.getpwnam(user)
            os.chown(runtime, entry.pw_uid, entry.pw_gid)
        env["RUNTIME_DIRECTORY"] = runtime
    pid = os.fork()
    if pid == 0:
        try:
            os.setsid()
            null = os.open("/dev/null", os.O_RDONLY)
            out = os.open(os.path.join(STATE, unit + ".out"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
            os.dup2(null, 0)
            os.dup2(out, 1)
            os.dup2(out, 2)
            if user:
                entry = pwd.getpwnam(user)
                os.setgroups([])
                os.setgid(entry.pw_gid)
                os.setuid(entry.pw_uid)
            os.chdir("/")
            os.execve(program, [program], env)
        finally:
            os._exit(203)
    with open(pid_file(unit), "w") as f:
        f.write(str(pid))
    return 0


def stop(unit):
    config = read_unit(unit)
    if config is None:
        sys.stderr.write("Failed to stop %s: Unit %s not loaded.\n" % (unit, unit))
        return 5
    pid = running_pid(unit)
    if pid:
        os.kill(pid, signal.SIGTERM)
        deadline = time.time() + float(os.environ.get("FAKE_SYSTEMCTL_STOP_TIMEOUT", "5"))
        while running_pid(unit) and time.time() < deadline:
            time.sleep(0.02)
        if running_pid(unit):
            os.kill(pid, signal.SIGKILL)
            while running_pid(unit):
                time.sleep(0.02)
    if os.path.exists(pid_file(unit)):
        os.remove(pid_file(unit))
    if "RuntimeDirectory" in config:
        runtime = os.path.join(RUNTIME_BASE, config["RuntimeDirectory"])
        if os.path.isdir(runtime):
            for name in os.listdir(runtime):
                os.remove(os.path.join(runtime, name))
            os.rmdir(runtime)
    return 0


def main(argv):
    with open(os.path.join(STATE, "calls.log"), "a") as log:
        log.write(" ".join(argv) + "\n")
    args = [a for a in argv if a != "--quiet"]
    if not args:
        return 1
    command, units = args[0], args[1:]
    if command == "daemon-reload":
        return 0
    if len(units) != 1:
        sys.stderr.write("fake-systemctl: one unit expected\n")
        return 1
    unit = units[0]
    link = os.path.join(WANTS, unit)
    if command == "start":
        return start(unit)
    if command == "stop":
        return stop(unit)
    if command == "is-active":
        active = running_pid(unit) is not None
        print("active" if active else "inactive")
        return 0 if active else 3
    if command == "enable":
        if read_unit(unit) is None:
            sys.stderr.write("Failed to enable unit: Unit file %s does not exist.\n" % unit)
            return 1
        os.makedirs(WANTS, exist_ok=True)
        if not os.path.islink(link):
            os.symlink(os.path.join(UNIT_DIR, unit), link)
        return 0
    if command == "disable":
        if read_unit(unit) is None:
            sys.stderr.write("Failed to disable unit: Unit file %s does not exist.\n" % unit)
            return 1
        if os.path.islink(link):
            os.remove(link)
        return 0
    if command == "is-enabled":
        if os.path.islink(link):
            if "--quiet" not in argv:
                print("enabled")
            return 0
        return 1
    sys.stderr.write("fake-systemctl: unknown command %s\n" % command)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
