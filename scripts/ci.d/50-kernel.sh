#!/usr/bin/env bash
# The library against the real Linux HID stack: chips emulated on /dev/uhid, as USB gadgets and
# through USB/IP in a qemu guest (scripts/kernel-test.sh). First a run with a deliberate fault,
# which must fail on every path, so that a guest that silently tests nothing on one cannot
# pass; then a guest whose kernel panics on purpose, which must end within seconds, show the
# panic, be booted once more and fail; then the real run, which fails if any path fails or runs
# nothing.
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
panic_log=build/kernel-guest/panic-run.log
if scripts/kernel-test.sh --fault panic >"$panic_log" 2>&1; then
  echo "kernel test: the run whose guest kernel panics passed" >&2
  tail -30 "$panic_log" >&2
  exit 1
fi
for expected in 'sysrq triggered crash' 'booting the guest once more (retry 1 of 1' \
                'guest runs booted again after a kernel crash: 1' 'the guest kernel crashed again'; do
  grep -qF "$expected" "$panic_log" || {
    echo "kernel test: the panicking guest's run does not say \"$expected\" (see $panic_log)" >&2
    tail -30 "$panic_log" >&2
    exit 1
  }
done
# Each boot to the panic takes seconds; a guest left to sit until the time-out takes 600 s.
boots=$(grep -c '^guest run took' "$panic_log" || true)
slowest=$(awk '/^guest run took/ {if ($4 > m) m = $4} END {print m + 0}' "$panic_log")
[ "$boots" = 2 ] && [ "$(awk "BEGIN {print ($slowest < 120)}")" = 1 ] || {
  echo "kernel test: the panicking guest was booted $boots times, the slowest run $slowest s" >&2
  exit 1
}
echo "kernel test: the deliberate kernel panic ended each of its 2 runs within $slowest s, shown and retried once"
scripts/kernel-test.sh
