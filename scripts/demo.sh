#!/usr/bin/env bash
# Builds the tarvik command-line tool and runs a short session of it against a simulated chip,
# whose state a temporary file keeps from one command to the next. The build has a folder of its
# own, build-demo/, so that it and scripts/test.sh's Debug build in build/ never rebuild each
# other. JOBS=N limits the build to N parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(scripts/jobs.sh)
scripts/setup.sh
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-demo -j"$jobs" --target tarvik_cli

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
state="$workdir/state.json"

# Shows a command as typed, then runs it against the simulated chip.
tarvik() {
  printf '\n$ tarvik %s\n' "$*"
  ./build-demo/tools/tarvik --simulate --sim-state "$state" "$@"
}

echo "Each command below runs as: tarvik --simulate --sim-state $state ..."
tarvik list
tarvik info
tarvik spi config --txfer-size 8
tarvik spi config
tarvik spi transfer 9f 00 00 00 00 00 00 00   # the flash on the SPI bus: its identification
tarvik spi transfer 01 02 || true             # the wrong size: a clear refusal
tarvik eeprom write 0x10 de ad be ef
tarvik eeprom read 0x10 4
tarvik gpio set --dir 0x0F0 --val 0x00F
tarvik gpio get
tarvik spi config --power-up --mode 1
