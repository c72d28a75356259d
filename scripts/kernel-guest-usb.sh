# The emulator program's chips and the USB half of the test guest, sourced by /init
# (scripts/kernel-guest-init.sh): serve_chips and stop_chips, and usb_checks, which after the
# uhid checks runs the same link, capability, several-processes and tool tests, and the USB
# tests, with chips that are USB gadgets on the kernel's dummy host controller (seen through
# usbhid), then the link and capability tests and the USB discovery test with those gadgets
# reached through USB/IP over the loopback. Uses /init's check function.

# The emulator's deliberate fault, from the kernel command line.
fault=""
[ -z "$TARVIK_UHID_FAULT" ] || fault="--fault $TARVIK_UHID_FAULT"

# The USB stack, the gadget side, and USB/IP, in the order of their dependencies.
usb_load_modules() {
  echo 4 >/proc/sys/kernel/printk  # the USB/IP drivers report every closed connection
  for module in usb-common usbcore udc-core configfs libcomposite usb_f_hid; do
    insmod /lib/modules/$module.ko || echo "guest: cannot load $module"
  done
  # Two controllers: two gadgets at once (several chips; a chip among other devices).
  insmod /lib/modules/dummy_hcd.ko num=2 || echo "guest: cannot load dummy_hcd"
  for module in usbhid usbip-core usbip-host vhci-hcd; do
    insmod /lib/modules/$module.ko || echo "guest: cannot load $module"
  done
  mount -t configfs configfs /sys/kernel/config
}

# serve_chips TRANSPORT N: the emulator program serving N chips, commanded through a FIFO on
# descriptor 3, its answers in $CHIP_OUT; waits until it is ready and the host sees them.
serve_chips() {
  rm -f /tmp/chip.in
  mkfifo /tmp/chip.in
  export CHIP_OUT=/tmp/chip.out
  $bin/tarvik-kernel-chip --vid 1234 --pid 0042 --chips $2 --transport $1 $fault \
    </tmp/chip.in >$CHIP_OUT 2>&1 &
  chip=$!
  exec 3>/tmp/chip.in
  tries=0
  while ! grep -q '^ready$' $CHIP_OUT && [ $tries -lt 1000 ] && kill -0 $chip 2>/dev/null; do
    tries=$((tries + 1))
    sleep 0.01
  done
  grep -q '^ready$' $CHIP_OUT || { echo "guest: the $1 emulator is not ready"; cat $CHIP_OUT; }
  # The host enumerates USB chips after the emulator has plugged them.
  for phys in $(grep '^chip ' $CHIP_OUT | cut -d' ' -f3); do
    tries=0
    while ! grep -qs "^HID_PHYS=$phys\$" /sys/class/hidraw/*/device/uevent && [ $tries -lt 1000 ]; do
      tries=$((tries + 1))
      sleep 0.01
    done
  done
}

# stop_chips NAME: quits the emulator; its failure counts as a failed check NAME.
stop_chips() {
  echo quit >&3
  exec 3>&-
  wait $chip || { failed=$((failed + 1)); echo "guest: $1 FAILED"; cat $CHIP_OUT; }
}

# roundtrip_check NAME EXCHANGES: the round trip of one exchange on the first served chip.
roundtrip_check() {
  phys=$(grep '^chip 0 ' $CHIP_OUT | cut -d' ' -f3)
  [ ! -x $bin/guest_roundtrip ] || check "$1" $bin/guest_roundtrip "$phys" $2
}

usb_checks() {
  usb_load_modules
  gtest="--gtest_brief=1 --gtest_color=no"

  export TARVIK_GUEST_CHIP=gadget
  for name in link capability; do
    check "gadget/guest_${name}_test" $bin/guest_${name}_test $gtest
  done
  # The watch through the USB stack (the serial number from the device's string descriptor);
  # fewer cycles, as a gadget takes about half a second to enumerate.
  export TARVIK_WATCH_CYCLES=10
  check gadget/guest_watch_test $bin/guest_watch_test $gtest
  unset TARVIK_WATCH_CYCLES
  check gadget/guest_usb_test $bin/guest_usb_test $gtest
  # Several processes on one chip (the program plugs its chip and starts the processes itself).
  check gadget/processes $bin/guest_processes
  serve_chips gadget 2
  [ ! -x $bin/tarvik ] || check gadget/tool $bin/tool_test.sh
  stop_chips gadget/emulator
  serve_chips gadget 1
  roundtrip_check gadget/roundtrip 2000
  stop_chips gadget/emulator

  export TARVIK_GUEST_CHIP=usbip
  for name in link capability; do
    check "usbip/guest_${name}_test" $bin/guest_${name}_test $gtest
  done
  check usbip/guest_usb_test $bin/guest_usb_test $gtest --gtest_filter='GuestUsb.Discovery*:GuestUsbip.*'
  serve_chips usbip 1
  roundtrip_check usbip/roundtrip 2000
  stop_chips usbip/emulator
  unset TARVIK_GUEST_CHIP
}
