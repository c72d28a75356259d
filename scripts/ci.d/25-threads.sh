#!/usr/bin/env bash
# Several threads calling into the library at once, under ThreadSanitizer: only the library, the
# simulator and the thread test are built (in build-tsan), and any report of the sanitizer fails
# the step, as does a run that tested nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh
jobs=$(scripts/jobs.sh 6)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=thread \
  -DTARVIK_BUILD_TOOLS=OFF -DTARVIK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target thread_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# ThreadSanitizer needs the address layout it knows; kernels with more randomisation than it
# expects are run without it.
run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
log=build-tsan/thread_tests.log
"${run[@]}" build-tsan/tests/threads/thread_tests --gtest_color=no 2>&1 | tee "$log"
passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log")
if [ -z "$passed" ] || [ "$passed" = 0 ] || grep -q "WARNING: ThreadSanitizer" "$log"; then
  echo "thread test under ThreadSanitizer: failed or ran nothing" >&2
  exit 1
fi
echo "thread test under ThreadSanitizer: $passed tests passed"
