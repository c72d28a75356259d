#!/bin/sh
# /init of the test guest (see scripts/kernel-test.sh): loads the HID modules, runs every guest
# program, prints one result line and powers off.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp

# hidraw is part of hid.ko; the hidraw nodes appear once hid-generic binds the device.
for module in hid uhid hid-generic; do
  insmod /lib/modules/$module.ko || echo "guest: cannot load $module"
done

passed=0
failed=0
for program in /opt/tarvik/guest_*; do
  name=${program##*/}
  echo "== $name"
  if "$program" --gtest_brief=1 --gtest_color=no; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "guest: $name FAILED"
  fi
done
echo "guest-result: $passed passed, $failed failed"
poweroff -f
