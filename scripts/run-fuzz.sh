#!/bin/sh
# Runs every libFuzzer target of a fuzz build, up to one per core at a time.
#
#   run-fuzz.sh BUILD_DIR [RUNS] [SECONDS]
#
# Each target stops after RUNS executions (default 200000) or SECONDS seconds
# (default 600), whichever comes first. Its grown corpus stays in
# BUILD_DIR/fuzz-corpus/<name>, its output in BUILD_DIR/fuzz-logs/<name>.log and
# any crashing input in BUILD_DIR/fuzz-artifacts/<name>/. The exit status is 1
# when a target found something.
set -eu
dir=$(cd "$1" && pwd); runs=${2:-200000}; seconds=${3:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$dir/fuzz-logs"

one() {
  t=$1
  name=$(basename "$t" _fuzz)
  work="$dir/fuzz-corpus/$name"; art="$dir/fuzz-artifacts/$name"
  rm -rf "$art"; mkdir -p "$work" "$art"
  seeds="$root/fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds=
  # -rss_limit_mb: the sanitizers' quarantine alone takes a few hundred MB.
  "$t" -runs="$runs" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 \
       -print_final_stats=1 -artifact_prefix="$art/" "$work" $seeds \
       >"$dir/fuzz-logs/$name.log" 2>&1 || true
}

if [ "${RUN_FUZZ_ONE:-}" ]; then
  one "$RUN_FUZZ_ONE"
  exit 0
fi

targets=$(ls "$dir"/fuzz/*_fuzz 2>/dev/null || true)
[ -n "$targets" ] || { echo "no fuzz targets in $dir/fuzz" >&2; exit 1; }
echo "fuzzing $(echo "$targets" | wc -l) targets, $jobs at a time: at most $runs runs or ${seconds}s each"
echo "$targets" | xargs -P "$jobs" -I{} env RUN_FUZZ_ONE={} sh "$0" "$dir" "$runs" "$seconds"

status=0
for t in $targets; do
  name=$(basename "$t" _fuzz)
  log="$dir/fuzz-logs/$name.log"
  done_line=$(grep -E '^Done [0-9]+ runs' "$log" | tail -1 || true)
  found=$(ls "$dir/fuzz-artifacts/$name" 2>/dev/null | wc -l)
  if [ "$found" -gt 0 ] || grep -qE '^==[0-9]+==ERROR|deadly signal|^SUMMARY: ' "$log"; then
    echo "$name: FOUND a fault (see $log; $found crashing input(s) in $dir/fuzz-artifacts/$name)"
    status=1
  elif [ -z "$done_line" ]; then
    echo "$name: did not finish (see $log)"
    status=1
  else
    echo "$name: ${done_line#Done }, nothing found"
  fi
done
exit $status
