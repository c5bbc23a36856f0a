#!/usr/bin/env python3
"""The server units as the build configured them: systemd-analyze accepts them
(no unknown or misspelt setting) and rates their sandbox at an exposure of
3.0 or lower.

    units_test.py SERVER UNIT...

SERVER stands in for the unit's program, which is not installed here.
"""
import os
import re
import subprocess
import sys
import tempfile

LIMIT = 3.0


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
            level = float(m.group(1))
            print("%s: exposure %.1f" % (name, level))
            if level > LIMIT:
                failures += 1
                print("%s: above %.1f; what counts:\n%s" % (name, LIMIT, "\n".join(
                    l for l in security.stdout.splitlines() if l.startswith("✗"))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
