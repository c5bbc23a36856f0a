#!/bin/sh
# Runs every benchmark of a bench build and prints one table, each figure beside
# the floor measured in the same run.
#
#   run-bench.sh BUILD_DIR
#
# The raw results of each benchmark stay in BUILD_DIR/bench-results/ (<name>.json
# and its console output <name>.txt).
set -eu
dir=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
out="$dir/bench-results"
mkdir -p "$out"
rm -f "$out"/*.json "$out"/*.txt
# Keep the CPUs out of deep idle states while measuring, when allowed: on a
# virtual machine waking a halted CPU costs tens of microseconds, which would
# swamp the round trips of figure and floor alike. The request holds as long as
# the holder keeps the device open.
rm -f "$out/.idle-held"
if [ -w /dev/cpu_dma_latency ]; then
  ( exec 3>/dev/cpu_dma_latency && printf 0 >&3 && : >"$out/.idle-held" && exec sleep 86400 ) 2>/dev/null &
  holder=$!
  sleep 1
fi
if [ -e "$out/.idle-held" ]; then
  export KORVA_BENCH_IDLE="CPU idle states held at polling (cpu_dma_latency 0)"
else
  export KORVA_BENCH_IDLE="CPU idle states not held (no write access to /dev/cpu_dma_latency)"
fi
# A throwaway PostgreSQL cluster on 127.0.0.1 in a temporary folder, as the
# outside yardstick of the query benchmark (KORVA_BENCH_PG); stopped at the end.
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
pgdir=""
pg_stop() {
  if [ -n "$pgdir" ]; then
    $pgrun "$pgbin/pg_ctl" -D "$pgdir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$pgdir"
    pgdir=""
  fi
}
cleanup() {
  pg_stop
  if [ -n "${holder:-}" ]; then kill "$holder" 2>/dev/null || true; fi
}
trap cleanup EXIT INT TERM
if [ -n "$pgbin" ] && [ -x "$pgbin/initdb" ]; then
  pgdir=$(mktemp -d)
  pgrun=""
  if [ "$(id -u)" = 0 ]; then
    # The server refuses to run as root.
    chown postgres "$pgdir" && pgrun="runuser -u postgres --"
  fi
  pgport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  if $pgrun "$pgbin/initdb" -D "$pgdir/data" -A trust -U korva --no-sync >"$out/postgres-init.txt" 2>&1 &&
     $pgrun "$pgbin/pg_ctl" -D "$pgdir/data" -l "$pgdir/log" -w \
       -o "-c listen_addresses=127.0.0.1 -p $pgport -k $pgdir -c fsync=off" start >>"$out/postgres-init.txt" 2>&1; then
    export KORVA_BENCH_PG="host=127.0.0.1 port=$pgport user=korva dbname=postgres"
    PG_VERSION_TEXT=$("$pgbin/postgres" --version 2>/dev/null || echo PostgreSQL)
    export KORVA_BENCH_PG_VERSION="$PG_VERSION_TEXT"
  else
    echo "PostgreSQL did not start; see $out/postgres-init.txt" >&2
    pg_stop
  fi
fi
status=0
for b in "$dir"/bench/*_bench; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "running $name ..." >&2
  if ! "$b" --benchmark_out="$out/$name.json" --benchmark_out_format=json >"$out/$name.txt" 2>&1; then
    echo "$name failed; see $out/$name.txt" >&2
    status=1
  fi
done
pg_stop
echo >&2
python3 "$root/bench/table.py" "$out"
exit $status
