#!/usr/bin/env bash
# Builds the project and runs every test: the main build's ctest suite, then each further check
# in scripts/ci.d/ (in name order). Each step installs what it needs itself.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

steps=1
for step in scripts/ci.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== ${step#scripts/ci.d/}"
  bash "$step"
  steps=$((steps + 1))
done
# Every step stops the script on its first failure, so reaching here means all passed.
echo "checks: $steps passed, 0 failed"
