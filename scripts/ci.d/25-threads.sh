#!/usr/bin/env bash
# Several threads calling into the library at once, under ThreadSanitizer: only the library, the
# simulator, the thread test and the chip watch's test (its own thread, its callbacks, Stop from
# other threads) are built (in build-tsan), and any report of the sanitizer fails the step, as
# does a run that tested nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh
jobs=$(scripts/jobs.sh 6)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=thread \
  -DTARVIK_BUILD_TOOLS=OFF -DTARVIK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target thread_tests chip_watch_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# ThreadSanitizer needs the address layout it knows; kernels with more randomisation than it
# expects are run without it.
run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
for program in tests/threads/thread_tests tests/watch/chip_watch_tests; do
  log=build-tsan/${program##*/}.log
  "${run[@]}" "build-tsan/$program" --gtest_color=no 2>&1 | tee "$log"
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log")
  if [ -z "$passed" ] || [ "$passed" = 0 ] || grep -q "WARNING: ThreadSanitizer" "$log"; then
    echo "${program##*/} under ThreadSanitizer: failed or ran nothing" >&2
    exit 1
  fi
  echo "${program##*/} under ThreadSanitizer: $passed tests passed"
done
