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
  trap 'kill $holder 2>/dev/null || true' EXIT INT TERM
  sleep 1
fi
if [ -e "$out/.idle-held" ]; then
  export KORVA_BENCH_IDLE="CPU idle states held at polling (cpu_dma_latency 0)"
else
  export KORVA_BENCH_IDLE="CPU idle states not held (no write access to /dev/cpu_dma_latency)"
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
echo >&2
python3 "$root/bench/table.py" "$out"
exit $status
