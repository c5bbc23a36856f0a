#!/usr/bin/env python3
"""Fails when a server layer includes a layer it may not use.

server/<layer>/ may include the layers listed for it below (and itself),
platform/, and no other folder of the tree; server/main.cpp may include any
layer. Usage: check-layers.py <source dir>
"""
import os
import re
import sys

# Lowest first; keep in step with the libraries in CMakeLists.txt.
ALLOWED = {
    "base": set(),
    "rpc": {"base"},
    "net": {"base", "rpc"},
    "db": {"base", "rpc"},
    "client": {"base", "rpc", "net", "db"},
    "service": {"base", "rpc", "net", "db"},
}
TOP = {"platform"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def check(root):
    faults = []
    server = os.path.join(root, "server")
    for layer in sorted(os.listdir(server)):
        folder = os.path.join(server, layer)
        if not os.path.isdir(folder):
            continue
        if layer not in ALLOWED:
            faults.append(f"server/{layer}/: a folder that is no known layer")
            continue
        may = ALLOWED[layer] | {layer}
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    parts = m.group(1).split("/")
                    if parts[0] == "server" and len(parts) == 3 and parts[1] in may:
                        continue
                    if parts[0] in TOP and len(parts) > 1:
                        continue
                    faults.append(f"server/{layer}/{name}:{number}: includes \"{m.group(1)}\"")
    return faults


def main():
    faults = check(sys.argv[1] if len(sys.argv) > 1 else ".")
    for f in faults:
        print(f)
    if faults:
        print("layer check failed: see the Code layout section of README.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
