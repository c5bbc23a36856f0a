#!/usr/bin/env python3
"""Fails when a source file includes what its layer may not use.

Reads both "..." and <...> includes of server/, client/, center/ and
svcframework/ (the Code layout section of README.md has the tables):

- server/<layer>/ may include the layers listed for it below (and itself),
  platform/, and no other folder of the tree; server/main.cpp any layer.
  Nothing in server/ includes Qt, and only server/db/ includes sqlite3.h.
- client/: each file belongs to one library, which may include itself, the
  libraries listed for it, platform/, the client side of server/ and QAny.
  The work classes include no QtWidgets or QtGui header, no QMessageBox and
  no form (ui_*.h), not even through the headers they include; the newer
  ones do not include client/globals.h either.
- center/: QAny and the JSON parser include only themselves; the XNet stack
  only itself and QAny. No QtWidgets or QtGui.
- svcframework/: the framework includes itself and platform/, the example
  the framework; Qt Core only.

Usage: check-layers.py <source dir> [--qt-include DIR]
"""
import glob
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# Lowest first; keep in step with the libraries in CMakeLists.txt.
SERVER = {
    "base": set(),
    "rpc": {"base"},
    "net": {"base", "rpc"},
    "db": {"base", "rpc"},
    "client": {"base", "rpc", "net", "db"},
    "service": {"base", "rpc", "net", "db"},
}
# What the field client links of server/ (ravo_client).
SERVER_CLIENT_SIDE = {"base", "rpc", "net", "db", "client"}

# client/ files (path below client/ without extension) by library.
CLIENT_FILES = {
    "core": ["answertimer", "base64text", "databaseser", "dateperiodquery", "db", "formsysmsg", "globals", "language",
             "linkproblembox", "logrow", "loginquery", "qanyconv", "ravoclient", "serversession", "sqltext",
             "util", "utilview", "vehfilterquery"],
    "net": ["serverprobe", "dialogsercfg"],
    "login": ["dialoglogin"],
    "import": ["formdateperiod", "formvehfilter", "util/dialogterenuvoz", "util/fieldimport"],
    "sync": ["util/dialogbackup", "util/tablesync"],
    "update": ["update/dialogupdate", "update/downloadwindow"],
    "ui": ["startup", "mainwindow", "main"],
}
CLIENT_MAY = {
    "core": {"core"},
    "net": {"net"},
    "login": {"core", "login"},
    "import": {"core", "login", "import"},
    "sync": {"core", "login", "sync"},
    "update": {"core", "login", "update"},
    "ui": set(CLIENT_FILES),
}
# Work without a window: no widgets, no message boxes, no forms.
CLIENT_WORK = {"answertimer", "base64text", "databaseser", "dateperiodquery", "db", "loginquery", "logrow", "qanyconv",
               "ravoclient", "serversession", "sqltext", "util/fieldimport", "util/tablesync", "vehfilterquery"}
# ... and these take what they work on as arguments, not from globals.h.
CLIENT_NO_GLOBALS = {"dateperiodquery", "loginquery", "util/fieldimport", "util/tablesync", "vehfilterquery"}

CENTER_FILES = {
    "qany": ["qany", "qanynodepool", "jsonpush", "jsonparser", "qanysql"],
    "xnet": ["xnetrpc", "clogger", "serverconnection", "servicesstarter"],
}
CENTER_MAY = {"qany": {"qany"}, "xnet": {"qany", "xnet"}}

SOURCE_SUFFIXES = (".h", ".cpp")


class Qt:
    """Tells Qt's headers and their modules from the Qt include folder."""

    def __init__(self, include_dir=None):
        dirs = [include_dir] if include_dir else []
        dirs += glob.glob("/usr/include/*/qt5") + glob.glob("/usr/include/qt5")
        self.modules = {}
        for d in dirs:
            if not d or not os.path.isdir(d):
                continue
            for module in sorted(os.listdir(d)):
                path = os.path.join(d, module)
                if module.startswith("Qt") and os.path.isdir(path):
                    for name in os.listdir(path):
                        self.modules.setdefault(name, module)
            break

    def module(self, header):
        """The Qt module of a <...> header; None when it is not Qt's."""
        if "/" in header:
            first = header.split("/")[0]
            return first if first.startswith("Qt") else None
        if header in self.modules:
            return self.modules[header]
        # Without the Qt headers at hand: Qt's class-style names.
        if re.match(r"^Q[A-Z]\w*$|^Qt[A-Z]\w*$", header):
            return "Qt?"
        return None


def sources(root, folder):
    base = os.path.join(root, folder)
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(dirpath, name)
                yield os.path.relpath(path, root).replace(os.sep, "/")


def includes(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1) == "<", m.group(2)


def stem(rel, folder):
    """client/util/fieldimport.cpp -> util/fieldimport."""
    return os.path.splitext(rel[len(folder) + 1:])[0]


def widget_include(qt, system, name):
    """Why an include brings widgets in; None when it does not."""
    if system:
        module = qt.module(name)
        if name == "QMessageBox" or name.endswith("/QMessageBox"):
            return "QMessageBox"
        if module in ("QtWidgets", "QtGui"):
            return module
        return None
    if os.path.basename(name).startswith("ui_"):
        return "a form"
    return None


def check_server(root, qt, faults):
    server = os.path.join(root, "server")
    if not os.path.isdir(server):
        return
    for layer in sorted(os.listdir(server)):
        if os.path.isdir(os.path.join(server, layer)) and layer not in SERVER:
            faults.append(f"server/{layer}/: a folder that is no known layer")
    for rel in sources(root, "server"):
        parts = rel.split("/")
        if len(parts) == 2:
            layer, may = None, set(SERVER)  # server/main.cpp
        elif parts[1] in SERVER:
            layer = parts[1]
            may = SERVER[layer] | {layer}
        else:
            continue
        for number, system, name in includes(root, rel):
            where = f"{rel}:{number}: includes "
            if system:
                if qt.module(name):
                    faults.append(where + f"<{name}>: server/ uses no Qt")
                elif name == "sqlite3.h" and layer != "db":
                    faults.append(where + "<sqlite3.h>: only server/db/ uses SQLite")
                continue
            p = name.split("/")
            if p[0] == "server" and len(p) == 3 and p[1] in may:
                continue
            if p[0] == "platform" and len(p) > 1:
                continue
            faults.append(where + f"\"{name}\"")


def client_library(name):
    for library, files in CLIENT_FILES.items():
        if name in files:
            return library
    return None


def center_group(name):
    for group, files in CENTER_FILES.items():
        if name in files:
            return group
    return None


def reaches(root, rel, seen=None):
    """The tree's headers that rel includes, directly or through others."""
    seen = set() if seen is None else seen
    for _, system, name in includes(root, rel):
        if system or name in seen or not os.path.isfile(os.path.join(root, name)):
            continue
        seen.add(name)
        reaches(root, name, seen)
    return seen


def check_client(root, qt, faults):
    if not os.path.isdir(os.path.join(root, "client")):
        return
    for rel in sources(root, "client"):
        name = stem(rel, "client")
        library = client_library(name)
        if library is None:
            faults.append(f"{rel}: in no client library of check-layers.py")
            continue
        may = CLIENT_MAY[library]
        for number, system, inc in includes(root, rel):
            where = f"{rel}:{number}: includes "
            if system:
                if inc == "sqlite3.h":
                    faults.append(where + "<sqlite3.h>: only server/db/ uses SQLite")
                continue
            p = inc.split("/")
            if len(p) == 1 and p[0].startswith("ui_"):
                continue
            if p[0] == "platform" and len(p) > 1:
                continue
            if p[0] == "server" and len(p) == 3 and p[1] in SERVER_CLIENT_SIDE:
                continue
            if p[0] == "center" and len(p) == 2 and center_group(os.path.splitext(p[1])[0]) == "qany":
                continue
            if p[0] == "client" and client_library(stem(inc, "client")) in may:
                continue
            faults.append(where + f"\"{inc}\"")
        if name not in CLIENT_WORK:
            continue
        # The file itself and every header of the tree it reaches.
        for other in [rel] + sorted(reaches(root, rel)):
            if other != rel and not other.startswith("client/"):
                continue
            for number, system, inc in includes(root, other):
                why = widget_include(qt, system, inc)
                if why:
                    via = "" if other == rel else f" (through {other})"
                    faults.append(f"{rel}: a work class, includes {why}{via}")
                if not system and inc == "client/globals.h" and name in CLIENT_NO_GLOBALS:
                    via = "" if other == rel else f" (through {other})"
                    faults.append(f"{rel}: includes \"client/globals.h\"{via}: take the links as arguments")


def check_center(root, qt, faults):
    if not os.path.isdir(os.path.join(root, "center")):
        return
    for rel in sources(root, "center"):
        group = center_group(stem(rel, "center"))
        if group is None:
            faults.append(f"{rel}: in no center/ group of check-layers.py")
            continue
        for number, system, inc in includes(root, rel):
            where = f"{rel}:{number}: includes "
            if system:
                module = qt.module(inc)
                if module in ("QtWidgets", "QtGui"):
                    faults.append(where + f"<{inc}>: center/ uses no {module}")
                elif inc == "sqlite3.h":
                    faults.append(where + "<sqlite3.h>: only server/db/ uses SQLite")
                continue
            p = inc.split("/")
            if p[0] == "center" and len(p) == 2 and center_group(os.path.splitext(p[1])[0]) in CENTER_MAY[group]:
                continue
            faults.append(where + f"\"{inc}\"")


def check_svcframework(root, qt, faults):
    if not os.path.isdir(os.path.join(root, "svcframework")):
        return
    for rel in sources(root, "svcframework"):
        part = rel.split("/")[1]
        may = {"servicebase"} | ({"platform"} if part == "servicebase" else set())
        for number, system, inc in includes(root, rel):
            where = f"{rel}:{number}: includes "
            if system:
                module = qt.module(inc)
                if module and module not in ("QtCore", "Qt?"):
                    faults.append(where + f"<{inc}>: svcframework/ uses Qt Core only")
                elif inc == "sqlite3.h":
                    faults.append(where + "<sqlite3.h>: only server/db/ uses SQLite")
                continue
            p = inc.split("/")
            if p[0] == "svcframework" and len(p) == 3 and p[1] in may:
                continue
            if p[0] in may and len(p) > 1:
                continue
            faults.append(where + f"\"{inc}\"")


def check(root, qt_include=None):
    qt = Qt(qt_include)
    faults = []
    check_server(root, qt, faults)
    check_client(root, qt, faults)
    check_center(root, qt, faults)
    check_svcframework(root, qt, faults)
    return faults


def main(argv):
    args = argv[1:]
    qt_include = None
    if "--qt-include" in args:
        i = args.index("--qt-include")
        qt_include = args[i + 1]
        del args[i:i + 2]
    faults = check(args[0] if args else ".", qt_include)
    for f in faults:
        print(f)
    if faults:
        print("layer check failed: see the Code layout section of README.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
