#!/usr/bin/env bash
# Stress run of the engines' broken-reply tests (not part of make test): each test runs N times,
# P runs at a time, while H shell busy loops keep the cores loaded, every run bounded by a
# time-out. Prints the runs, passes and failures of each test; the log of every failed run
# (a failed check, a ThreadSanitizer report, a time-out: exit status 124) is kept.
#
#   cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
#     -DBRISKLET_SANITIZE=thread
#   cmake --build build-tsan --target download_engine_tests -j 2
#   tests/stress-engines.sh build-tsan [N=500] [P=4] [H=P]
#
# H=0 runs without the hog. Environment: STRESS_TESTS (the tests, space-separated),
# STRESS_TIMEOUT (seconds a run may take, 120), STRESS_LOGS (where failed runs' logs go,
# <build>/stress-logs/<date-time>).
set -u
build=${1:?usage: $0 BUILD_DIR [N] [P] [H]}
runs=${2:-500} parallel=${3:-4}
hog=${4:-$parallel}
tests=${STRESS_TESTS:-InPlaceDownloadTest.BrokenBlockRepliesAreResumed PartFileDownloadTest.BrokenRepliesAreFetchedAgain}
bin=$(find "$build" -name download_engine_tests -type f -perm -u+x | head -n 1)
[ -n "$bin" ] || { echo "no download_engine_tests in $build" >&2; exit 2; }
logs=${STRESS_LOGS:-$build/stress-logs/$(date +%Y%m%d-%H%M%S)}
mkdir -p "$logs"
export bin logs STRESS_TIMEOUT=${STRESS_TIMEOUT:-120}

hogs=()
trap '[ ${#hogs[@]} -eq 0 ] || kill "${hogs[@]}" 2>/dev/null' EXIT
for ((i = 0; i < hog; i++)); do
  (while :; do :; done) &
  hogs+=($!)
done

# One run: prints "pass TEST" or "fail TEST STATUS", keeping the log of a failure.
one() {
  local test=$1 log="$logs/$1.$2.log" status
  timeout -k 10 "$STRESS_TIMEOUT" "$bin" --gtest_filter="$test" >"$log" 2>&1
  status=$?
  # A filter that matches no test also exits 0: a pass is one test run and passed.
  [ "$status" -eq 0 ] && ! grep -q '^\[  PASSED  \] 1 test' "$log" && status=no-test
  if [ "$status" = 0 ]; then
    rm -f "$log"
    echo "pass $test"
  else
    echo "fail $test $status $log"
  fi
}
export -f one

echo "$bin: $runs runs of each test, $parallel at a time, $hog busy loops; failed logs in $logs"
start=$(date +%s)
for ((r = 1; r <= runs; r++)); do
  for t in $tests; do echo "$t $r"; done
done | xargs -P "$parallel" -L 1 bash -c 'one "$@"' _ | tee "$logs/results.txt" |
  awk '$1 == "fail" { print "FAILED", $2, "status", $3, "log", $4; fflush() }
       { runs[$2]++; if ($1 == "pass") pass[$2]++; else fail[$2]++ }
       END { for (t in runs) printf "%s: %d runs, %d passed, %d failed\n", t, runs[t], pass[t], fail[t] }'
echo "took $(($(date +%s) - start)) s"
! grep -q '^fail' "$logs/results.txt"
