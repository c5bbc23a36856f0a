#!/usr/bin/env python3
"""The packages' version follows the sources: the packaging rules of SOURCEDIR
(packaging/ and README.md, under a CMakeLists.txt that holds only them) in
throwaway git repositories, configured once and packed by cpack after each
change. A later commit's packages sort above an earlier one's and above the
programs' version (dpkg --compare-versions), whichever branch came before;
uncommitted changes sort between their commit and the next; the changelog
and the client's dependency on the server say the same version; sources
outside a git checkout get the programs' version; a checkout of another user
is read as root; a shallow clone is refused unless KORVA_DEB_VERSION names
the version, and installed without packages gets the programs' version.
`make deb` (scripts/build-deb.sh) refuses a version it cannot name before it
configures or builds anything, with cpack's message.

    version_test.py SOURCEDIR BASEVERSION
"""
import ctypes
import glob
import gzip
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

failures = []


def check(ok, what, quiet=False):
    if not ok or not quiet:
        print(("ok:   " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def run(args, cwd=None, env=None, check_ok=True):
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, preexec_fn=die_with_parent)
    if check_ok and done.returncode != 0:
        raise RuntimeError("%s: exit %d\n%s%s" % (" ".join(args), done.returncode, done.stdout, done.stderr))
    return done


def git(repo, *args):
    return run(["git", "-C", repo, "-c", "user.name=T", "-c", "user.email=t@t.invalid",
                "-c", "init.defaultBranch=main", "-c", "safe.directory=*"] + list(args)).stdout.strip()


class Tree:
    """A copy of the packaging rules, configured once in TREE/build."""

    def __init__(self, source, path):
        self.path = path
        os.makedirs(path)
        shutil.copytree(os.path.join(source, "packaging"), os.path.join(path, "packaging"))
        os.makedirs(os.path.join(path, "scripts"))
        shutil.copy(os.path.join(source, "scripts", "build-deb.sh"), os.path.join(path, "scripts"))
        shutil.copy(os.path.join(source, "README.md"), path)
        with open(os.path.join(path, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.16)\n"
                    "project(Korva3 VERSION %s LANGUAGES C CXX)\n"
                    "include(packaging/Packaging.cmake)\n" % BASE)
        self.build = os.path.join(path, "build")

    def configure(self):
        run(["cmake", "-S", self.path, "-B", self.build])

    def pack(self, env=None):
        """(version of both packages, or None when cpack failed; cpack's output)."""
        for old in glob.glob(os.path.join(self.build, "*.deb")):
            os.unlink(old)
        done = run(["cpack", "-G", "DEB"], cwd=self.build, env=dict(os.environ, **(env or {})), check_ok=False)
        said = done.stdout + done.stderr
        if done.returncode != 0:
            return None, said
        debs = sorted(glob.glob(os.path.join(self.build, "*.deb")))
        fields = {}
        for deb in debs:
            name = os.path.basename(deb).split("_")[0]
            control = run(["dpkg-deb", "-f", deb, "Version", "Depends"]).stdout
            version = re.search(r"^Version: (\S+)$", control, re.M).group(1)
            check(os.path.basename(deb) == "%s_%s_%s.deb" % (name, version, ARCH), "file name of %s" % deb,
                  quiet=True)
            with tempfile.TemporaryDirectory() as out:
                subprocess.run(["dpkg-deb", "-x", deb, out], check=True)
                changelog = glob.glob(os.path.join(out, "usr/local/share/doc/%s/changelog.gz" % name))
                first = gzip.open(changelog[0], "rt").readline() if changelog else ""
            check(first.startswith("%s (%s) unstable;" % (name, version)),
                  "%s %s: the changelog says %r" % (name, version, first), quiet=True)
            fields[name] = (version, control)
        if not check(sorted(fields) == ["korva3server", "korva3terclient"], "two packages: %s" % debs, quiet=True):
            return None, said
        server, client = fields["korva3server"][0], fields["korva3terclient"][0]
        check(server == client, "both packages have one version: %s, %s" % (server, client), quiet=True)
        check("Depends: korva3server (= %s), " % server in fields["korva3terclient"][1],
              "korva3terclient depends on korva3server %s: %s" % (server, fields["korva3terclient"][1]), quiet=True)
        return server, said


def sorts(lower, higher):
    return run(["dpkg", "--compare-versions", lower, "lt", higher], check_ok=False).returncode == 0


def history(source, top):
    """Commits on two branches and their merge, a change not committed and an
    untracked file, each packed by the one configured build folder."""
    tree = Tree(source, os.path.join(top, "repo"))
    repo = tree.path
    git(repo, "init", "-q")
    with open(os.path.join(repo, ".gitignore"), "w") as f:
        f.write("/build/\n")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "first")
    tree.configure()

    def commit(name):
        with open(os.path.join(repo, name), "w") as f:
            f.write(name)
        git(repo, "add", name)
        git(repo, "commit", "-q", "-m", name)
        return git(repo, "rev-list", "--count", "HEAD"), git(repo, "rev-parse", "--short", "HEAD")

    versions = []  # (what, version), in the order in which they must sort
    first, _ = tree.pack()
    count, short = git(repo, "rev-list", "--count", "HEAD"), git(repo, "rev-parse", "--short", "HEAD")
    check(first == "%s+git%s.%s" % (BASE, count, short), "a commit's version names it: %s" % first)
    versions.append(("first commit", first))
    with open(os.path.join(repo, "README.md"), "a") as f:
        f.write("changed\n")
    dirty, _ = tree.pack()
    check(dirty == first + ".dirty", "changes not committed: %s" % dirty)
    versions.append(("first commit with changes", dirty))
    git(repo, "checkout", "-q", "--", "README.md")
    with open(os.path.join(repo, "untracked"), "w") as f:
        f.write("x")
    again, _ = tree.pack()
    check(again == first, "an untracked file is no change: %s" % again)
    os.unlink(os.path.join(repo, "untracked"))

    git(repo, "checkout", "-q", "-b", "side")
    commit("side1")
    count, short = commit("side2")
    side, _ = tree.pack()
    check(side == "%s+git%s.%s" % (BASE, count, short), "a branch's commit: %s" % side)
    git(repo, "checkout", "-q", "main")
    commit("main1")
    main, _ = tree.pack()
    versions.append(("a commit on main", main))
    git(repo, "merge", "-q", "--no-edit", "side")
    merged, _ = tree.pack()
    versions.append(("the merge of the side branch", merged))
    check(sorts(side, merged), "the merge sorts above the side branch's commit: %s < %s" % (side, merged))

    check(sorts(BASE, first), "the first commit sorts above %s: %s" % (BASE, first))
    for (what_a, a), (what_b, b) in zip(versions, versions[1:]):
        check(sorts(a, b), "%s sorts above %s: %s < %s" % (what_b, what_a, a, b))
    return tree


def elsewhere(source, top, history_tree):
    """Sources that are no checkout of their own, another user's checkout,
    a shallow clone, a version named in the environment."""
    # A source tarball: no .git.
    plain = Tree(source, os.path.join(top, "plain"))
    plain.configure()
    version, said = plain.pack()
    check(version == BASE, "outside a git checkout: %s %s" % (version, "" if version == BASE else said[-500:]))
    # Unpacked inside some other repository: not that repository's commit.
    inner = Tree(source, os.path.join(history_tree.path, "unpacked"))
    inner.configure()
    version, _ = inner.pack()
    check(version == BASE, "inside another repository: %s" % version)
    shutil.rmtree(inner.path)

    named, _ = plain.pack({"KORVA_DEB_VERSION": BASE + "+ci42"})
    check(named == BASE + "+ci42", "KORVA_DEB_VERSION names the version: %s" % named)
    bad, said = plain.pack({"KORVA_DEB_VERSION": "3.0.0-1;rm"})
    check(bad is None and "KORVA_DEB_VERSION" in said, "a KORVA_DEB_VERSION that is no version is refused")

    # A shallow clone does not know its number of commits.
    shallow = os.path.join(top, "shallow")
    run(["git", "clone", "-q", "--depth", "1", "file://" + history_tree.path, shallow])
    tree = Tree.__new__(Tree)
    tree.path, tree.build = shallow, os.path.join(shallow, "build")
    tree.configure()
    version, said = tree.pack()
    check(version is None and "shallow" in said, "a shallow clone is refused: %s" % version)
    build_deb_names_the_version_first(top, history_tree.path, plain.path, shallow, said)
    version, _ = tree.pack({"KORVA_DEB_VERSION": BASE + "+ci43"})
    check(version == BASE + "+ci43", "a shallow clone with KORVA_DEB_VERSION: %s" % version)
    # Installed without packages, it gets the programs' version.
    # (DESTDIR: the settings' place is absolute.)
    destdir = os.path.join(top, "installed")
    done = run(["cmake", "--install", tree.build, "--component", "server"], check_ok=False,
               env=dict(os.environ, DESTDIR=destdir))
    changelog = os.path.join(destdir, "usr/local/share/doc/korva3server/changelog.gz")
    first = gzip.open(changelog, "rt").readline() if os.path.exists(changelog) else ""
    check(done.returncode == 0 and first.startswith("korva3server (%s) " % BASE),
          "a shallow clone installed without packages: %r %s" % (first, done.stderr[-500:]))

    # A clone that belongs to another user, packed as root (CI): git calls
    # that ownership dubious, yet the version names the commit.
    theirs = os.path.join(top, "theirs")
    run(["git", "clone", "-q", "file://" + history_tree.path, theirs])
    if os.geteuid() != 0 or run(["chown", "-R", "nobody:nogroup", theirs], check_ok=False).returncode != 0:
        print("skipped: another user's checkout (needs root)")
        return
    dubious = run(["git", "-C", theirs, "rev-parse", "HEAD"], check_ok=False)
    check(dubious.returncode != 0 and "dubious ownership" in dubious.stderr,
          "git itself refuses the other user's checkout")
    tree = Tree.__new__(Tree)
    tree.path, tree.build = theirs, os.path.join(theirs, "build")
    tree.configure()
    version, _ = tree.pack()
    want = "%s+git%s.%s" % (BASE, git(theirs, "rev-list", "--count", "HEAD"), git(theirs, "rev-parse", "--short", "HEAD"))
    check(version == want, "another user's checkout packed as root: %s, expected %s" % (version, want))
    check(not [p for p in glob.glob(os.path.join(theirs, ".git", "**"), recursive=True)
               if os.lstat(p).st_uid == 0], "nothing in that checkout's .git became root's")


def build_deb_names_the_version_first(top, full, plain, shallow, refusal):
    """build-deb.sh with a cmake that runs scripts (-P) but stops at the first
    configure or build and notes it: a version that cannot be named stops the
    script before that, with REFUSAL's words (cpack's, at the end of a build);
    one that can goes on to configure."""
    fake = os.path.join(top, "fake-cmake")
    asked_log = os.path.join(top, "fake-cmake.log")
    with open(fake, "w") as f:
        f.write('#!/bin/sh\ncase " $* " in *" -P "*) exec "%s" "$@";; esac\n'
                'echo "$*" >> "%s"\nexit 3\n' % (shutil.which("cmake"), asked_log))
    os.chmod(fake, 0o755)
    env = {k: v for k, v in os.environ.items() if k != "KORVA_DEB_VERSION"}

    def build_deb(tree, version=None):
        if os.path.exists(asked_log):
            os.unlink(asked_log)
        done = run(["sh", os.path.join(tree, "scripts", "build-deb.sh"), os.path.join(top, "deb-build")],
                   env=dict(env, CMAKE=fake, **({"KORVA_DEB_VERSION": version} if version else {})),
                   check_ok=False)
        asked = open(asked_log).read() if os.path.exists(asked_log) else ""
        return done, asked

    words = re.search(r"\S+ is a shallow clone.*\(KORVA_DEB_VERSION=\.\.\.\)", " ".join(refusal.split()))
    if not check(words is not None, "cpack's refusal names both ways out: %s" % refusal[-500:], quiet=True):
        return

    def result(done, asked):
        return "exit %d, cmake asked %r, %s" % (done.returncode, asked, done.stderr[-500:])

    done, asked = build_deb(shallow)
    ok = done.returncode == 1 and asked == "" and words.group(0) in " ".join(done.stderr.split())
    check(ok, "make deb in a shallow clone is refused before the build, as cpack refuses it" +
          ("" if ok else ": " + result(done, asked)))
    done, asked = build_deb(shallow, "3.0.0-1;rm")
    ok = done.returncode == 1 and asked == "" and "KORVA_DEB_VERSION=3.0.0-1;rm" in done.stderr
    check(ok, "make deb with a KORVA_DEB_VERSION that is no version is refused before the build" +
          ("" if ok else ": " + result(done, asked)))
    for what, tree, version in [("in a shallow clone with KORVA_DEB_VERSION", shallow, BASE + "+ci43"),
                                ("in a checkout", full, None), ("outside a git checkout", plain, None)]:
        done, asked = build_deb(tree, version)
        ok = done.returncode == 3 and asked.startswith("-S . -B ")
        check(ok, "make deb %s goes on to the build" % what + ("" if ok else ": " + result(done, asked)))


def main():
    global BASE, ARCH
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, BASE = os.path.abspath(sys.argv[1]), sys.argv[2]
    ARCH = run(["dpkg", "--print-architecture"]).stdout.strip()
    with tempfile.TemporaryDirectory() as top:
        os.chmod(top, 0o755)  # the other user's checkout lies inside
        tree = history(source, top)
        elsewhere(source, top, tree)
    print("%d checks failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
