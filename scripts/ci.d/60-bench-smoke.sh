#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each program once, briefly: a smoke test that they
# build and run. No timing is judged.
set -euo pipefail
cd "$(dirname "$0")/../.."
TARVIK_BENCH_BUILD_DIR=build-bench-smoke scripts/bench.sh --smoke
