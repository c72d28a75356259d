#!/bin/sh
# The tarvik tool against chips served by the emulator program in the test guest. Run by the
# guest's /init with the emulator serving two chips (tags 0 and 1, through uhid or as USB
# gadgets) and its command FIFO open on descriptor 3, its answers in $CHIP_OUT.
tool="/opt/tarvik/tarvik --vid 0x1234 --pid 0x0042"
failures=0

fail() {
  echo "tool test: $*"
  failures=$((failures + 1))
}

# until_true TRIES COMMAND...: runs the command every 0.01 s until it succeeds, at most TRIES
# times; fails when it never does.
until_true() {
  left=$1
  shift
  while ! "$@"; do
    left=$((left - 1))
    [ $left -gt 0 ] || return 1
    sleep 0.01
  done
}

# at_least N PATTERN FILE: FILE has N lines or more that match PATTERN.
at_least() { [ "$(grep -c "$2" "$3" 2>/dev/null || true)" -ge "$1" ]; }

# chip COMMAND I [ARGS...]: one emulator command, waiting for its answer.
answers=0
chip() {
  echo "$*" >&3
  answers=$((answers + 1))
  until_true 500 at_least $answers '^ok$' "$CHIP_OUT" || fail "the emulator did not take '$1 $2'"
}

# expect STATUS COMMAND...: runs the tool, keeps its output in $out, checks the exit status.
expect() {
  want=$1
  shift
  out=$($tool "$@" 2>&1)
  got=$?
  [ "$got" = "$want" ] || fail "'tarvik $*' exited $got, not $want: $out"
}

expect 0 list
[ "$(echo "$out" | grep -c '/dev/hidraw')" = 2 ] || fail "list does not show two hidraw devices: $out"
expect 0 status
echo "$out" | grep -q 'SPI bus owner' || fail "status shows no bus owner: $out"

# Every HID device, from the kernel's enumeration alone: both chips, marked as chips with the
# IDs given, unmarked without IDs, and not a report sent to either.
# requests I: the number of requests chip I received so far, into $count.
requests() {
  chip requests "$1"
  count=$(grep -v '^ok$' "$CHIP_OUT" | tail -n 1)
}
requests 0
sent0=$count
requests 1
sent1=$count
expect 0 list --all-hid
[ "$(echo "$out" | grep -c '^1234:0042  .*/dev/hidraw[0-9]*  *\*$')" = 2 ] ||
  fail "list --all-hid does not mark both chips: $out"
out=$(/opt/tarvik/tarvik list --all-hid 2>&1)
[ $? = 0 ] || fail "list --all-hid without IDs failed: $out"
[ "$(echo "$out" | grep -c '^1234:0042  .*/dev/hidraw[0-9]* *$')" = 2 ] ||
  fail "list --all-hid without IDs does not show both chips unmarked: $out"
requests 0
[ "$count" = "$sent0" ] || fail "list --all-hid sent chip 0 reports ($sent0 before, $count after)"
requests 1
[ "$count" = "$sent1" ] || fail "list --all-hid sent chip 1 reports ($sent1 before, $count after)"

# The emulator's chips have the serial numbers TV000001 and TV000002; which node the kernel
# gives each is its own affair (USB chips enumerate in any order). By serial number:
expect 0 --serial TV000001 eeprom write 0x10 5a a5
expect 0 --serial TV000001 eeprom read 0x10 2
[ "$out" = "5a a5" ] || fail "eeprom read gave '$out', not '5a a5'"
expect 0 --serial TV000002 eeprom read 0x10 2
[ "$out" = "00 00" ] || fail "the second chip's eeprom read gave '$out', not '00 00'"
# By index: the first chip's slot.
expect 0 --device 0 info
slot=1
echo "$out" | grep -q '^serial number  *TV000001$' && slot=0
expect 0 --device $slot eeprom read 0x10 2
[ "$out" = "5a a5" ] || fail "device $slot (serial TV000001) eeprom read gave '$out'"

expect 0 --device $slot info
echo "$out" | grep -q '^serial number  *TV000001$' || fail "info shows no serial number: $out"
echo "$out" | grep -q '^transfer size (bytes)  *4  *4$' || fail "info shows no transfer size: $out"
# The emulator's chips have their SPI bus looped back.
expect 0 spi transfer 9f 01 02 03
[ "$out" = "9f 01 02 03" ] || fail "spi transfer gave '$out'"
expect 0 gpio get
echo "$out" | grep -q '^direction  0x01FF' || fail "gpio get shows: $out"

# A looped-back bus has no flash: a clear failure, and the transfer size as it was.
expect 1 flash probe
echo "$out" | grep -q 'ERR_FLASH_NOT_FOUND' || fail "flash probe without a flash: $out"
expect 0 info
echo "$out" | grep -q '^transfer size (bytes)  *4  *4$' || fail "flash probe left: $out"

# A chip that stops answering: the tool fails (exit 1) after the time-out, then works again.
chip mute 0
expect 1 --device $slot status
chip answer 0
expect 0 --device $slot status

# One chip unplugged: the other is still listed.
chip unplug 1
expect 0 list
[ "$(echo "$out" | grep -c '/dev/hidraw')" = 1 ] || fail "after unplug, list shows: $out"
chip plug 1

# wait: exit 0 once a chip with the IDs (and the serial number) is attached, 1 after the time-out;
# a chip plugged in while the tool waits ends the wait.
expect 0 wait --timeout 5
expect 0 wait --serial TV000001 --timeout 5
expect 1 wait --serial NOPE --timeout 0.5
chip unplug 0
chip unplug 1
expect 1 wait --timeout 0.5
$tool wait --timeout 60 >/tmp/wait.out 2>&1 &
waiter=$!
chip plug 1
wait $waiter || fail "wait did not see the chip plugged in: $(cat /tmp/wait.out)"
grep -q 'attached' /tmp/wait.out || fail "wait printed: $(cat /tmp/wait.out)"
chip plug 0

# A flash write killed (SIGKILL) in the middle of an erase and in the middle of a page program
# transaction, then run again: the image is in place and every byte beside it as it was. The
# emulator freezes the chip at that moment (its 4 KiB erases take a second), the test kills the
# tool and lets the chip answer again. The image at 0x1A30 covers parts of the blocks at 0x1000
# and 0x3000: their bytes beside it go through the journal, in the user's state folder.
export XDG_STATE_HOME=/tmp/state
mkdir -p $XDG_STATE_HOME
journal=$XDG_STATE_HOME/tarvik/flash-journal-TV000001
on0="--serial TV000001 --fast-poll"
expect 0 wait --serial TV000001 --timeout 20  # plugged again above; a USB chip takes a moment
chip flash 0 64 1000
head -c 16384 /dev/urandom >/tmp/before.bin
expect 0 $on0 flash write /tmp/before.bin
for cut in "erase 1" "program 5" "program 20"; do
  head -c 8192 /dev/urandom >/tmp/image.bin
  chip freeze 0 $cut
  frozen=$(grep -c '^frozen 0$' "$CHIP_OUT")
  $tool $on0 flash write /tmp/image.bin --offset 0x1A30 >/tmp/cut.out 2>&1 &
  writer=$!
  tries=0
  # Until the chip freezes, or the writer has ended without reaching the cut (a chip that
  # answers wrongly): waiting out the bound then would only delay the failure.
  while [ "$(grep -c '^frozen 0$' "$CHIP_OUT")" = "$frozen" ] && [ $tries -lt 6000 ] &&
        kill -0 $writer 2>/dev/null; do
    tries=$((tries + 1))
    sleep 0.01
  done
  [ "$(grep -c '^frozen 0$' "$CHIP_OUT")" != "$frozen" ] || fail "$cut: the chip never froze"
  kill -9 $writer 2>/dev/null
  { wait $writer; } 2>/dev/null
  chip answer 0
  if [ "$cut" != "program 20" ]; then
    [ -e $journal ] || fail "$cut: no journal holds the bytes beside the image"
  fi
  expect 0 $on0 flash write /tmp/image.bin --offset 0x1A30
  if [ "$cut" != "program 20" ]; then
    echo "$out" | grep -q 'note: restored' || fail "$cut: the rerun restored nothing: $out"
  fi
  [ ! -e $journal ] || fail "$cut: the journal stayed after the rerun"
  expect 0 $on0 flash read /tmp/after.bin --length 16384
  { dd if=/tmp/before.bin bs=1 count=6704 2>/dev/null; cat /tmp/image.bin
    dd if=/tmp/before.bin bs=1 skip=14896 2>/dev/null; } >/tmp/expected.bin
  cmp -s /tmp/after.bin /tmp/expected.bin || fail "$cut: the flash does not hold the image and the bytes beside it"
done

# watch: a line per chip attached, then per departure and arrival, until interrupted (exit 0);
# with --json one object a line. Both chips are attached first (a USB chip takes a moment).
listed() { $tool list >/tmp/list.out 2>/dev/null; at_least 2 /dev/hidraw /tmp/list.out; }
for format in text json; do
  until_true 1000 listed || fail "the chips are not both listed: $(cat /tmp/list.out)"
  json=""
  [ $format = text ] || json=--json
  : >/tmp/watch.out
  $tool $json watch >>/tmp/watch.out 2>&1 &
  watcher=$!
  until_true 500 at_least 2 TV00000 /tmp/watch.out || fail "watch ($format) reported no chips"
  chip unplug 1
  chip plug 1
  until_true 1000 at_least 3 TV000002 /tmp/watch.out
  kill -INT $watcher
  wait $watcher || fail "watch ($format) did not end with 0 when interrupted: $(cat /tmp/watch.out)"
  if [ $format = text ]; then
    for line in 'present TV000001 /dev/hidraw' 'present TV000002 /dev/hidraw' \
                'departed TV000002 /dev/hidraw' 'arrived TV000002 /dev/hidraw'; do
      grep -q "^$line[0-9]*\$" /tmp/watch.out || fail "watch printed no '$line': $(cat /tmp/watch.out)"
    done
  else
    grep -q '^{"event":"departed","present":false,"vid":4660,"pid":66,"serial":"TV000002","path":"/dev/hidraw[0-9]*"}$' \
      /tmp/watch.out || fail "watch --json printed: $(cat /tmp/watch.out)"
  fi
done

# Without IDs the tool refuses to guess a real device.
out=$(/opt/tarvik/tarvik status 2>&1)
[ $? = 2 ] || fail "status without --vid/--pid: $out"
[ $failures = 0 ]
