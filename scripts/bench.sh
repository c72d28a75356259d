#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them and prints the table of the library's performance
# figures: the cost of an exchange beside the bare transport (a socketpair with an echo thread,
# and a single-thread FIFO), heap allocations per exchange, discovery against the number of HID
# interfaces, reports per operation, SPI transfer time against the poll floor, SPI throughput of
# each poll policy on the simulator's timed link ("spi <policy> <bytes> B: ..." lines), flash
# read and write rates against the protocol's ceiling, the gang lines: a flash write on each of
# N simulated chips from N threads at once against one chip alone ("gang <N> chips: ..."), and
# the tool's gang write on 4 simulated chips against one, and the simulator's state file of a
# 160 MiB image saved and loaded again. Ratios are measured side by side in one run; no absolute
# time is judged.
#
# Usage: scripts/bench.sh          the full run (about six minutes, five of them the gang lines)
#        scripts/bench.sh --smoke  each program once, briefly, to see that it runs (CI)
# JOBS=N limits the build to N parallel jobs (at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=full
if [ "${1:-}" = "--smoke" ]; then
  mode=smoke
  export TARVIK_BENCH_SMOKE=1  # the gang lines write a few KiB only
fi
tools=OFF
[ "$mode" = full ] && tools=ON  # the tool's gang write

scripts/setup.sh libbenchmark-dev
build=${TARVIK_BENCH_BUILD_DIR:-build-bench}
jobs=$(scripts/jobs.sh 8)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_BUILD_BENCHMARKS=ON \
  -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_TOOLS=$tools -DTARVIK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

if [ "$mode" = smoke ]; then
  flags=(--benchmark_min_time=0.001 --benchmark_repetitions=1)
else
  flags=(--benchmark_min_time=0.2 --benchmark_repetitions=5
         --benchmark_enable_random_interleaving=true)
fi

programs=(exchange_bench discovery_bench report_count_bench spi_transfer_bench flash_bench gang_bench
          sim_state_bench)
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

# The tool's gang write: a 256 KiB image onto 4 simulated chips at once (--all), against one
# (--device 0), the simulator on its wall clock; the same ratio as the gang lines.
if [ "$mode" = full ] && [ -x "$build/tools/tarvik" ]; then
  echo "running the tool's gang write ..." >&2
  work=$(mktemp -d)
  head -c 262144 /dev/urandom >"$work/image.bin"
  tool_seconds() {  # tool_seconds ARGS...: wall seconds of one write on fresh chips
    local chip='{"flash": {"size": 1048576}}'
    echo "{\"chips\": [$chip, $chip, $chip, $chip]}" >"$work/state.json"
    local start end
    start=$(date +%s.%N)
    "$build/tools/tarvik" --simulate --sim-state "$work/state.json" --sim-wall-clock --fast-poll \
      "$@" flash write "$work/image.bin" >/dev/null || { echo "bench: the tool's gang write failed" >&2; exit 1; }
    end=$(date +%s.%N)
    awk "BEGIN {print $end - $start}"
  }
  one=$(tool_seconds --device 0)
  four=$(tool_seconds --all)
  awk -v one="$one" -v four="$four" 'BEGIN {
    printf "tool gang 4 chips: %.2f KiB/s, %.2f of N x one chip (one chip %.2f KiB/s)\n",
           4 * 256 / four, one / four, 256 / one }' >>"$figures"
  echo "   T: tool lines: tarvik --simulate --sim-wall-clock --fast-poll flash write of 256 KiB, --all on 4 chips against --device 0, each run a process of its own with fresh chips" >>"$figures"
  rm -rf "$work"
fi

# The table: one row per figure ("N|figure|measured|goal|holds"), then the details.
echo
awk -F'|' 'NF == 5 { printf "%-3s %-52s %-16s %-16s %s\n", $1, $2, $3, $4, $5 }' \
  <(echo "#|figure|measured|goal|holds") "$figures"
echo
grep -v -E '^[^ ]+[|]' "$figures" | sed 's/^   //'
echo
echo "Google Benchmark output of each program: $out/"
