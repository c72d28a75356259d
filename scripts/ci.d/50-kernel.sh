#!/usr/bin/env bash
# The library against the real Linux HID stack: chips emulated on /dev/uhid, as USB gadgets and
# through USB/IP in a qemu guest (scripts/kernel-test.sh). First a run with a deliberate fault,
# which must fail on every path, so that a guest that silently tests nothing on one cannot
# pass; then the real run, which fails if any path fails or runs nothing.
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
for path in uhid gadget usbip; do
  grep -q "^kernel: $path path: [0-9]* checks, [1-9][0-9]* failed" build/kernel-guest/fault-run.log || {
    echo "kernel test: the run with chips answering a wrong echo passed on the $path path" >&2
    grep '^kernel: ' build/kernel-guest/fault-run.log >&2
    exit 1
  }
done
echo "kernel test: the deliberate fault (wrong echo) was caught on every path"
scripts/kernel-test.sh
