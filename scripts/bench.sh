#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them and prints the table of the library's performance
# figures: the cost of an exchange beside the bare transport (a socketpair with an echo thread,
# and a single-thread FIFO), heap allocations per exchange, discovery against the number of HID
# interfaces, reports per operation, SPI transfer time against the poll floor, SPI throughput of
# each poll policy on the simulator's timed link ("spi <policy> <bytes> B: ..." lines), flash
# read and write rates against the protocol's ceiling. Ratios are measured side by side in one
# run; no absolute time is judged.
#
# Usage: scripts/bench.sh          the full run (about a minute)
#        scripts/bench.sh --smoke  each program once, briefly, to see that it runs (CI)
# JOBS=N limits the build to N parallel jobs (at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=full
if [ "${1:-}" = "--smoke" ]; then
  mode=smoke
fi

scripts/setup.sh libbenchmark-dev
build=${TARVIK_BENCH_BUILD_DIR:-build-bench}
jobs=$(scripts/jobs.sh 8)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_BUILD_BENCHMARKS=ON \
  -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_TOOLS=OFF -DTARVIK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

if [ "$mode" = smoke ]; then
  flags=(--benchmark_min_time=0.001 --benchmark_repetitions=1)
else
  flags=(--benchmark_min_time=0.2 --benchmark_repetitions=5
         --benchmark_enable_random_interleaving=true)
fi

programs=(exchange_bench discovery_bench report_count_bench spi_transfer_bench flash_bench)
out="$build/bench/results"
mkdir -p "$out"
figures="$out/figures.txt"
: >"$figures"
for program in "${programs[@]}"; do
  if [ ! -x "$build/bench/$program" ]; then
    # The Linux backend's benchmarks are built only where that backend is.
    echo "   $program: not built on this system" >>"$figures"
    continue
  fi
  echo "running $program ..." >&2
  if ! TARVIK_BENCH_FIGURES="$figures" "$build/bench/$program" "${flags[@]}" \
       >"$out/$program.txt" 2>&1; then
    echo "bench: $program failed; its output:" >&2
    cat "$out/$program.txt" >&2
    exit 1
  fi
done

# The table: one row per figure ("N|figure|measured|goal|holds"), then the details.
echo
awk -F'|' 'NF == 5 { printf "%-3s %-52s %-16s %-16s %s\n", $1, $2, $3, $4, $5 }' \
  <(echo "#|figure|measured|goal|holds") "$figures"
echo
grep -v -E '^[^ ]+[|]' "$figures" | sed 's/^   //'
echo
echo "Google Benchmark output of each program: $out/"
