#!/bin/sh
# Runs every benchmark binary of a bench build.
set -eu
dir=$1
for b in "$dir"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
