#!/bin/sh
# Runs every libFuzzer target of a fuzz build for a bounded number of executions.
set -eu
dir=$1; runs=$2
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for t in "$dir"/fuzz/*_fuzz; do
  [ -x "$t" ] || continue
  name=$(basename "$t" _fuzz)
  work="$dir/fuzz-corpus/$name"; mkdir -p "$work"
  seeds="$root/fuzz/corpus/$name"
  echo "== $name ($runs runs)"
  if [ -d "$seeds" ]; then
    "$t" -runs="$runs" -max_len=65536 "$work" "$seeds" || status=1
  else
    "$t" -runs="$runs" -max_len=65536 "$work" || status=1
  fi
done
exit $status
