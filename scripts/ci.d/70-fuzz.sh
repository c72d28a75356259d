#!/usr/bin/env bash
# The fuzz target (fuzz/) built with Clang, libFuzzer, ASan and UBSan, run for about a minute
# from the committed corpus. New inputs go to a scratch folder, never into the repo; a crash
# leaves its input in build-fuzz/artifacts/ and fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh clang-14 libclang-rt-14-dev
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
seconds=${TARVIK_FUZZ_SECONDS:-60}

CXX=clang++-14 CC=clang-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVIK_BUILD_FUZZ=ON -DTARVIK_SANITIZE=address,undefined -DTARVIK_BUILD_TESTS=OFF \
  -DTARVIK_BUILD_TOOLS=OFF -DTARVIK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target tarvik_fuzz

work=build-fuzz/corpus-work
rm -rf "$work" && mkdir -p "$work" build-fuzz/artifacts
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
build-fuzz/fuzz/tarvik_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ "$work" fuzz/corpus 2>build-fuzz/fuzz.log || {
  grep -v -E '^(#[0-9]+|	NEW_FUNC)' build-fuzz/fuzz.log | tail -60
  echo "fuzzing found a fault; the input is in build-fuzz/artifacts/" >&2
  exit 1
}
grep -E 'DONE|stat::number_of_executed_units' build-fuzz/fuzz.log || true
