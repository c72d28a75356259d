#!/usr/bin/env bash
# Prints how many jobs a script's parallel build (and test run) may use: JOBS when it is set, else
# the CPUs this process may run on (nproc, which follows taskset), and never more than CAP when
# the calling step gives one. Every script takes its job count from here.
# Usage: scripts/jobs.sh [CAP]
set -euo pipefail
jobs=${JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]{0,3}$ ]]; then
  echo "JOBS is the number of parallel build jobs, a whole number from 1, not '$jobs'" >&2
  exit 2
fi
cap=${1:-}
if [ -n "$cap" ] && [ "$jobs" -gt "$cap" ]; then
  jobs=$cap
fi
echo "$jobs"
