#!/usr/bin/env python3
"""The Debian packages as `make deb` makes them: built (or brought up to date)
in BUILDDIR, their fields, their files and modes, the places their files name
for one another, and lintian with no error.

    deb_test.py SOURCEDIR BUILDDIR VERSION      (JOBS: compile jobs, default 4)
"""
import configparser
import ctypes
import glob
import os
import re
import signal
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
    "usr/share/doc/korva3server/README.md": "-rw-r--r--",
    "usr/share/doc/korva3server/changelog.gz": "-rw-r--r--",
    "usr/share/doc/korva3server/copyright": "-rw-r--r--",
}
CLIENT_FILES = {
    "var/lib/korva3/Korva3TerClient/Korva3TerClient": "-rwxr-xr-x",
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


def die_with_parent():
    # PR_SET_PDEATHSIG: what this test starts goes when the test goes.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, preexec_fn=die_with_parent, **kw)


def files_of(deb):
    """{path: mode} of the regular files in the package."""
    listing = run("dpkg-deb", "-c", deb).stdout
    print(listing, end="")
    out = {}
    for line in listing.splitlines():
        parts = line.split(None, 5)
        if parts[0].startswith("-"):
            out[parts[5].lstrip("./")] = parts[0]
    return out


def check_package(deb, expected_files, depends, version):
    name = os.path.basename(deb)
    files = files_of(deb)
    for path in sorted(set(files) | set(expected_files)):
        check(files.get(path) == expected_files.get(path),
              "%s: %s is %s, expected %s" % (name, path, files.get(path), expected_files.get(path)))
    field = run("dpkg-deb", "-f", deb, "Version", "Depends").stdout
    print(field, end="")
    check(re.search(r"^Version: %s$" % re.escape(version), field, re.M), "%s: version" % name)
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
        s = unit_settings(os.path.join(root, "usr/lib/systemd/system/%s.service" % unit))
        program = s["ExecStart"].split()[0]
        check(os.access(root + program, os.X_OK), "%s: ExecStart %s is not in the package" % (unit, program))
        check(s.get("EnvironmentFile", "").lstrip("-") == "/etc/default/" + unit,
              "%s: EnvironmentFile %s" % (unit, s.get("EnvironmentFile")))
        state = "/var/lib/" + s["StateDirectory"]
        check("--data-dir " + state in s["ExecStart"], "%s: data folder is not %s" % (unit, state))
        check(server_dirs.get(state) == ("d", s["StateDirectoryMode"], s["User"], s["Group"]),
              "%s: tmpfiles.d makes %s as %s" % (unit, state, server_dirs.get(state)))
    desktop = configparser.ConfigParser(interpolation=None)
    desktop.optionxform = str
    desktop.read(os.path.join(root, "usr/share/applications/korva3terclient.desktop"))
    entry = desktop["Desktop Entry"]
    check(os.access(root + entry["Exec"], os.X_OK), "desktop: Exec %s is not in the package" % entry["Exec"])
    check(entry["Path"] == os.path.dirname(entry["Exec"]), "desktop: Path is not the program's folder")
    check(glob.glob(os.path.join(root, "usr/share/icons/hicolor/*/apps/%s.png" % entry.get("Icon"))),
          "desktop: no icon %s" % entry.get("Icon"))
    client_dirs = tmpfiles_lines(os.path.join(root, "usr/lib/tmpfiles.d/korva3terclient.conf"))
    for folder in (entry["Path"], os.path.join(os.path.dirname(entry["Path"]), "Korva3TerBase")):
        check(client_dirs.get(folder) == ("d", "2775", "root", "korva3ter"),
              "client tmpfiles.d makes %s as %s" % (folder, client_dirs.get(folder)))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, build, version = sys.argv[1:]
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

    lint = run("lintian", "-I", "--pedantic", server, client)
    print("lintian (exit %d):\n%s%s" % (lint.returncode, lint.stdout, lint.stderr))
    errors = [l for l in lint.stdout.splitlines() if l.startswith("E:")]
    check(lint.returncode == 0 and not errors, "lintian reports errors")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
