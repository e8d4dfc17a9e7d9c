#!/usr/bin/env bash
# Runs every fuzz_* binary of a fuzz build for a bounded time each, seeded from the inputs kept
# in fuzz/corpus/<target>/. A failing target does not stop the others: every target runs, the
# input of each failure is kept in <build>/fuzz/failures/<target>/, and the summary at the end
# names every failure (exit status 1 when there was one).
set -uo pipefail
dir=${1:-build-fuzz}; seconds=${2:-60}
seeds="$(cd "$(dirname "$0")" && pwd)/corpus"
failures="$dir/fuzz/failures"
found=0; failed=(); summary=()
for f in "$dir"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  found=1
  name=$(basename "$f")
  corpus="$dir/fuzz/corpus-$name"; mkdir -p "$corpus" "$failures/$name"
  seed=(); [ -d "$seeds/$name" ] && seed=("$seeds/$name")
  log="$dir/fuzz/$name.log"
  echo "== $name for ${seconds}s"
  if "$f" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$failures/$name/" \
      "$corpus" "${seed[@]}" >"$log" 2>&1; then
    status=ok
  else
    status=FAILED; failed+=("$name")
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  [ -n "$runs" ] || runs=$(grep -o '#[0-9]*' "$log" | tail -1 | tr -d '#')
  summary+=("$(printf '%-32s %-6s %12s inputs' "$name" "$status" "${runs:-?}")")
  [ "$status" = ok ] || tail -30 "$log"
done
[ $found -eq 1 ] || { echo "no fuzz targets built"; exit 1; }
echo "== summary (logs in $dir/fuzz/*.log)"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "failed: ${failed[*]} (inputs in $failures/)"
  exit 1
fi
