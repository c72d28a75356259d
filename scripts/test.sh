#!/usr/bin/env bash
# Builds the project and runs every test: the main build's ctest suite, then each further check
# in scripts/ci.d/ (in name order). Each step installs what it needs itself.
# JOBS=N limits every build and test run to N parallel jobs (default: the CPUs this process may
# use, so `taskset -c 0-3 scripts/test.sh` builds with 4).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(scripts/jobs.sh)
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

steps=1
for step in scripts/ci.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== ${step#scripts/ci.d/}"
  bash "$step"
  steps=$((steps + 1))
done
# Every step stops the script on its first failure, so reaching here means all passed.
echo "checks: $steps passed, 0 failed"
