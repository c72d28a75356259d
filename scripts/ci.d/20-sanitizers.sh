#!/usr/bin/env bash
# The library and every test built with AddressSanitizer and UndefinedBehaviorSanitizer, in
# build-asan beside the normal build; any sanitizer report fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh
jobs=$(scripts/jobs.sh 8)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"
