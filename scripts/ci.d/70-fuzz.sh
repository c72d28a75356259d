#!/usr/bin/env bash
# The fuzz targets (fuzz/) built with Clang, libFuzzer, ASan and UBSan, each run from its committed
# corpus; together they take about a minute (TARVIK_FUZZ_SECONDS): from it a twelfth each for the
# flash layout parsers (layout files, descriptors, FMAPs: small and quick), then of the rest half
# for the library's operations and a quarter each for the tool's input parsers and its state-file
# loader. New inputs go
# to a scratch folder, never into the repo; a crash leaves its input in build-fuzz/artifacts/ and
# fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh clang-14 libclang-rt-14-dev
jobs=$(scripts/jobs.sh 8)
seconds=${TARVIK_FUZZ_SECONDS:-60}

CXX=clang++-14 CC=clang-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVIK_BUILD_FUZZ=ON -DTARVIK_SANITIZE=address,undefined -DTARVIK_BUILD_TESTS=OFF \
  -DTARVIK_BUILD_TOOLS=OFF -DTARVIK_BUILD_EXAMPLES=OFF >/dev/null
targets=(tarvik_fuzz tarvik_fuzz_tool_input tarvik_fuzz_sim_state tarvik_fuzz_layout_file
  tarvik_fuzz_descriptor tarvik_fuzz_fmap)
cmake --build build-fuzz -j"$jobs" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p build-fuzz/artifacts
# fuzz TARGET CORPUS SECONDS
fuzz() {
  local target=$1 corpus=$2 time=$3
  local work=build-fuzz/corpus-work/$target log=build-fuzz/$target.log
  [ -n "$(ls -A "$corpus")" ] || { echo "$corpus holds no inputs" >&2; exit 1; }
  rm -rf "$work" && mkdir -p "$work"
  echo "-- $target for ${time}s"
  build-fuzz/fuzz/"$target" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ "$work" "$corpus" 2>"$log" || {
    grep -v -E '^(#[0-9]+|	NEW_FUNC)' "$log" | tail -60
    echo "fuzzing $target found a fault; the input is in build-fuzz/artifacts/" >&2
    exit 1
  }
  grep -E 'DONE|stat::number_of_executed_units' "$log" || true
}
twelfth=$(( seconds / 12 > 0 ? seconds / 12 : 1 ))
fuzz tarvik_fuzz_layout_file fuzz/corpus-layout-file "$twelfth"
fuzz tarvik_fuzz_descriptor fuzz/corpus-descriptor "$twelfth"
fuzz tarvik_fuzz_fmap fuzz/corpus-fmap "$twelfth"
seconds=$(( seconds - 3 * twelfth > 3 ? seconds - 3 * twelfth : 3 ))
quarter=$(( seconds / 4 > 0 ? seconds / 4 : 1 ))
fuzz tarvik_fuzz fuzz/corpus $(( seconds - 2 * quarter > 0 ? seconds - 2 * quarter : 1 ))
fuzz tarvik_fuzz_tool_input fuzz/corpus-tool-input "$quarter"
fuzz tarvik_fuzz_sim_state fuzz/corpus-sim-state "$quarter"
