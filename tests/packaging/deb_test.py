#!/usr/bin/env python3
"""The Debian packages as `make deb` makes them: built (or brought up to date)
in BUILDDIR, their fields, their files, modes and owners, the places their
files name for one another, the units' environment, the manual pages, the
maintainer scripts run on an unpacked root (DPKG_ROOT), and lintian -I
--pedantic with no error and no warning. The packages' version is the one
packaging/PackageVersion.cmake names for SOURCEDIR's commit; the programs
keep BASEVERSION.

    deb_test.py SOURCEDIR BUILDDIR BASEVERSION      (JOBS: compile jobs, default 4)
"""
import configparser
import ctypes
import glob
import gzip
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile

SERVER_FILES = {
    "etc/default/korva3server": "-rw-------",
    "etc/default/korva3srvter": "-rw-------",
    "usr/bin/Korva3Server": "-rwxr-xr-x",
    "usr/lib/systemd/system/korva3server.service": "-rw-r--r--",
    "usr/lib/systemd/system/korva3srvter.service": "-rw-r--r--",
    "usr/lib/sysusers.d/korva3server.conf": "-rw-r--r--",
    "usr/lib/tmpfiles.d/korva3server.conf": "-rw-r--r--",
    "usr/share/man/man1/Korva3Server.1.gz": "-rw-r--r--",
    "usr/share/lintian/overrides/korva3server": "-rw-r--r--",
    "usr/share/doc/korva3server/README.md": "-rw-r--r--",
    "usr/share/doc/korva3server/changelog.gz": "-rw-r--r--",
    "usr/share/doc/korva3server/copyright": "-rw-r--r--",
}
CLIENT_FILES = {
    "usr/bin/Korva3TerClient": "-rwxr-xr-x",
    "usr/share/man/man1/Korva3TerClient.1.gz": "-rw-r--r--",
    "usr/share/applications/korva3terclient.desktop": "-rw-r--r--",
    "usr/share/icons/hicolor/48x48/apps/korva3terclient.png": "-rw-r--r--",
    "usr/share/icons/hicolor/128x128/apps/korva3terclient.png": "-rw-r--r--",
    "usr/share/icons/hicolor/256x256/apps/korva3terclient.png": "-rw-r--r--",
    "usr/share/polkit-1/rules.d/50-korva3srvter.rules": "-rw-r--r--",
    "usr/lib/tmpfiles.d/korva3terclient.conf": "-rw-r--r--",
    "usr/share/doc/korva3terclient/README.md": "-rw-r--r--",
    "usr/share/doc/korva3terclient/changelog.gz": "-rw-r--r--",
    "usr/share/doc/korva3terclient/copyright": "-rw-r--r--",
}
# Depends entries: those written by hand, and one that only dpkg-shlibdeps adds.
SERVER_DEPENDS = ["systemd", "libc6 (>=", "libsqlite3-0 (>=", "libjson-c5 (>="]
CLIENT_DEPENDS = ["korva3server (= {version})", "libqt5sql5-sqlite", "qttranslations5-l10n", "polkitd", "systemd",
                  "libc6 (>=", "libqt5widgets5 (>="]

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def die_with_parent():
    # PR_SET_PDEATHSIG: what this test starts goes when the test goes.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, preexec_fn=die_with_parent, **kw)


def files_of(deb):
    """{path: mode} of the regular files in the package; every entry, folders
    too, belongs to root and only root may write it."""
    listing = run("dpkg-deb", "-c", deb).stdout
    print(listing, end="")
    out = {}
    name = os.path.basename(deb)
    for line in listing.splitlines():
        parts = line.split(None, 5)
        path = parts[5].lstrip("./")
        check(parts[1] == "root/root", "%s: %s belongs to %s" % (name, path, parts[1]))
        check(parts[0][5] != "w" and parts[0][8] != "w", "%s: %s is %s" % (name, path, parts[0]))
        # Nothing where the group korva3ter writes: a program there could be
        # replaced by any member.
        check(not path.startswith("var/"), "%s: %s lies under /var" % (name, path))
        if parts[0].startswith("-"):
            out[path] = parts[0]
    return out


def check_package(deb, expected_files, depends, version):
    name = os.path.basename(deb)
    files = files_of(deb)
    for path in sorted(set(files) | set(expected_files)):
        check(files.get(path) == expected_files.get(path),
              "%s: %s is %s, expected %s" % (name, path, files.get(path), expected_files.get(path)))
    field = run("dpkg-deb", "-f", deb, "Package", "Version", "Depends").stdout
    print(field, end="")
    check(re.search(r"^Version: %s$" % re.escape(version), field, re.M), "%s: version" % name)
    package = re.search(r"^Package: (\S+)$", field, re.M).group(1)
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["dpkg-deb", "-x", deb, out], check=True)
        with gzip.open(os.path.join(out, "usr/share/doc/%s/changelog.gz" % package), "rt") as f:
            first = f.readline()
    check(first == "%s (%s) unstable; urgency=medium\n" % (package, version),
          "%s: the changelog's entry is %r" % (name, first))
    deps = re.search(r"^Depends: (.*)$", field, re.M)
    deps = [d.strip() for d in deps.group(1).split(",")] if deps else []
    for want in depends:
        want = want.format(version=version)
        check(any(d.startswith(want) for d in deps), "%s: Depends lacks %s" % (name, want))


def unit_settings(path):
    settings = {}
    for line in open(path):
        m = re.match(r"^(\w+)=(.*)$", line.strip())
        if m:
            settings.setdefault(m.group(1), m.group(2))
    return settings


def tmpfiles_lines(path):
    """{path: (type, mode, user, group)}"""
    out = {}
    for line in open(path):
        parts = line.split()
        if parts and not parts[0].startswith("#"):
            out[parts[1]] = (parts[0], parts[2], parts[3], parts[4])
    return out


def check_places(root):
    """What the files name for one another is there, as the other file says."""
    sysusers = open(os.path.join(root, "usr/lib/sysusers.d/korva3server.conf")).read()
    check(re.search(r"^u korva ", sysusers, re.M), "sysusers: no user korva")
    check(re.search(r"^g korva3ter ", sysusers, re.M), "sysusers: no group korva3ter")
    server_dirs = tmpfiles_lines(os.path.join(root, "usr/lib/tmpfiles.d/korva3server.conf"))
    for unit in ("korva3server", "korva3srvter"):
        path = os.path.join(root, "usr/lib/systemd/system/%s.service" % unit)
        s = unit_settings(path)
        program = s["ExecStart"].split()[0]
        check(os.access(root + program, os.X_OK), "%s: ExecStart %s is not in the package" % (unit, program))
        # The password made at installation first, the administrator's file
        # after it (the later one wins); no debug traces in the journal.
        files = re.findall(r"^EnvironmentFile=-(\S+)$", open(path).read(), re.M)
        check(files == ["/etc/korva3server/%s.password" % unit, "/etc/default/" + unit],
              "%s: EnvironmentFile %s" % (unit, files))
        environment = re.findall(r"^Environment=(\S+)$", open(path).read(), re.M)
        check(environment == ["QT_LOGGING_RULES=default.debug=false"], "%s: Environment %s" % (unit, environment))
        state = "/var/lib/" + s["StateDirectory"]
        check("--data-dir " + state in s["ExecStart"], "%s: data folder is not %s" % (unit, state))
        check(server_dirs.get(state) == ("d", s["StateDirectoryMode"], s["User"], s["Group"]),
              "%s: tmpfiles.d makes %s as %s" % (unit, state, server_dirs.get(state)))
    desktop = configparser.ConfigParser(interpolation=None)
    desktop.optionxform = str
    desktop.read(os.path.join(root, "usr/share/applications/korva3terclient.desktop"))
    entry = desktop["Desktop Entry"]
    check(entry["Exec"] == "/usr/bin/Korva3TerClient" and os.access(root + entry["Exec"], os.X_OK),
          "desktop: Exec %s is not the packaged program" % entry["Exec"])
    check(entry["Path"] == "/var/lib/korva3/Korva3TerClient", "desktop: Path %s" % entry["Path"])
    check(glob.glob(os.path.join(root, "usr/share/icons/hicolor/*/apps/%s.png" % entry.get("Icon"))),
          "desktop: no icon %s" % entry.get("Icon"))
    client_dirs = tmpfiles_lines(os.path.join(root, "usr/lib/tmpfiles.d/korva3terclient.conf"))
    for folder in (entry["Path"], os.path.join(os.path.dirname(entry["Path"]), "Korva3TerBase")):
        check(client_dirs.get(folder) == ("d", "3775", "root", "korva3ter"),
              "client tmpfiles.d makes %s as %s" % (folder, client_dirs.get(folder)))


def check_programs(root, base_version):
    """The packaged server's default data folder is the package's own, its
    version the programs' and not the package's, and its manual page is its
    --help."""
    server = os.path.join(root, "usr/bin/Korva3Server")
    said = run(server, "--version").stdout
    check(said == "Korva3Server %s\n" % base_version, "Korva3Server --version: %r" % said)
    usage = run(server, "--help").stdout
    check("--data-dir DIR            folder of the database files (default: /var/lib/korva3server)" in usage,
          "Korva3Server --help: %s" % usage)
    # Started without --data-dir, in a mount namespace of its own whose
    # /var/lib is empty but for the package's folder: its files go there.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    made = run("unshare", "-m", "--propagation", "private", "sh", "-c", """
        mount -t tmpfs tmpfs /var/lib && mkdir -m 0700 /var/lib/korva3server || exit 1
        "$1" --bind 127.0.0.1 --port "$2" 2>/var/lib/stderr & pid=$!
        while kill -0 $pid 2>/dev/null && ! grep -q listening /var/lib/stderr; do sleep 0.1; done
        kill $pid; wait $pid
        cat /var/lib/stderr; ls /var/lib/korva3server""", "sh", server, str(port))
    check("config.db" in made.stdout.split() and "log.db" in made.stdout.split(),
          "Korva3Server without --data-dir did not make its files in /var/lib/korva3server: %s%s"
          % (made.stdout, made.stderr))
    page = run("man", "-l", "-P", "cat", os.path.join(root, "usr/share/man/man1/Korva3Server.1.gz"),
               env=dict(os.environ, MANWIDTH="200")).stdout
    options = re.findall(r"^  (--[a-z-]+)", usage, re.M)
    check(len(options) >= 10 and all(o in page for o in options), "man Korva3Server lacks options of %s" % options)
    check("/var/lib/korva3server" in page and "QT_LOGGING_RULES" in page, "man Korva3Server: %s" % page)
    page = run("man", "-l", "-P", "cat", os.path.join(root, "usr/share/man/man1/Korva3TerClient.1.gz")).stdout
    check("/var/lib/korva3/Korva3TerClient" in page and "korva3TermClientLog.db" in page,
          "man Korva3TerClient: %s" % page)


def maintainer_script(root, deb, script, *args):
    """Runs SCRIPT of the package DEB on the unpacked ROOT as dpkg would for
    an installation there (DPKG_ROOT); its output, which must not hold a
    password."""
    with tempfile.TemporaryDirectory() as control:
        subprocess.run(["dpkg-deb", "-e", deb, control], check=True)
        done = run(os.path.join(control, script), *args,
                   env=dict(os.environ, DPKG_ROOT=root, DPKG_MAINTSCRIPT_NAME=script,
                            DPKG_MAINTSCRIPT_PACKAGE=os.path.basename(deb).split("_")[0]))
    check(done.returncode == 0, "%s %s %s: exit %d %s%s" % (os.path.basename(deb), script, args,
                                                           done.returncode, done.stdout, done.stderr))
    return done.stdout + done.stderr


def password_file(root, unit):
    """(mode, owner, text) of the service password made for UNIT, or None."""
    path = os.path.join(root, "etc/korva3server/%s.password" % unit)
    if not os.path.exists(path):
        return None
    st = os.stat(path)
    return oct(st.st_mode & 0o777), st.st_uid, open(path).read()


def check_maintainer_scripts(server, client):
    """Installation makes a random service password per unit, root's alone,
    keeps it and the administrator's; remove keeps the data, settings and
    the client's folders; purge removes them and the units' links."""
    with tempfile.TemporaryDirectory() as root:
        for deb in (server, client):
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        said = maintainer_script(root, server, "postinst", "configure", "")
        said += maintainer_script(root, client, "postinst", "configure", "")
        made = {}
        for unit in ("korva3server", "korva3srvter"):
            got = password_file(root, unit)
            if not check(got is not None, "postinst made no service password for %s" % unit):
                continue
            mode, owner, text = got
            check(mode == "0o600" and owner == 0, "%s.password is %s, owner %d" % (unit, mode, owner))
            m = re.search(r"^KORVA_SERVICE_PASSWORD=([A-Za-z0-9+/]{24})$", text, re.M)
            if check(m is not None, "%s.password holds no random password" % unit):
                made[unit] = m.group(1)
                check(m.group(1) not in said, "the postinst's output shows the password")
        check(len(set(made.values())) == 2, "each unit has a password of its own")
        check(oct(os.stat(os.path.join(root, "etc/korva3server")).st_mode & 0o777) == "0o700",
              "/etc/korva3server is root's alone")
        for folder in ("var/lib/korva3/Korva3TerClient", "var/lib/korva3/Korva3TerBase"):
            check(oct(os.stat(os.path.join(root, folder)).st_mode & 0o7777) == "0o3775",
                  "%s: the sticky bit" % folder)
        # An upgrade keeps what the first installation made.
        maintainer_script(root, server, "postinst", "configure", "3.0.0")
        for unit, password in made.items():
            check(password in password_file(root, unit)[2], "an upgrade replaced the password of %s" % unit)

        # An administrator's enabling, a client user's file; remove keeps.
        enable = run("systemctl", "--root=" + root, "enable", "korva3server.service")
        link = os.path.join(root, "etc/systemd/system/multi-user.target.wants/korva3server.service")
        check(os.path.islink(link), "systemctl enable: %s%s" % (enable.stdout, enable.stderr))
        ini = os.path.join(root, "var/lib/korva3/Korva3TerClient/Korva3TerClient.ini")
        open(ini, "w").write("[SERVER]\n")
        open(os.path.join(root, "var/lib/korva3srvter/config.db"), "w").write("")
        maintainer_script(root, client, "postrm", "remove")
        maintainer_script(root, server, "prerm", "remove")
        maintainer_script(root, server, "postrm", "remove")
        for kept in (ini, os.path.join(root, "var/lib/korva3srvter/config.db"),
                     os.path.join(root, "etc/korva3server/korva3srvter.password")):
            check(os.path.exists(kept), "remove took %s" % kept)
        # dpkg takes the unit files before purge.
        for unit in ("korva3server", "korva3srvter"):
            os.unlink(os.path.join(root, "usr/lib/systemd/system/%s.service" % unit))
        maintainer_script(root, client, "postrm", "purge")
        maintainer_script(root, server, "postrm", "purge")
        for gone in ("var/lib/korva3", "var/lib/korva3server", "var/lib/korva3srvter", "etc/korva3server",
                     "etc/systemd/system/multi-user.target.wants/korva3server.service",
                     "etc/systemd/system/korva3server.service", "etc/systemd/system/korva3srvter.service"):
            check(not os.path.lexists(os.path.join(root, gone)), "purge left %s" % gone)
        left = [os.path.join(d, f) for d, _, fs in os.walk(os.path.join(root, "var/lib/systemd")) for f in fs
                if "korva" in f]
        check(not left, "purge left deb-systemd-helper's state %s" % left)

    # A password the administrator set before the installation stays the
    # only one of that unit; a server that made its config.db before (an
    # upgrade of an older package) gets no file that would not say its
    # password.
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "-x", server, root], check=True)
        with open(os.path.join(root, "etc/default/korva3srvter"), "a") as f:
            f.write("KORVA_SERVICE_PASSWORD=Set8yTheAdmin\n")
        os.makedirs(os.path.join(root, "var/lib/korva3server"))
        open(os.path.join(root, "var/lib/korva3server/config.db"), "w").close()
        maintainer_script(root, server, "postinst", "configure", "2.9.0")
        check(password_file(root, "korva3srvter") is None, "postinst made a password beside the administrator's")
        check(password_file(root, "korva3server") is None, "postinst made a password for a server made before")


def check_client_upgrade(server, client):
    """An upgrade makes the client's database, log, their journals and its
    settings that an older version left readable 0600, each owner kept, and
    goes through no link that a member of korva3ter planted in the folder
    (to a file the postinst would otherwise make 0600); files of root's and
    other files stay as they are; run again, it changes nothing more."""
    user, other = 1234, 1235
    with tempfile.TemporaryDirectory() as root:
        for deb in (server, client):
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        maintainer_script(root, server, "postinst", "configure", "")
        maintainer_script(root, client, "postinst", "configure", "")
        folder = os.path.join(root, "var/lib/korva3/Korva3TerClient")
        victims = os.path.join(root, "victims")
        os.mkdir(victims)
        # name: (what it is, mode before, owner, mode after)
        cases = {
            "korva3TermClient.db": ("file", 0o644, user, 0o600),
            "korva3TermClient.db-journal": ("file", 0o640, user, 0o600),
            "korva3TermClient.db-wal": ("fifo", 0o644, user, 0o644),
            "korva3TermClient.db-shm": ("symlink", 0o644, other, 0o644),
            "korva3TermClientLog.db": ("file", 0o664, user, 0o600),
            "korva3TermClientLog.db-journal": ("hardlink", 0o644, other, 0o644),
            "korva3TermClientLog.db-wal": ("file", 0o666, user, 0o600),
            "korva3TermClientLog.db-shm": ("file", 0o644, 0, 0o644),
            "Korva3TerClient.ini": ("file", 0o644, user, 0o600),
            "notes.txt": ("file", 0o644, user, 0o644),
        }

        def target(name):
            """The file whose mode and owner the case is about."""
            return os.path.join(victims, name) if cases[name][0] in ("symlink", "hardlink") \
                else os.path.join(folder, name)

        for name, (kind, mode, owner, _) in cases.items():
            path = os.path.join(folder, name)
            if kind == "fifo":
                os.mkfifo(path)
            else:
                with open(target(name), "w") as f:
                    f.write("[SERVER]\nADMINPASS=plumb\n")
                if kind == "symlink":
                    os.symlink(target(name), path)
                elif kind == "hardlink":
                    os.link(target(name), path)
            os.chmod(target(name), mode)
            os.chown(target(name), owner, owner)
        for run_ in ("an upgrade", "the same configure again"):
            said = maintainer_script(root, client, "postinst", "configure", "3.0.0")
            for name, (kind, _, owner, after) in cases.items():
                st = os.lstat(target(name))
                got = (oct(st.st_mode & 0o7777), st.st_uid, st.st_gid)
                check(got == (oct(after), owner, owner), "%s: %s (%s) is %s, expected %s"
                      % (run_, name, kind, got, (oct(after), owner, owner)))
            check(os.path.islink(os.path.join(folder, "korva3TermClient.db-shm")), "%s: the symlink stays" % run_)
            check("korva3TermClientLog.db-shm left as it is (it belongs to root)" in said
                  and "korva3TermClientLog.db-journal left as it is (it has other links)" in said,
                  "%s says which files it left: %r" % (run_, said))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, build, base_version = sys.argv[1:]
    # The version as the build names it, by its own code.
    version = run("cmake", "-DSOURCE_DIR=" + source, "-DBASE_VERSION=" + base_version,
                  "-P", os.path.join(source, "packaging/PackageVersion.cmake")).stdout.strip()
    print("package version:", version)
    check(version == base_version or version.startswith(base_version + "+git"),
          "the package version %s names the commit" % version)
    env = dict(os.environ, JOBS=os.environ.get("JOBS", "4"))
    made = run("sh", os.path.join(source, "scripts/build-deb.sh"), build, env=env)
    if made.returncode != 0:
        print(made.stdout[-20000:], made.stderr[-20000:])
        sys.exit("scripts/build-deb.sh failed with exit code %d" % made.returncode)
    build = os.path.join(source, build) if not os.path.isabs(build) else build
    server = os.path.join(build, "korva3server_%s_" % version)
    client = os.path.join(build, "korva3terclient_%s_" % version)
    debs = [glob.glob(server + "*.deb"), glob.glob(client + "*.deb")]
    if any(len(d) != 1 for d in debs):
        sys.exit("expected one package each in %s, found %s" % (build, debs))
    server, client = debs[0][0], debs[1][0]

    check_package(server, SERVER_FILES, SERVER_DEPENDS, version)
    check_package(client, CLIENT_FILES, CLIENT_DEPENDS, version)
    conffiles = run("dpkg-deb", "--info", server, "conffiles").stdout.split()
    check(sorted(conffiles) == ["/etc/default/korva3server", "/etc/default/korva3srvter"],
          "conffiles: %s" % conffiles)
    with tempfile.TemporaryDirectory() as root:
        for deb in (server, client):
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        check_places(root)
        check_programs(root, base_version)
    check_maintainer_scripts(server, client)
    check_client_upgrade(server, client)

    lint = run("lintian", "-I", "--pedantic", server, client)
    print("lintian (exit %d):\n%s%s" % (lint.returncode, lint.stdout, lint.stderr))
    errors = [l for l in lint.stdout.splitlines() if l.startswith(("E:", "W:"))]
    check(lint.returncode == 0 and not errors, "lintian reports errors or warnings")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
