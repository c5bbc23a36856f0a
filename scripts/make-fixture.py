#!/usr/bin/env python3
"""Makes the three station database files in a folder, for the client tests:
KorvanetLOC.s3db (attached as korvaL), Korvanet.s3db (korvaG) and
KorvanetRES.s3db (korvaR). Text is stored as Windows-1250 bytes, as the
station's programs write it; a few rows hold č, š, ž, quotes and NULLs.

    make-fixture.py DIR [--rows N]   (N extra testres rows, default 0)
    make-fixture.py DIR --import-rows   (adds the import dialog's rows)
    make-fixture.py DIR --sync [--log-rows M]
        adds the tables of the table sync tests (M rows more in korvaL.logs
        and M/2 more in VIDLOGS)
"""
import argparse
import os
import sqlite3
import sys

RESULT_COLUMNS = ["REGNO", "REPNO", "TDATE", "STIME", "ETIME", "STATUS", "GC", "VIN", "MODEL",
                  "MAKE", "CATTEGORY", "PYEAR", "COMB", "COLOR", "INSP"]

VINTEST_TEXT = ["DOC", "BRK", "EXH", "CO", "LAMBDA", "OPAC", "TEMP", "LIGHTS", "SPEED", "VIS",
                "REMARK", "REGNO", "REPNO", "STATUS", "STIME", "ETIME", "TDATE", "MODEL", "COMB",
                "COLOR", "PYEAR", "CATTEGORY", "MAKE", "VIN", "GC", "INSP", "XMLF", "PICT"]
VINTEST_NUM = ["BRKSTAT", "SBREFF", "HBREFF", "WEIGHT", "MDIFF1", "MDIFF2", "MDIFFHBR",
               "EXHSTAT", "LIGHTSSTAT", "SPEEDSTAT", "VISSTAT", "LINE", "VNUM", "VER"]


def w1250(value):
    """A Windows-1250 TEXT value: bytes cast to TEXT keep their bytes."""
    if value is None:
        return None
    return value.encode("cp1250")


def insert(db, table, columns, rows):
    """Inserts rows; text values go in as Windows-1250 bytes, numbers as they are."""
    for row in rows:
        values = []
        for v in row:
            values.append(w1250(v) if isinstance(v, str) else v)
        # Numbers and NULLs must not be cast to text.
        parts = ["CAST(? AS TEXT)" if isinstance(v, str) else "?" for v in row]
        db.execute("INSERT INTO %s (%s) VALUES (%s)" % (table, ",".join(columns), ",".join(parts)), values)


def make_loc(path):
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE config (KEY TEXT PRIMARY KEY, VALUE TEXT)")
    db.execute("CREATE TABLE logs (ID INTEGER PRIMARY KEY AUTOINCREMENT, LTIME TEXT, LTYPE TEXT, LTEXT TEXT)")
    db.execute("CREATE TABLE inspector (id INTEGER PRIMARY KEY, fname TEXT, lname TEXT, pass TEXT, "
               "code TEXT, admin INTEGER, status INTEGER)")
    insert(db, "config", ["KEY", "VALUE"], [
        ["UPDINFO", "http://127.0.0.1/update;user;pass"],
        ["STATPASS", "postaja"],
        ["MRVLSRV", "1"],
        ["ČŠŽ", "čšž ČŠŽ"],
        ["QUOTE", "it's \"quoted\""],
        ["EMPTY", ""],
        ["NULLVAL", None],
    ])
    insert(db, "logs", ["LTIME", "LTYPE", "LTEXT"], [
        ["2021-02-04 08:05:09", "EVENT", "Začetek dela"],
        ["2021-02-04 08:06:00", "ERROR", "can't open"],
    ])
    insert(db, "inspector", ["id", "fname", "lname", "pass", "code", "admin", "status"], [
        [1, "Janez", "Novak", "1234", "A1B2", 0, 1],
        [2, "Žiga", "Šušteršič", "čž99", "C3D4", 1, 1],
        [3, "Mojca", "O'Neil", "4321", None, 0, 0],
    ])
    db.commit()
    db.close()


def make_glob(path):
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE config (KEY TEXT PRIMARY KEY, VALUE TEXT)")
    db.execute("CREATE TABLE units (ID INTEGER PRIMARY KEY, NAME TEXT, GC INTEGER)")
    insert(db, "config", ["KEY", "VALUE"], [
        ["ADMIN", "skrbnik"],
        ["POSTAJA", "Tehnični pregledi Šentjur"],
        ["NULLVAL", None],
    ])
    insert(db, "units", ["ID", "NAME", "GC"], [[1, "Celje", 7], [2, "Žalec", 8]])
    db.commit()
    db.close()


def make_res(path, extra):
    db = sqlite3.connect(path)
    cols = ", ".join("%s TEXT" % c for c in RESULT_COLUMNS)
    db.execute("CREATE TABLE testres (ID INTEGER PRIMARY KEY, %s)" % cols)
    db.execute("CREATE TABLE tmpres (ID INTEGER PRIMARY KEY, %s)" % cols)
    db.execute("CREATE TABLE ver (ID INTEGER PRIMARY KEY, VER INTEGER, NAME TEXT)")
    vt = ", ".join(["%s TEXT" % c for c in VINTEST_TEXT] + ["%s INTEGER" % c for c in VINTEST_NUM])
    db.execute("CREATE TABLE vintest (ID INTEGER PRIMARY KEY, %s)" % vt)
    rows = [
        [1, "CE AB-123", "R1", "2021-02-04 08:05:09", "08:05:09", "08:20:00", "1", "7",
         "VIN0001", "Golf", "VW", "M1", "2015", "B", "rdeča", "Janez Novak"],
        [2, "LJ ŽŠ-77", "R2", "2021-02-05 09:00:00", "09:00:00", "09:30:00", "2", "7",
         "VIN0002", "Clio", "Renault", "M1", "2018", "D", "črna", "Žiga Šušteršič"],
        [3, "KR O'1", "R3", "2021-02-06 10:00:00", "10:00:00", None, "0", "8",
         None, "Octavia", "Škoda", "N1", None, "B", "siva", "Mojca O'Neil"],
    ]
    for i in range(extra):
        n = 100 + i
        rows.append([n, "CE X-%d" % n, "R%d" % n, "2021-03-01 10:00:00", "10:00:00", "10:10:00",
                     "1", "7", "VIN%06d" % n, "Model", "Make", "M1", "2020", "B", "bela", "Janez"])
    insert(db, "testres", ["ID"] + RESULT_COLUMNS, rows)
    for i in range(1, 9):
        insert(db, "vintest", ["ID", "REGNO", "VNUM", "LINE"], [[i, "X%d" % i, i - 1, 1 if i > 4 else 0]])
    insert(db, "ver", ["ID", "VER", "NAME"], [[1, 3, "različica"]])
    db.commit()
    db.close()


def add_import_rows(path):
    """Field vehicles for the import dialog's tests: unit 7 (one of unit 8)
    in May 2022 with č, š, ž and apostrophes, and one row of NULL cells in
    June 2022. Both servers get them; a test removes from the station what
    it wants to be new there."""
    db = sqlite3.connect(path)
    rows = [
        [201, "CE Č'201", "T'201", "2022-05-10 08:00:00", "08:00:00", "08:20:00", "2", "7",
         "VINČ201", "Ž'model", "Škoda", "M1", "2019", "B", "rdeča", "Žiga Šušteršič"],
        [202, "LJ Š-202", "T202", "2022-05-10 09:00:00", "09:00:00", "09:25:00", "3", "7",
         "VIN0202", "Clio", "Renault", "N1", "2017", "D", "črna", "Mojca O'Neil"],
        [203, "MB Ž-203", "T203", "2022-05-11 10:00:00", "10:00:00", "10:40:00", "4", "7",
         "VIN0203", "Golf", "VW", "M1", "2012", "B", "siva", "Janez Novak"],
        [204, "KR X-204", "T204", "2022-05-11 11:00:00", "11:00:00", "11:30:00", "2", "8",
         "VIN0204", "Octavia", "Škoda", "M1", "2020", "B", "bela", "Janez Novak"],
        [205, "NM N-205", "T205", "2022-06-01 12:00:00", None, None, "2", "7",
         None, None, None, None, None, None, None, None],
    ]
    insert(db, "testres", ["ID"] + RESULT_COLUMNS, rows)
    db.commit()
    db.close()


def add_sync_tables(folder, log_rows):
    """Tables of every kind the table sync meets, in korvaL and korvaG."""
    db = sqlite3.connect(os.path.join(folder, "KorvanetLOC.s3db"))
    db.execute("CREATE TABLE SYNC120 (ID INTEGER PRIMARY KEY, NAME TEXT, N INTEGER)")
    insert(db, "SYNC120", ["ID", "NAME", "N"], [[i, "vrstica %d" % i, i * 3] for i in range(1, 121)])
    db.execute("CREATE TABLE EMPTYTAB (ID INTEGER PRIMARY KEY, X TEXT)")
    db.execute("CREATE TABLE TEXTS (ID INTEGER PRIMARY KEY, A TEXT, B TEXT, C INTEGER)")
    insert(db, "TEXTS", ["ID", "A", "B", "C"], [
        [1, "čšž ČŠŽ", "it's", 1],
        [2, "O'Neil's \"x\"", None, None],
        [3, None, "Šušteršič", 7],
        [4, "", "''", 0],
    ])
    db.execute('CREATE TABLE "Moja ""tabela""" ("Col A" TEXT, "it\'s" TEXT, Ž TEXT)')
    insert(db, '"Moja ""tabela"""', ['"Col A"', '"it\'s"', "Ž"], [["a b", "c'd", "ž"], ["e", None, "f"]])
    db.execute("CREATE TABLE MySQLiteTab (ID INTEGER PRIMARY KEY)")
    db.execute("INSERT INTO MySQLiteTab VALUES (1)")
    db.execute("CREATE TABLE VIDLOGS (ID INTEGER PRIMARY KEY, LTEXT TEXT)")
    insert(db, "VIDLOGS", ["ID", "LTEXT"], [[i, "video %d č" % i] for i in range(1, 4 + log_rows // 2)])
    db.execute("CREATE TABLE DELVIDLOGS (ID INTEGER PRIMARY KEY, LTEXT TEXT)")
    insert(db, "DELVIDLOGS", ["ID", "LTEXT"], [[1, "brisano"], [2, "it's"]])
    insert(db, "logs", ["LTIME", "LTYPE", "LTEXT"],
           [["2021-03-01 10:00:00", "EVENT", "vrstica %d" % i] for i in range(log_rows)])
    db.commit()
    db.close()
    db = sqlite3.connect(os.path.join(folder, "Korvanet.s3db"))
    db.execute("CREATE TABLE logs (ID INTEGER PRIMARY KEY, LTEXT TEXT)")
    insert(db, "logs", ["ID", "LTEXT"], [[1, "globalni"], [2, "dnevnik ž"], [3, None]])
    db.execute('CREATE TABLE "Tabela G-1" (ID INTEGER PRIMARY KEY, "Ime in priimek" TEXT)')
    insert(db, '"Tabela G-1"', ["ID", '"Ime in priimek"'], [[i, "Žiga Šušteršič %d" % i] for i in range(1, 6)])
    db.execute("CREATE TABLE GEMPTY (ID INTEGER PRIMARY KEY)")
    db.commit()
    db.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--rows", type=int, default=0)
    parser.add_argument("--import-rows", action="store_true",
                        help="only add the import dialog's rows to the folder's existing files")
    parser.add_argument("--sync", action="store_true")
    parser.add_argument("--log-rows", type=int, default=0)
    args = parser.parse_args()
    if args.import_rows:
        add_import_rows(os.path.join(args.dir, "KorvanetRES.s3db"))
        return 0
    os.makedirs(args.dir, exist_ok=True)
    for name in ("KorvanetLOC.s3db", "Korvanet.s3db", "KorvanetRES.s3db"):
        path = os.path.join(args.dir, name)
        if os.path.exists(path):
            os.remove(path)
    make_loc(os.path.join(args.dir, "KorvanetLOC.s3db"))
    make_glob(os.path.join(args.dir, "Korvanet.s3db"))
    make_res(os.path.join(args.dir, "KorvanetRES.s3db"), args.rows)
    if args.sync:
        add_sync_tables(args.dir, args.log_rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
