#!/usr/bin/env bash
# The library against the real Linux HID stack: chips emulated on /dev/uhid in a qemu guest
# (scripts/kernel-test.sh). First a run with a deliberate fault, which must fail, so that a
# guest that silently tests nothing cannot pass; then the real run.
set -euo pipefail
cd "$(dirname "$0")/../.."

mkdir -p build/kernel-guest
if scripts/kernel-test.sh --fault wrong-echo >build/kernel-guest/fault-run.log 2>&1; then
  echo "kernel test: the run with chips answering a wrong echo passed; the guest tests prove nothing" >&2
  tail -30 build/kernel-guest/fault-run.log >&2
  exit 1
fi
grep -q '^guest-result: .* [1-9][0-9]* failed' build/kernel-guest/guest.log || {
  echo "kernel test: the faulty run failed without a guest result (see build/kernel-guest/fault-run.log)" >&2
  tail -30 build/kernel-guest/fault-run.log >&2
  exit 1
}
echo "kernel test: the deliberate fault (wrong echo) was caught"
scripts/kernel-test.sh
