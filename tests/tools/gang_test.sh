#!/usr/bin/env bash
# The tool's gang operation end to end against simulated chips: --all, --serial and --device
# given more than once run flash, status and info on every chip in parallel; each chip's lines
# start with its serial number; flash read writes one file per chip from a {serial} pattern
# (the serial number made safe as a file name); --json gives one object per chip with its error;
# the exit status is 0 only when every chip succeeded; other commands refuse a gang.
set -uo pipefail
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
sim() { "$tool" --simulate --sim-state state.json "$@"; }
json_check() {  # json_check FILE PYTHON-EXPRESSION-ON-j
  python3 -c "import json,sys; j=json.load(open(sys.argv[1])); sys.exit(0 if ($2) else 1)" "$1" ||
    fail "JSON check $2 on $(cat "$1")"
}

# Three chips; the third with a serial number that is no safe file name.
cat >state.json <<'JSON'
{"chips": [{}, {}, {"state": {"serial": "../up/x y"}}]}
JSON
head -c 12288 /dev/urandom >image.bin

sim --all status >out.txt 2>err.txt || fail "status --all: exit $?"
for serial in TV000001 TV000002 "../up/x y"; do
  grep -q "^$serial: password access " out.txt || fail "status --all: no lines of $serial"
done
[ "$(wc -l <out.txt)" -eq 15 ] || fail "status --all: $(wc -l <out.txt) lines, not 3 x 5"
grep -q $'\x1b' err.txt && fail "progress escapes without a terminal"

# Two of the three written; the one left out keeps its flash.
sim --device 0 --device 2 flash write image.bin >out.txt 2>err.txt || fail "flash write: exit $?"
[ "$(grep -c 'verified$' out.txt)" -eq 2 ] || fail "flash write: $(cat out.txt)"
sim --serial TV000001 --serial "../up/x y" flash read --length 12288 'dump-{serial}.bin' \
  >out.txt 2>err.txt || fail "flash read: exit $? $(cat err.txt)"
cmp -s dump-TV000001.bin image.bin || fail "flash read: chip 0's file is not the image"
cmp -s dump-.._up_x_y.bin image.bin || fail "flash read: the unsafe serial's file is wrong: $(ls)"
[ -e ../up ] && fail "a serial number reached outside the folder"
sim --serial TV000002 flash verify image.bin >/dev/null 2>&1 && fail "chip 1 was written too"

# One chip fails: the others' results stand, the failed one carries its error, exit 1.
sim --json --serial TV000001 --serial NOPE flash probe >out.json 2>err.txt
status=$?
[ $status -eq 1 ] || fail "a failed chip gives exit $status, not 1"
json_check out.json 'len(j) == 2 and j[0]["ok"] and j[0]["device"]["serial"] == "TV000001"'
json_check out.json 'j[0]["size"] > 0 and not j[1]["ok"] and "NOPE" in j[1]["error"]["message"]'
grep -q '^tarvik: NOPE: no device' err.txt || fail "the failure is not named by its serial"
sim --json --all info >out.json 2>err.txt || fail "info --all: exit $?"
json_check out.json 'len(j) == 3 and all(c["ok"] and "usb" in c for c in j)'

# Refusals before anything runs: a command for one chip, one file for several, stdin for several.
sim --all eeprom read 0 >/dev/null 2>err.txt
[ $? -eq 2 ] || fail "eeprom read --all is not refused as usage"
sim --all flash read one.bin >/dev/null 2>err.txt
[ $? -eq 2 ] || fail "flash read of several chips into one file is not refused"
[ -e one.bin ] && fail "one.bin was written"
sim --all flash write - <image.bin >/dev/null 2>err.txt
[ $? -eq 2 ] || fail "flash write - of several chips is not refused"

if [ $failures -ne 0 ]; then
  echo "gang: $failures failed" >&2
  exit 1
fi
echo "gang: all checks passed"
