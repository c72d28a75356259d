#!/bin/sh
# /init of the test guest (see scripts/kernel-test.sh): loads the HID modules, runs every guest
# program, prints one result line and powers off.
export PATH=/bin LD_LIBRARY_PATH=/opt/tarvik/lib
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
mount -t tmpfs tmpfs /tmp
bin=/opt/tarvik
echo "guest: kernel up after $(cut -d' ' -f1 /proc/uptime) s"
# The deliberate kernel crash of `kernel-test.sh --fault panic`.
[ "$TARVIK_GUEST_PANIC" != 1 ] || echo c >/proc/sysrq-trigger

# hidraw is part of hid.ko; the hidraw nodes appear once hid-generic binds the device.
for module in hid uhid hid-generic; do
  insmod /lib/modules/$module.ko || echo "guest: cannot load $module"
done

passed=0
failed=0
# check NAME COMMAND...: one counted guest check.
check() {
  name=$1
  shift
  echo "== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "guest: $name FAILED"
  fi
}

# The test programs serve their chips themselves, on threads: the kernel's view of the emulated
# chip first, then the library's link, then every capability, then the chip watch (which prints
# its delay after the kernel's uevents).
for name in hidraw_node link capability watch; do
  program=$bin/guest_${name}_test
  [ -x "$program" ] || continue
  check "guest_${name}_test" "$program" --gtest_brief=1 --gtest_color=no
done
# Several processes on one chip (it plugs its chip and starts the processes itself).
[ ! -x $bin/guest_processes ] || check processes $bin/guest_processes
# Many chips: tool processes started together, one process writing four chips at once.
[ ! -x $bin/guest_gang ] || [ ! -x $bin/tarvik ] || check gang $bin/guest_gang $bin/tarvik

# The same link and capability tests through the hidapi backend, and the several processes.
for program in $bin/guest_*_test-hidapi; do
  [ -x "$program" ] || continue
  check "${program##*/}" "$program" --gtest_brief=1 --gtest_color=no
done
[ ! -x $bin/guest_processes-hidapi ] || check processes-hidapi $bin/guest_processes-hidapi

# The rest talks to chips served by the emulator program (serve_chips, in guest-usb.sh), then
# does the same through a real USB stack and through USB/IP.
. $bin/guest-usb.sh
serve_chips uhid 2
roundtrip_check roundtrip 2000
[ ! -x $bin/tarvik ] || check tool $bin/tool_test.sh
stop_chips emulator
usb_checks

echo "guest: done after $(cut -d' ' -f1 /proc/uptime) s"
echo "guest-result: $passed passed, $failed failed"
poweroff -f
