#!/usr/bin/env python3
"""Prints the benchmark figures of one run as one table, each beside its floor.

    table.py RESULTS_DIR

RESULTS_DIR holds the Google Benchmark JSON files of one run (<name>.json).
A repeated benchmark stands in the table with its median repetition.
The exit status is 0 even when a goal is missed: the table says so.
"""
import glob
import json
import os
import sys


def load(directory):
    runs, context = {}, {}
    for path in sorted(glob.glob(os.path.join(directory, "*.json"))):
        with open(path) as f:
            try:
                data = json.load(f)
            except ValueError:
                continue
        context = context or data.get("context", {})
        for b in data.get("benchmarks", []):
            kind = b.get("run_type", "iteration")
            if kind == "iteration":
                runs[b["name"]] = b
            elif kind == "aggregate" and b.get("aggregate_name") == "median":
                # Repeated benchmarks are reported by their median.
                runs[b["run_name"]] = b
    return runs, context


PG_NAME = (os.environ.get("KORVA_BENCH_PG_VERSION") or "PostgreSQL").replace("postgres (PostgreSQL) ", "PostgreSQL ")

SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def seconds(run):
    """Real time of one iteration, in seconds."""
    return run["real_time"] * SCALE[run.get("time_unit", "ns")]


def fmt_time(s):
    if s >= 1:
        return "%.2f s" % s
    if s >= 1e-3:
        return "%.2f ms" % (s * 1e3)
    return "%.1f us" % (s * 1e6)


def fmt_rate(bytes_per_second):
    return "%.1f MB/s" % (bytes_per_second / 1e6)


def fmt_qps(q):
    return "%.0f q/s" % q


class Table:
    def __init__(self):
        self.rows = []
        self.missing = []

    def add(self, item, what, figure, floor, ratio, goal, met):
        self.rows.append((item, what, figure, floor, ratio, goal, met))

    def lack(self, item, what):
        self.rows.append((item, what, "no result", "", "", "", "?"))

    def print(self):
        head = ("#", "Measure", "Figure", "Floor (same run)", "Ratio", "Goal", "Met")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(len(head))]
        line = "  ".join("%-*s" % (w, h) for w, h in zip(widths, head))
        print(line)
        print("-" * len(line))
        last = None
        for r in self.rows:
            cells = list(r)
            if cells[0] == last:
                cells[0] = ""
            else:
                last = cells[0]
            print("  ".join("%-*s" % (w, str(c)) for w, c in zip(widths, cells)))


def yes(ok):
    return "yes" if ok else "NO"


def find(runs, prefix):
    """The run whose name is prefix, or prefix followed by "/" and options."""
    for name, run in runs.items():
        if name == prefix or name.startswith(prefix + "/"):
            if not run.get("error_occurred"):
                return run
    return None


def roundtrip(table, runs):
    cases = [(1, "1", 1.5), (1000, "1,000", 2.0), (10000, "10,000", 2.0)]
    for rows, label, goal in cases:
        item = "1" if rows == 1 else "2"
        what = "QueryClientDB, %s row%s x 10 cols" % (label, "" if rows == 1 else "s")
        run = find(runs, "BM_QueryRoundTrip/%d" % rows)
        if not run:
            table.lack(item, what)
            continue
        ratio = run["ratio"]
        table.add(item, what, fmt_time(seconds(run)),
                  fmt_time(run["floor_us"] * 1e-6) + " (in-process query + bare loopback)",
                  "%.2fx" % ratio, "<= %.1fx" % goal, yes(ratio <= goal))
        # The same query and rows through libpq, against PostgreSQL on loopback.
        pg_goal = 1.2 if rows == 1 else 2.0
        if "pg_us" in run:
            pg_ratio = run["pg_ratio"]
            table.add(item, what + ", beside PostgreSQL", fmt_time(seconds(run)),
                      fmt_time(run["pg_us"] * 1e-6) + " (%s, libpq, loopback)" % PG_NAME,
                      "%.2fx" % pg_ratio, "<= %.1fx" % pg_goal, yes(pg_ratio <= pg_goal))
        else:
            table.lack(item, what + ", beside PostgreSQL")


def clientrows(table, runs):
    for rows, label in [(1, "1 row"), (1000, "1,000 rows"), (10000, "10,000 rows")]:
        what = "client dbTP()->query into row hashes, %s x 10 cols" % label
        run = find(runs, "BM_ClientRowHashes/%d" % rows)
        if not run:
            table.lack("7", what)
            continue
        ratio = run["ratio"]
        table.add("7", what, fmt_time(seconds(run)),
                  fmt_time(run["bare_us"] * 1e-6) + " (bare QueryClientDB)",
                  "%.2fx" % ratio, "<= 1.3x", yes(ratio <= 1.3))


def fieldimport(table, runs):
    what = "field vehicle import, 1,000 new vehicles (four days of 250)"
    run = find(runs, "BM_FieldImport")
    if not run:
        table.lack("11", what)
        return
    ratio = run["ratio"]
    table.add("11", what, fmt_time(seconds(run)),
              fmt_time(run["bare_ms"] * 1e-3) + " (bare round trips: list, duplicate test, fetch, insert)",
              "%.2fx" % ratio, "<= 1.3x", yes(ratio <= 1.3))


def tablesync(table, runs):
    what = "table sync of 10,000 rows x 10 cols to the field server"
    run = find(runs, "BM_TableSync")
    if not run:
        table.lack("10", what)
        return
    ratio = run["ratio"]
    table.add("10", what + " (%.0f rows/s)" % run["rows_per_s"], fmt_time(seconds(run)),
              fmt_time(run["bare_us"] * 1e-6) + " (bare ExecClientDB, 51 rows a text)",
              "%.2fx" % ratio, "<= 1.3x", yes(ratio <= 1.3))
    if "speedup" not in run:
        table.lack("10", "table sync beside every row sent alone")
        return
    # A comparison only: the commits every 51 rows, which both make, bound it.
    speedup = run["speedup"]
    table.add("10", "table sync, rows per second beside every row sent alone", "%.0f rows/s" % run["rows_per_s"],
              "%.0f rows/s (every row alone, in its savepoint)" % run["per_row_rows_per_s"],
              "%.2fx" % speedup, "", "")


def concurrency(table, runs):
    run = find(runs, "BM_ConcurrentClients")
    goals = {8: 2.0, 64: 3.0}
    for n in (1, 8, 64):
        what = "%d client%s at once, one-row query" % (n, "" if n == 1 else "s")
        if not run or ("qps_%d" % n) not in run:
            table.lack("3", what)
            continue
        qps, errors = run["qps_%d" % n], int(run["errors_%d" % n]) + int(run.get("busy_%d" % n, 0))
        figure = "%s, %d errors" % (fmt_qps(qps), errors)
        if n == 1:
            table.add("3", what, figure, "", "", "0 errors", yes(errors == 0))
            continue
        ratio = qps / run["qps_1"] if run["qps_1"] > 0 else 0.0
        goal = ">= %.0fx, 0 errors" % goals[n]
        met = errors == 0 and ratio >= goals[n]
        table.add("3", what, figure, fmt_qps(run["qps_1"]) + " (1 client)", "%.2fx" % ratio, goal, yes(met))
    what = "7 readers + 1 writer at once"
    if not run or "mixed_read_qps" not in run:
        table.lack("3", what)
        return
    errors, busy = int(run["mixed_errors"]), int(run["mixed_busy"])
    figure = "%s reads, %s writes, %d errors, %d busy" % (fmt_qps(run["mixed_read_qps"]),
                                                          fmt_qps(run["mixed_write_qps"]), errors, busy)
    ratio = run["mixed_read_qps"] / run["qps_8"] if run.get("qps_8", 0) > 0 else 0.0
    table.add("3", what, figure, fmt_qps(run.get("qps_8", 0)) + " (8 readers)", "%.2fx" % ratio,
              "0 errors, 0 busy", yes(errors == 0 and busy == 0))


def locks(table, runs):
    run = find(runs, "BM_ReadsBesideLongRead")
    what = "8 clients' short reads beside a long read and a waiting write: median"
    if not run:
        table.lack("3", what)
    else:
        ratio, errors = run["ratio"], int(run["errors"])
        table.add("3", what, "%s, %d errors" % (fmt_time(run["median_ms"] * 1e-3), errors),
                  fmt_time(run["floor_median_ms"] * 1e-3) + " (the same reads alone)", "%.2fx" % ratio,
                  "<= 2x, 0 errors", yes(ratio <= 2.0 and errors == 0))
        table.add("3", "the slowest of those reads (%d)" % int(run["reads"]), fmt_time(run["max_ms"] * 1e-3), "", "",
                  "<= 1 s", yes(run["max_ms"] <= 1000))
        after = run["write_after_end_ms"]
        table.add("3", "the waiting write, from the long read's end",
                  fmt_time(after * 1e-3) if after >= 0 else "refused", "", "", "<= 1 s, waited",
                  yes(0 <= after <= 1000 and run["write_waited"] == 1))
        among = run["write_among_ms"]
        table.add("3", "a write among 64 clients reading all the time",
                  fmt_time(among * 1e-3) if among >= 0 else "refused",
                  fmt_time(run["write_alone_ms"] * 1e-3) + " (the write alone)", "", "<= 1 s",
                  yes(0 <= among <= 1000 and int(run["among_read_errors"]) == 0))
    run = find(runs, "BM_AttachedWritesBesideReaders")
    what = "readers of KorvanetRES.s3db beside 2 writers through client.db's ATTACH"
    if not run:
        table.lack("3", what)
        return
    failed = int(run["failed_reads"])
    figure = "%s, %d failed (writes %s, %d failed)" % (fmt_qps(run["reads_per_s"]), failed,
                                                        fmt_qps(run["writes_per_s"]), int(run["failed_writes"]))
    floor = run["floor_reads_per_s"]
    table.add("3", what, figure, fmt_qps(floor) + " (the readers alone)",
              "%.2fx" % (run["reads_per_s"] / floor) if floor > 0 else "", "0 failed reads",
              yes(failed == 0 and int(run["failed_writes"]) == 0))
    run = find(runs, "BM_AttachedInsertsAmongReads")
    what = "100 clients, an insert through ATTACH for every 3 reads: writes median / p99 / slowest"
    if not run:
        table.lack("3", what)
        return
    floor_p99 = run["floor_write_p99_ms"]
    ratio = run["write_p99_ms"] / floor_p99 if floor_p99 > 0 else 0.0
    errors = int(run["errors"])
    table.add("3", what, "%s / %s / %s" % (fmt_time(run["write_median_ms"] * 1e-3), fmt_time(run["write_p99_ms"] * 1e-3),
                                           fmt_time(run["write_max_ms"] * 1e-3)),
              "%s / %s / %s (the same clients' inserts alone)" % (
                  fmt_time(run["floor_write_median_ms"] * 1e-3), fmt_time(floor_p99 * 1e-3),
                  fmt_time(run["floor_write_max_ms"] * 1e-3)),
              "%.2fx (p99)" % ratio, "p99 <= 3x, slowest <= 1.5 s",
              yes(ratio <= 3.0 and run["write_max_ms"] <= 1500))
    table.add("3", "those clients' reads: p99 / slowest; requests; errors",
              "%s / %s; %s; %d errors%s" % (fmt_time(run["read_p99_ms"] * 1e-3), fmt_time(run["read_max_ms"] * 1e-3),
                                           fmt_qps(run["requests_per_s"]), errors,
                                           "" if run["all_present"] else "; answered inserts missing"),
              fmt_qps(run["floor_requests_per_s"]) + " (inserts alone)", "",
              "p99 <= 0.1 s, 0 errors, every insert present",
              yes(run["read_p99_ms"] <= 100 and errors == 0 and run["all_present"] == 1))


def handover(table, runs):
    run = find(runs, "BM_SharedLockHandOver")
    writers = int(run["writers"]) if run else 16
    cases = [("first_us", "shared lock: the last reader leaves, the first of %d waiting writers in: median" % writers),
             ("next_us", "shared lock: a writer leaves, the next of those waiting in: median")]
    for key, what in cases:
        if not run:
            table.lack("3", what)
            continue
        floor = run["floor_" + key]
        ratio = run[key] / floor if floor > 0 else 0.0
        table.add("3", what, fmt_time(run[key] * 1e-6),
                  fmt_time(floor * 1e-6) + " (the same threads woken through condition variables)",
                  "%.2fx" % ratio, "<= 3x", yes(0 < ratio <= 3.0))


def framer(table, runs):
    run = find(runs, "BM_FramerLinear")
    if not run:
        table.lack("4", "framer, requests in 128-byte pieces")
        return
    table.add("4", "framer, 1 MB of requests, 128-byte pieces",
              "%s (%s)" % (fmt_rate(run["small_bytes_per_second"]), fmt_time(run["small_ms"] * 1e-3)),
              "", "", "", "")
    ratio = run["ratio"]
    table.add("4", "framer, 10 MB of requests, 128-byte pieces",
              "%s (%s)" % (fmt_rate(run["bytes_per_second"]), fmt_time(seconds(run))),
              fmt_time(run["small_ms"] * 1e-3) + " (1 MB)", "%.2fx" % ratio, "<= 11x", yes(ratio <= 11.0))


def parser(table, runs):
    for arg, what in [(1, "Json::Parser, 1 MB one byte per call"), (4096, "Json::Parser, 1 MB in 4 KB slices")]:
        run = find(runs, "BM_ParserBesideQt/%d" % arg)
        if not run:
            table.lack("5", what)
            continue
        ratio = run["ratio"]
        table.add("5", what, fmt_rate(run["bytes_per_second"]),
                  fmt_rate(run["qt_bytes_per_second"]) + " (QJsonDocument)",
                  "%.2fx" % ratio, ">= 0.5x", yes(ratio >= 0.5))


def idle(table, runs):
    run = find(runs, "BM_IdleConnections/1000")
    if not run:
        table.lack("6", "1,000 idle connections")
        return
    n = int(run.get("connections", 0))
    rss = run["rss_mb"]
    table.add("6", "%d idle connections: server RSS" % n, "%.1f MB" % rss,
              "%.1f MB (no client)" % run["alone_rss_mb"],
              "%.2fx" % (rss / run["alone_rss_mb"]), "<= 100 MB", yes(rss <= 100.0))
    cpu = run["cpu_pct"]
    bare = run.get("bare_threads_cpu_pct", 0.0)
    table.add("6", "%d idle connections: server CPU over 10 s" % n, "%.1f %% of a core" % cpu,
              "%.1f %% (%d bare 100 ms waits)" % (bare, n),
              "%.2fx" % (cpu / bare) if bare > 0 else "", "<= 1 %", yes(cpu <= 1.0))


def accept(table, runs):
    run = find(runs, "BM_AcceptAndClose")
    what = "connections accepted and closed, 8 clients, log rows kept"
    if not run:
        table.lack("12", what)
        return
    rate = run["per_second"]
    floor = run["floor_per_second"]
    missing = int(run["rows_missing"])
    table.add("12", what + (" (%d rows missing)" % missing if missing else ""), "%.0f /s" % rate,
              "%.0f /s (bare accept loop)" % floor, "%.2fx" % (rate / floor) if floor > 0 else "",
              ">= 1,000 /s, no row lost", yes(rate >= 1000 and missing == 0))


def xnet(table, runs):
    run = find(runs, "BM_XNetReaderBesideParser")
    if not run:
        table.lack("8", "XNet reader, 1 MB of calls in 4 KB slices")
    else:
        ratio = run["ratio"]
        table.add("8", "XNet reader, 1 MB of calls in 4 KB slices", fmt_rate(run["bytes_per_second"]),
                  fmt_rate(run["parser_bytes_per_second"]) + " (Json::Parser alone)",
                  "%.2fx" % ratio, "<= 1.5x", yes(ratio <= 1.5))
    run = find(runs, "BM_XNetRoundTrip")
    if not run:
        table.lack("8", "XNet call round trips, loopback")
    else:
        table.add("8", "XNet call round trips, loopback", "%.0f calls/s" % run["items_per_second"], "", "", "", "")
def kept(table, runs):
    run = find(runs, "BM_KeptValues")
    what = "100,000 answers parsed, one small value kept of each: RSS growth"
    if not run:
        table.lack("9", what)
        return
    table.add("9", what, "%.1f MB" % run["rss_mb"],
              "%.1f MB (the kept values' own size)" % run["own_mb"],
              "%.2fx" % run["ratio"], "<= 2x", yes(run["ratio"] <= 2.0))


def others(runs):
    """Figures without a goal, for the record."""
    out = []
    for rows in (1, 1000, 10000):
        run = find(runs, "BM_QueryRoundTrip/%d" % rows)
        if run and "pieces_us" in run:
            out.append("  %-52s %s" % ("bare loopback exchange, %d row%s, 128-byte reads" % (rows, "" if rows == 1 else "s"),
                                       fmt_time(run["pieces_us"] * 1e-6)))
    run = find(runs, "BM_TableSync")
    if run and "bare_commit_us" in run:
        out.append("  %-52s %s" % ("table sync floor: time in its 197 commits", fmt_time(run["bare_commit_us"] * 1e-6)))
        out.append("  %-52s %s" % ("table sync through the dialog (label per row)", fmt_time(run["dialog_us"] * 1e-6)))
    if run and "read_us" in run:
        out.append("  %-52s %s" % ("table sync: station rows read into row hashes", fmt_time(run["read_us"] * 1e-6)))
        out.append("  %-52s %s" % ("table sync: INSERT texts of the rows made", fmt_time(run["build_us"] * 1e-6)))
    if run and run.get("shm_per_row_rows_per_s"):
        out.append("  %-52s %.0f rows/s beside %.0f rows/s alone (%.2fx)" % (
            "table sync, field folder in memory (tmpfs)", run["shm_rows_per_s"], run["shm_per_row_rows_per_s"],
            run["shm_rows_per_s"] / run["shm_per_row_rows_per_s"]))
        if run.get("shm_bare_us"):
            out.append("  %-52s %s" % ("table sync floor, field folder in memory (tmpfs)",
                                       fmt_time(run["shm_bare_us"] * 1e-6)))
    for name, label in [("BM_FramerRequests/1", "framer, 1 MB of requests, 1-byte pieces"),
                        ("BM_FramerRequests/65536", "framer, 1 MB of requests, 64 KB pieces"),
                        ("BM_FramerLargeObject/128", "framer, one 16 MB object, 128-byte pieces"),
                        ("BM_ToJson", "QAny::toJson, 1 MB document")]:
        run = runs.get(name)
        if run and not run.get("error_occurred") and "bytes_per_second" in run:
            out.append("  %-52s %s" % (label, fmt_rate(run["bytes_per_second"])))
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    runs, context = load(sys.argv[1])
    if not runs:
        sys.exit("no benchmark results in " + sys.argv[1])
    load_avg = context.get("load_avg") or []
    print("Benchmarks of %s: nproc %s, %s MHz, load average %s" % (
        context.get("date", "?"), os.cpu_count(), context.get("mhz_per_cpu", "?"),
        " ".join("%.2f" % x for x in load_avg) or "?"))
    if os.environ.get("KORVA_BENCH_IDLE"):
        print(os.environ["KORVA_BENCH_IDLE"])
    print()
    table = Table()
    roundtrip(table, runs)
    concurrency(table, runs)
    locks(table, runs)
    handover(table, runs)
    framer(table, runs)
    parser(table, runs)
    clientrows(table, runs)
    tablesync(table, runs)
    idle(table, runs)
    accept(table, runs)
    xnet(table, runs)
    kept(table, runs)
    fieldimport(table, runs)
    table.print()
    rest = others(runs)
    if rest:
        print()
        print("Other figures:")
        print("\n".join(rest))


if __name__ == "__main__":
    main()
