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
