#!/usr/bin/env python3
"""Runs scripts/check-layers.py on small trees: one that keeps every rule,
and that tree with one file changed for each case below, which must fail.

Usage: check_layers_test.py <check-layers.py> [Qt include folder]
"""
import os
import subprocess
import sys
import tempfile

# A tree that keeps the rules.
GOOD = {
    "server/base/Logger.h": "#include <string>\n",
    "server/db/SqliteDB.cpp": "#include <sqlite3.h>\n#include \"server/base/Logger.h\"\n",
    "server/service/Host.cpp": "#include \"server/db/SqliteDB.h\"\n#include \"platform/Net.h\"\n",
    "client/databaseser.h": "#include <QObject>\n#include \"center/qany.h\"\n",
    "client/databaseser.cpp": "#include \"client/databaseser.h\"\n#include \"client/globals.h\"\n"
                               "#include \"server/client/RavosAdminClient.h\"\n",
    "client/globals.h": "#include <QString>\n",
    "client/formsysmsg.h": "#include <QWidget>\n",
    "client/util/fieldimport.h": "#include \"client/databaseser.h\"\n#include <QStringList>\n",
    "client/util/dialogterenuvoz.cpp": "#include <QMessageBox>\n#include \"client/globals.h\"\n"
                                        "#include \"client/dialoglogin.h\"\n#include \"ui_dialogterenuvoz.h\"\n",
    "client/dialoglogin.h": "#include <QDialog>\n",
    "client/mainwindow.cpp": "#include \"client/util/dialogterenuvoz.h\"\n",
    "center/qany.h": "#include <QVariant>\n",
    "center/xnetrpc.h": "#include <QTcpSocket>\n#include \"center/qany.h\"\n",
    "svcframework/servicebase/servicebase.cpp": "#include <QCoreApplication>\n#include \"platform/Service.h\"\n",
}

# (what it shows, file, its new text)
BAD = [
    ("Qt in server/", "server/base/Logger.h", "#include <QString>\n"),
    ("sqlite3.h outside server/db", "server/service/Host.cpp", "#include <sqlite3.h>\n"),
    ("an upward server include", "server/db/SqliteDB.cpp", "#include \"server/service/Host.h\"\n"),
    ("a message box in a work class", "client/util/fieldimport.h", "#include <QMessageBox>\n"),
    ("a widget in the server link", "client/databaseser.cpp", "#include <QLabel>\n"),
    ("a widget by its module path", "client/util/tablesync.cpp", "#include <QtWidgets/QProgressBar>\n"),
    ("a form in a work class", "client/util/fieldimport.h", "#include \"ui_dialogterenuvoz.h\"\n"),
    ("a widget through a header", "client/util/fieldimport.h", "#include \"client/formsysmsg.h\"\n"),
    ("globals.h in a new work class", "client/util/fieldimport.h", "#include \"client/globals.h\"\n"),
    ("globals.h through a header", "client/vehfilterquery.h", "#include \"client/databaseser.h\"\n"
                                                            "#include \"client/formdateperiod.h\"\n"),
    ("a library sideways", "client/dialoglogin.h", "#include \"client/util/dialogterenuvoz.h\"\n"),
    ("the service side in the client", "client/databaseser.cpp", "#include \"server/service/Host.h\"\n"),
    ("a client file in no library", "client/newwindow.cpp", "#include <QWidget>\n"),
    ("QAny using the XNet stack", "center/qany.h", "#include \"center/xnetrpc.h\"\n"),
    ("a widget in center/", "center/xnetrpc.h", "#include <QWidget>\n"),
    ("center/ using the client", "center/xnetrpc.h", "#include \"client/globals.h\"\n"),
    ("Qt Network in svcframework/", "svcframework/servicebase/servicebase.cpp", "#include <QTcpSocket>\n"),
]
# formdateperiod.h reaches globals.h in the case above.
EXTRA = {"client/formdateperiod.h": "#include \"client/globals.h\"\n"}


def run(check, qt, files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        args = [sys.executable, check, root] + (["--qt-include", qt] if qt else [])
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return done.returncode, done.stdout


def main():
    check = sys.argv[1]
    qt = sys.argv[2] if len(sys.argv) > 2 else None
    failed = 0
    code, out = run(check, qt, dict(GOOD, **EXTRA))
    if code != 0:
        print("the good tree fails:\n" + out)
        failed += 1
    for what, rel, text in BAD:
        files = dict(GOOD, **EXTRA)
        files[rel] = text
        code, out = run(check, qt, files)
        if code == 0:
            print(f"not refused: {what} ({rel})")
            failed += 1
    print(f"{len(BAD) + 1 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
