#!/usr/bin/env bash
# scripts/jobs.sh: JOBS wins, else the CPUs this process may use (taskset narrows them), never
# above a step's cap; a JOBS that is no count is refused rather than passed to the build.
set -uo pipefail
jobs=$1
failures=0
# expect WANT CAP [ENV...]
expect() {
  local want=$1 cap=$2
  shift 2
  local got
  got=$(env "$@" bash "$jobs" $cap 2>/dev/null) || got="refused"
  if [ "$got" != "$want" ]; then
    echo "jobs.sh $cap with $*: $got, not $want"
    failures=$((failures + 1))
  fi
}
cpus=$(nproc)
expect "$cpus" "" -u JOBS
expect "$cpus" "" JOBS=   # empty: as if unset
expect 3 "" JOBS=3
expect 2 2 JOBS=5
expect 1 8 JOBS=1
for bad in 0 -2 abc 2x 99999; do
  expect refused "" JOBS="$bad"
done
if command -v taskset >/dev/null && taskset -c 0 true 2>/dev/null; then
  got=$(env -u JOBS taskset -c 0 bash "$jobs")
  [ "$got" = 1 ] || { echo "under taskset -c 0: $got, not 1"; failures=$((failures + 1)); }
fi
[ $failures -eq 0 ] && echo "jobs.sh: every case passed"
exit $((failures > 0))
