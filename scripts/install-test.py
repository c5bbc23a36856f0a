#!/usr/bin/env python3
"""Installs the two Debian packages into a clean Debian 12 root, as someone
new gets them, and takes them out again:

  1. debootstrap (minbase) makes the root from the Debian archive that this
     machine's apt uses (MIRROR overrides it); downloads are kept in
     WORKDIR/cache for the next run;
  2. apt installs an older version of korva3server and korva3terclient (the
     packages of BUILDDIR with the programs' version, as every build had
     before its version named its commit) with their dependencies from the
     archive; a desktop user's database, log, journal and settings are left
     0644 in the client's folder beside a symbolic link to /etc/shadow that a
     member of korva3ter planted there; apt upgrades to the packages of
     BUILDDIR, which makes the user's files 0600, their owner kept, and
     leaves /etc/shadow as it was;
  3. the field server starts as its unit would start it (its user and group,
     UMask, environment files, Environment= lines, ExecStart with its data
     folder), in a network namespace of its own where only 127.0.0.1 is up:
     a ServiceLogin with the built-in service password is answered false,
     one with the password made at installation true, and the server writes
     nothing to its standard error but the line once listening;
  4. korva3server is enabled (systemctl enable, as an administrator would);
     apt remove keeps the data, the settings and the client's folders;
     apt purge removes them and the unit's links, and says no warning;
     nothing named korva is left, only the account korva and the group
     korva3ter, which Debian leaves.

    install-test.py [BUILDDIR [WORKDIR]]     (build/deb, build/install-test; root)

The passwords are never printed. Exit code 0 when every check held.
"""
import ctypes
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SUITE = "bookworm"
UNIT = "korva3srvter"
BUILT_IN_SERVICE_PASSWORD = "TQ4WXM"
failures = []


def check(ok, what):
    print(("ok:   " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def run(args, **kw):
    print("+ " + " ".join(args), flush=True)
    return subprocess.run(args, text=True, preexec_fn=die_with_parent, **kw)


def mirror():
    """The Debian archive that this machine's apt uses for bookworm."""
    if os.environ.get("MIRROR"):
        return os.environ["MIRROR"]
    texts = []
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*")):
        if path.endswith((".list", ".sources")) and os.path.isfile(path):
            texts.append(open(path).read())
    for text in texts:
        for stanza in re.split(r"\n\s*\n", text):
            uris = re.search(r"^URIs:\s*(\S+)", stanza, re.M)
            suites = re.search(r"^Suites:(.*)$", stanza, re.M)
            if uris and suites and SUITE in suites.group(1).split() and "security" not in uris.group(1):
                return uris.group(1)
        m = re.search(r"^deb\s+(?:\[[^]]*\]\s+)?(\S+)\s+%s\s" % SUITE, text, re.M)
        if m:
            return m.group(1)
    sys.exit("no apt source for %s found: give MIRROR=<address of the Debian archive>" % SUITE)


class Root:
    """The chroot and what is mounted in it; everything goes at the end."""

    def __init__(self, workdir):
        os.makedirs(workdir, exist_ok=True)
        self.path = tempfile.mkdtemp(prefix="root.", dir=workdir)
        os.chmod(self.path, 0o755)  # apt's own user reads its lists there
        self.mounts = []

    def mount(self, *args, target):
        os.makedirs(self.path + target, exist_ok=True)
        subprocess.run(["mount"] + list(args) + [self.path + target], check=True)
        self.mounts.append(self.path + target)

    def chroot(self, *args, **kw):
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive", "LC_ALL": "C.UTF-8"}
        return run(["chroot", self.path] + list(args), env=env, **kw)

    def close(self):
        for m in reversed(self.mounts):
            subprocess.run(["umount", "--lazy", m])
        self.mounts = []
        # Nothing is mounted any more; --one-file-system all the same.
        subprocess.run(["rm", "-rf", "--one-file-system", self.path])


def unit_settings(text):
    """[(key, value)] of the [Service] section, in order."""
    out, section = [], None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[Service]" and "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            out.append((key, value))
    return out


def env_file(path):
    """KEY=value lines as systemd reads them (no quotes in ours)."""
    out = {}
    for line in open(path):
        line = line.strip()
        if line and not line.startswith(("#", ";")) and "=" in line:
            key, value = line.split("=", 1)
            out[key.strip()] = value.strip()
    return out


def rpc(sock, method, params, ident):
    sock.sendall(json.dumps({"method": method, "params": params, "id": ident}).encode())
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("the server closed the connection")
        data += chunk
        try:
            return json.loads(data)
        except ValueError:
            pass


def serve_and_call(root):
    """In a network namespace of its own: the field server as its unit starts
    it, two ServiceLogin calls on 127.0.0.1, and its standard error."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    text = open(os.path.join(root, "usr/lib/systemd/system/%s.service" % UNIT)).read()
    settings = unit_settings(text)
    get = lambda key: [v for k, v in settings if k == key]
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"}
    for value in get("Environment"):
        key, val = value.split("=", 1)
        env[key] = val
    for value in get("EnvironmentFile"):
        optional = value.startswith("-")
        path = root + value.lstrip("-")
        if os.path.exists(path):
            env.update(env_file(path))
        elif not optional:
            check(False, "%s: EnvironmentFile %s is missing" % (UNIT, value))
    user, group = get("User")[0], get("Group")[0]
    passwd = {l.split(":")[0]: l.split(":") for l in open(os.path.join(root, "etc/passwd"))}
    groups = {l.split(":")[0]: l.split(":") for l in open(os.path.join(root, "etc/group"))}
    uid, gid = int(passwd[user][2]), int(groups[group][2])
    umask = int(get("UMask")[0], 8) if get("UMask") else 0o022
    argv = get("ExecStart")[0].split()
    made = env.get("KORVA_SERVICE_PASSWORD", "")
    check(bool(made) and made != BUILT_IN_SERVICE_PASSWORD,
          "%s: the unit's environment has a service password of its own" % UNIT)

    def as_unit():
        die_with_parent()
        os.chroot(root)
        os.chdir("/")
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
        os.umask(umask)

    print("+ %s as %s:%s: %s" % (UNIT, user, group, " ".join(argv)), flush=True)
    server = subprocess.Popen(argv, env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              preexec_fn=as_unit, text=True)
    first = server.stderr.readline().rstrip("\n")
    check(first == "Korva3Server: listening on 0.0.0.0 port 5010",
          "%s listens: %r (exit code %s)" % (UNIT, first, server.poll()))
    try:
        with socket.create_connection(("127.0.0.1", 5010), timeout=60) as sock:
            answer = rpc(sock, "ServiceLogin", [BUILT_IN_SERVICE_PASSWORD], 1)
            print("  ServiceLogin(built-in password) -> %s" % json.dumps(answer))
            check(answer == {"result": False, "error": None, "id": 1},
                  "the built-in service password is refused")
            answer = rpc(sock, "ServiceLogin", [made], 2)
            print("  ServiceLogin(the password made at installation) -> %s" % json.dumps(answer))
            check(answer == {"result": True, "error": None, "id": 2},
                  "the service password made at installation is taken")
        with socket.create_connection(("127.0.0.1", 5010), timeout=60) as sock:
            answer = rpc(sock, "AdminLogin", ["plumb"], 1)
            check(answer.get("result") is True, "the administrator logs in: %s" % json.dumps(answer))
            answer = rpc(sock, "QueryClientDB", ["select 1 as one"], 2)
            check(answer.get("result", {}).get("data") == ["1"], "a query runs: %s" % json.dumps(answer))
    except OSError as e:
        check(False, "the server call: %s" % e)
    server.send_signal(signal.SIGTERM)
    rest = server.stderr.read()
    code = server.wait(timeout=60)
    check(code == 0, "%s stops on SIGTERM with exit code 0 (%s)" % (UNIT, code))
    check(rest == "", "nothing but the line once listening on standard error (the journal): %r" % rest[:2000])
    return 1 if failures else 0


def listing(root):
    out = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            out.add(os.path.join(dirpath, name)[len(root):])
    return out


def mode_owner(root, path, want_mode, want_user, want_group):
    try:
        st = os.lstat(root + path)
    except OSError:
        return check(False, "%s exists" % path)
    names = {}
    for f, col in (("etc/passwd", 0), ("etc/group", 0)):
        names[f] = {int(l.split(":")[2]): l.split(":")[0] for l in open(os.path.join(root, f))}
    got = (oct(st.st_mode & 0o7777), names["etc/passwd"].get(st.st_uid), names["etc/group"].get(st.st_gid))
    return check(got == (oct(want_mode), want_user, want_group),
                 "%s is %s %s:%s (%s)" % (path, oct(want_mode), want_user, want_group, got))


def package_version(deb):
    return subprocess.run(["dpkg-deb", "-f", deb, "Version"], capture_output=True, text=True,
                          check=True).stdout.strip()


def older_packages(debs, outdir):
    """The packages DEBS with a lower version (the programs' own, or just
    below theirs), their dependency on each other too."""
    new = package_version(debs[0])
    old = new.split("+")[0]
    if old == new:
        old = new + "~before"
    os.makedirs(outdir, exist_ok=True)
    out = []
    for deb in debs:
        with tempfile.TemporaryDirectory() as tree:
            subprocess.run(["dpkg-deb", "-R", deb, tree], check=True)
            control = os.path.join(tree, "DEBIAN/control")
            text = open(control).read().replace("Version: %s\n" % new, "Version: %s\n" % old)
            text = text.replace("korva3server (= %s)" % new, "korva3server (= %s)" % old)
            open(control, "w").write(text)
            path = os.path.join(outdir, os.path.basename(deb).replace("_%s_" % new, "_%s_" % old))
            subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, path], check=True,
                           stdout=subprocess.DEVNULL)
            out.append(path)
    return old, new, out


# A desktop user's files from before, and what a member of the group planted.
CLIENT_DIR = "/var/lib/korva3/Korva3TerClient"
CLIENT_USER = 1234
CLIENT_FILES = ["korva3TermClient.db", "korva3TermClient.db-journal", "korva3TermClientLog.db",
                "Korva3TerClient.ini"]
PLANTED = "korva3TermClientLog.db-journal"


def leave_client_files(root):
    for name in CLIENT_FILES:
        path = root + CLIENT_DIR + "/" + name
        with open(path, "w") as f:
            f.write("[SERVER]\nADMINPASS=plumb\n" if name.endswith(".ini") else "")
        os.chown(path, CLIENT_USER, CLIENT_USER)
        os.chmod(path, 0o644)
    os.symlink("/etc/shadow", root + CLIENT_DIR + "/" + PLANTED)
    os.lchown(root + CLIENT_DIR + "/" + PLANTED, CLIENT_USER, CLIENT_USER)


def mode_uid(path):
    st = os.stat(path)
    return oct(st.st_mode & 0o7777), st.st_uid, st.st_gid


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--serve-and-call":
        return serve_and_call(sys.argv[2])
    if os.geteuid() != 0:
        sys.exit("install-test.py needs root (debootstrap, chroot, mount): sudo make install-test")
    builddir = sys.argv[1] if len(sys.argv) > 1 else "build/deb"
    workdir = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build/install-test")
    debs = sorted(glob.glob(os.path.join(builddir, "korva3server_*.deb")) +
                  glob.glob(os.path.join(builddir, "korva3terclient_*.deb")))
    if len(debs) != 2:
        sys.exit("expected korva3server and korva3terclient in %s, found %s (make deb)" % (builddir, debs))
    archive = mirror()
    cache = os.path.join(workdir, "cache")
    os.makedirs(os.path.join(cache, "apt", "partial"), exist_ok=True)
    root = Root(workdir)
    started = time.time()
    try:
        if run(["debootstrap", "--variant=minbase", "--cache-dir=" + cache, SUITE, root.path, archive]).returncode:
            sys.exit("debootstrap failed")
        root.mount("-t", "proc", "proc", target="/proc")
        root.mount("--bind", os.path.join(cache, "apt"), target="/var/cache/apt/archives")
        before = listing(root.path)
        old_version, new_version, old_debs = older_packages(debs, os.path.join(workdir, "older"))
        for deb in debs + old_debs:
            shutil.copy(deb, os.path.join(root.path, "tmp"))
        names = ["/tmp/" + os.path.basename(d) for d in debs]
        old_names = ["/tmp/" + os.path.basename(d) for d in old_debs]
        if root.chroot("apt-get", "update", "-q").returncode:
            sys.exit("apt-get update failed in the new root")
        p = root.path

        # --- the older version, and a desktop user's files that it left readable
        r = root.chroot("apt-get", "install", "-y", "-q", "--no-install-recommends", *old_names,
                        capture_output=True)
        print(r.stdout[-6000:], r.stderr)
        if not check(r.returncode == 0, "apt-get install of both packages at version %s" % old_version):
            return 1
        leave_client_files(p)
        shadow = mode_uid(p + "/etc/shadow")

        # --- the upgrade to this build's packages
        check(subprocess.run(["dpkg", "--compare-versions", old_version, "lt", new_version]).returncode == 0,
              "%s sorts above %s" % (new_version, old_version))
        r = root.chroot("apt-get", "install", "-y", "-q", "--no-install-recommends", *names,
                        capture_output=True)
        print(r.stdout[-6000:], r.stderr)
        if not check(r.returncode == 0, "apt-get install of both packages (an upgrade)"):
            return 1
        for deb in names + old_names:
            os.unlink(root.path + deb)
        r = root.chroot("dpkg-query", "-W", "-f", "${Version}\n", "korva3server", "korva3terclient",
                        capture_output=True)
        check(r.stdout.split() == [new_version, new_version], "both packages upgraded to %s: %r"
              % (new_version, r.stdout))
        for name in CLIENT_FILES:
            got = mode_uid(p + CLIENT_DIR + "/" + name)
            check(got == ("0o600", CLIENT_USER, CLIENT_USER), "the upgrade made %s 0600, its owner kept: %s"
                  % (name, got))
        check(os.path.islink(p + CLIENT_DIR + "/" + PLANTED) and mode_uid(p + "/etc/shadow") == shadow,
              "the upgrade went through no planted link: /etc/shadow stays %s (%s)"
              % (shadow, mode_uid(p + "/etc/shadow")))
        r = root.chroot("dpkg", "--verify", "korva3server", "korva3terclient", capture_output=True)
        check(r.returncode == 0 and r.stdout == "", "dpkg --verify: %r" % r.stdout)
        mode_owner(p, "/usr/bin/Korva3TerClient", 0o755, "root", "root")
        mode_owner(p, "/usr/bin/Korva3Server", 0o755, "root", "root")
        mode_owner(p, "/var/lib/korva3/Korva3TerClient", 0o3775, "root", "korva3ter")
        mode_owner(p, "/var/lib/korva3/Korva3TerBase", 0o3775, "root", "korva3ter")
        mode_owner(p, "/var/lib/korva3srvter", 0o750, "korva", "korva")
        for unit in ("korva3server", "korva3srvter"):
            mode_owner(p, "/etc/korva3server/%s.password" % unit, 0o600, "root", "root")
            mode_owner(p, "/etc/default/%s" % unit, 0o600, "root", "root")
        mode_owner(p, "/etc/korva3server", 0o700, "root", "root")

        # --- the field server as its unit starts it, on loopback only
        r = run(["unshare", "-n", sys.executable, os.path.abspath(__file__), "--serve-and-call", p])
        if r.returncode:
            failures.append("the server as the unit starts it")
        made = sorted(os.listdir(p + "/var/lib/korva3srvter"))
        check("config.db" in made and "log.db" in made, "the data folder holds %s" % made)

        # --- enabled by the administrator; a user's file in the client's folder
        r = root.chroot("systemctl", "enable", "korva3server.service", capture_output=True)
        print(r.stdout, r.stderr)
        link = "/etc/systemd/system/multi-user.target.wants/korva3server.service"
        check(os.path.islink(p + link), "systemctl enable made %s" % link)
        with open(p + "/var/lib/korva3/Korva3TerClient/Korva3TerClient.ini", "w") as f:
            f.write("[SERVER]\nNAME=127.0.0.1\n")

        # --- remove keeps
        r = root.chroot("apt-get", "remove", "-y", "-q", "korva3terclient", "korva3server", capture_output=True)
        print(r.stdout[-4000:], r.stderr)
        check(r.returncode == 0, "apt-get remove")
        said = [l for l in (r.stdout + r.stderr).splitlines() if re.search(r"warning|not empty|error", l, re.I)]
        check(not said, "remove says no warning: %s" % said)
        for kept in ("/var/lib/korva3srvter/config.db", "/var/lib/korva3server",
                     "/var/lib/korva3/Korva3TerClient/Korva3TerClient.ini", "/var/lib/korva3/Korva3TerBase",
                     "/etc/korva3server/korva3srvter.password", "/etc/default/korva3srvter"):
            check(os.path.exists(p + kept), "remove keeps %s" % kept)

        # --- purge removes
        r = root.chroot("apt-get", "purge", "-y", "-q", "korva3terclient", "korva3server", capture_output=True)
        print(r.stdout[-4000:], r.stderr)
        check(r.returncode == 0, "apt-get purge")
        said = [l for l in (r.stdout + r.stderr).splitlines() if re.search(r"warning|not empty|error", l, re.I)]
        check(not said, "purge says no warning: %s" % said)
        r = root.chroot("dpkg-query", "-W", "-f", "${Package} ${db:Status-Abbrev}\n", "korva3*",
                        capture_output=True)
        check(r.stdout.strip() == "", "dpkg knows neither package any more: %r" % r.stdout)
        after = listing(p)
        left = sorted(x for x in after - before if "korva" in x.lower()
                      and not x.startswith(("/var/cache/apt/", "/var/log/")))
        check(not left, "nothing named korva is left: %s" % left)
        check(not os.path.lexists(p + link), "purge removed %s" % link)
        passwd = open(p + "/etc/passwd").read()
        print("left by design: the account korva%s, the group korva3ter%s" % (
            " (there)" if re.search(r"^korva:", passwd, re.M) else " (gone)",
            " (there)" if re.search(r"^korva3ter:", open(p + "/etc/group").read(), re.M) else " (gone)"))
    finally:
        root.close()
    print("install test: %d checks failed, %.0f s" % (len(failures), time.time() - started))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
