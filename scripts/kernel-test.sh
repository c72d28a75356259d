#!/usr/bin/env bash
# Runs the guest tests: boots a stock Debian kernel in qemu (software emulation) with an
# initramfs that holds busybox, the kernel's HID, USB gadget and USB/IP modules, the chip
# emulator and the guest test programs, and fails unless the guest reports that every program
# passed, on every path (uhid, USB gadget, USB/IP).
#
# Usage: scripts/kernel-test.sh [--fault wrong-echo|panic]
#   --fault wrong-echo  every emulated chip answers with a wrong command echo (the run must fail)
#   --fault panic       the guest kernel panics right after boot (the run must fail, fast)
# The guest kernel is a pinned Debian package (KERNEL_PACKAGE, KERNEL_VERSION), or the one that
# linux-image-amd64 points at when the pinned one is no longer to be had. The guest panics on
# any oops; the console is watched as it runs, so that a crash ends the run within seconds with
# the oops shown. A run that ends in a kernel crash is booted once more (said and counted); a
# failure of the project's own tests never is.
# Downloads and builds are cached under build/kernel-guest/, so a rerun takes seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

fault=""
while [ $# -gt 0 ]; do
  case "$1" in
    --fault) case "${2:-}" in wrong-echo|panic) ;; *) echo "--fault: wrong-echo or panic" >&2; exit 2 ;; esac
             fault="$2"; shift 2 ;;
    *) echo "usage: scripts/kernel-test.sh [--fault wrong-echo|panic]" >&2; exit 2 ;;
  esac
done

scripts/setup.sh qemu-system-x86 busybox-static libhidapi-dev cpio xz-utils

work=$root/build/kernel-guest
cache=$work/cache
mkdir -p "$cache"

# The kernel: the pinned image package, unpacked, never installed. Debian's archive keeps an
# image package only while it is current or recent; once it is gone, the one that
# linux-image-amd64 points at that day runs instead, and the log says so.
KERNEL_PACKAGE=${KERNEL_PACKAGE:-linux-image-6.1.0-61-amd64}
KERNEL_VERSION=${KERNEL_VERSION:-6.1.197-1}
kpkg=$KERNEL_PACKAGE
kdeb="$KERNEL_PACKAGE=$KERNEL_VERSION"
if [ ! -e "$cache/$kpkg-$KERNEL_VERSION/.done" ] && ! apt-cache show "$kdeb" >/dev/null 2>&1; then
  apt-get update -qq || true
fi
if [ -e "$cache/$kpkg-$KERNEL_VERSION/.done" ] || apt-cache show "$kdeb" >/dev/null 2>&1; then
  kernel_note="the pinned kernel"
else
  kpkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ {print $2; exit}')
  [ -n "$kpkg" ] || { echo "kernel test: no kernel image package found" >&2; exit 1; }
  KERNEL_VERSION=$(apt-cache show "$kpkg" | awk '/^Version:/ {print $2; exit}')
  kdeb="$kpkg=$KERNEL_VERSION"
  kernel_note="NOT the pinned kernel ($KERNEL_PACKAGE $KERNEL_VERSION is no longer in the archive): the current one"
  echo "kernel test: $KERNEL_PACKAGE $KERNEL_VERSION is no longer in the archive; falling back to $kpkg $KERNEL_VERSION"
fi
kdir=$cache/$kpkg-$KERNEL_VERSION
if [ ! -e "$kdir/.done" ]; then
  rm -rf "$kdir" && mkdir -p "$kdir"
  (cd "$kdir" && apt-get download -qq "$kdeb" && dpkg-deb -x ./*.deb tree)
  rm -f "$kdir"/*.deb
  bz=$(ls "$kdir"/tree/boot/vmlinuz-*)
  # The uncompressed kernel boots 3-4 s faster: the bzImage carries it as an xz stream.
  offset=$(LC_ALL=C grep -abo $'\xfd7zXZ\x00' "$bz" | head -1 | cut -d: -f1)
  tail -c +$((offset + 1)) "$bz" | xz -dcq >"$kdir/vmlinux" 2>/dev/null || true
  if ! head -c 4 "$kdir/vmlinux" | grep -q ELF; then cp "$bz" "$kdir/vmlinux"; fi
  touch "$kdir/.done"
fi
kver=$(ls "$kdir"/tree/lib/modules)
mods=$kdir/tree/lib/modules/$kver/kernel/drivers/hid

# The guest programs, optimised as a user's build would be, for the round-trip comparison.
# Warnings stay warnings here: the main build holds them as errors, and optimised builds of GCC
# raise false alarms that the main build never sees.
bdir=$work/build
cmake -S . -B "$bdir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_WARNINGS_AS_ERRORS=OFF >/dev/null
cmake --build "$bdir" -j"$(scripts/jobs.sh 8)" --target tarvik_guest

# The initramfs.
ird=$work/initramfs
rm -rf "$ird" && mkdir -p "$ird"/{bin,dev,proc,sys,tmp,opt/tarvik,lib/modules}
cp /bin/busybox "$ird/bin/busybox"
for applet in sh mount insmod mkdir cat echo grep sleep poweroff mkfifo timeout date cut rm \
  head cmp dd; do
  ln -s busybox "$ird/bin/$applet"
done
cp "$mods/hid.ko" "$mods/uhid.ko" "$mods/hid-generic.ko" "$ird/lib/modules/"
# The USB stack with a gadget on the dummy host controller, and USB/IP.
for module in usb-common usbcore udc-core configfs libcomposite usb_f_hid dummy_hcd usbhid \
  usbip-core usbip-host vhci-hcd; do
  found=$(find "$kdir/tree/lib/modules/$kver/kernel" -name "$module.ko" | head -1)
  [ -n "$found" ] || { echo "kernel test: the kernel has no module $module" >&2; exit 1; }
  cp "$found" "$ird/lib/modules/"
done
# The console for /init's first output; without root, /init reopens it from devtmpfs.
[ "$(id -u)" != 0 ] || mknod -m 600 "$ird/dev/console" c 5 1
programs=("$bdir"/guest/*)
# The link and capability tests once more, through the hidapi backend.
source scripts/kernel-test-hidapi.sh
hidapi_programs=$(hidapi_guest_programs "$work/build-hidapi")
programs+=($hidapi_programs)
cp tests/kernel/tool_test.sh "$ird/opt/tarvik/"
cp scripts/kernel-guest-usb.sh "$ird/opt/tarvik/guest-usb.sh"
# The tool, once the project has it.
[ ! -x "$bdir/tools/tarvik" ] || programs+=("$bdir/tools/tarvik")
for p in "${programs[@]}" "$bdir/sim/kernel/tarvik-kernel-chip"; do
  cp "$p" "$ird/opt/tarvik/"
  # The dynamic loader at its own path, every shared library in /opt/tarvik/lib (the guest's
  # LD_LIBRARY_PATH).
  loader=$(ldd "$p" | awk '/^\t\// {print $1}')
  [ -e "$ird$loader" ] || { mkdir -p "$ird$(dirname "$loader")"; cp -L "$loader" "$ird$loader"; }
  mkdir -p "$ird/opt/tarvik/lib"
  for lib in $(ldd "$p" | awk '/=> \// {print $3}'); do
    cp -L "$lib" "$ird/opt/tarvik/lib/"
  done
done
cp scripts/kernel-guest-init.sh "$ird/init"
chmod +x "$ird/init"
(cd "$ird" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

# oops=panic, panic=-1 and -no-reboot: any oops ends the guest at once instead of leaving it to
# sit until the time-out.
append="console=ttyS0 quiet oops=panic panic=-1"
case "$fault" in
  wrong-echo) append="$append TARVIK_UHID_FAULT=$fault" ;;
  panic) append="$append TARVIK_GUEST_PANIC=1" ;;
esac
log=$work/guest.log
# What the kernel prints when it crashes.
crash_re='Kernel panic - not syncing|BUG: |Oops: |general protection fault|kernel BUG at'

# boot_guest: one guest run, its console shown as it comes and kept in $log; sets `crashed`
# when the kernel crashed. The guest powers itself off; 600 s bound a guest that hangs, and
# 5 s after a crash's first line one that neither panics nor stops.
boot_guest() {
  crashed=false
  : >"$log"
  local start end crash_at="" rc timed_out=false
  start=$(date +%s.%N)
  qemu-system-x86_64 -accel tcg,thread=multi -cpu qemu64 -M pc -m 512 -smp 1 \
    -nographic -no-reboot -nodefaults -serial stdio -monitor none \
    -kernel "$kdir/vmlinux" -initrd "$work/initramfs.gz" -append "$append" </dev/null \
    >"$log" 2>&1 &
  local qemu=$!
  tail -n +1 -s 0.2 -F --pid=$qemu "$log" 2>/dev/null | sed -u 's/\x1b\[[0-9;?]*[a-zA-Z]//g; s/\x1bc//g' &
  local follower=$!
  while kill -0 $qemu 2>/dev/null; do
    local now
    now=$(date +%s)
    if [ -z "$crash_at" ] && grep -aqE "$crash_re" "$log"; then
      crash_at=$now
    fi
    if [ -n "$crash_at" ] && [ $((now - crash_at)) -ge 5 ]; then
      kill $qemu 2>/dev/null || true
    elif [ "$(awk "BEGIN {print ($now - $start >= 600)}")" = 1 ]; then
      timed_out=true
      kill $qemu 2>/dev/null || true
    fi
    sleep 0.2
  done
  set +e
  wait $qemu
  rc=$?
  wait $follower
  set -e
  end=$(date +%s.%N)
  echo "guest run took $(awk "BEGIN {printf \"%.1f\", $end - $start}") s (qemu exit $rc)"
  ! $timed_out || echo "kernel test: the guest did not finish within 600 s and was stopped" >&2
  if grep -aqE "$crash_re" "$log"; then
    crashed=true
    echo "kernel test: the guest kernel crashed; the first lines of its report:" >&2
    grep -aE -A 14 -m 1 "$crash_re" "$log" | tr -d '\r' | sed 's/^/  | /' >&2
  fi
}

echo "booting $kpkg $KERNEL_VERSION, $kernel_note (${fault:+fault: $fault, }log: ${log#$root/})"
retries=0
boot_guest
if $crashed; then
  # A crash of the kernel's own code, not a failure of the project's tests: booted once more.
  retries=1
  cp "$log" "$work/guest-crashed.log"
  echo "kernel test: the kernel crashed outside the project's code; booting the guest once more (retry 1 of 1; the crashed run's log: ${work#$root/}/guest-crashed.log)" >&2
  boot_guest
fi
echo "kernel: guest runs booted again after a kernel crash: $retries"
if $crashed; then
  echo "kernel test FAILED: the guest kernel crashed again" >&2
  exit 1
fi

result=$(grep -a '^guest-result:' "$log" | tail -1 | tr -d '\r')
if [ -z "$result" ]; then
  echo "kernel test FAILED: the guest printed no result line" >&2
  exit 1
fi
passed=$(echo "$result" | awk '{print $2}')
failed=$(echo "$result" | awk '{print $4}')

# Each path on its own: a check "== NAME" is the uhid path's, "== gadget/NAME" the gadget's,
# "== usbip/NAME" the USB/IP one's. A path that ran no check tests nothing.
clean=$(tr -d '\r' <"$log")
paths_ok=true
for path in uhid gadget usbip; do
  names='[^/ ]*'
  [ $path = uhid ] || names="$path/[^ ]*"
  ran=$(echo "$clean" | grep -c "^== $names\$" || true)
  bad=$(echo "$clean" | grep -c "^guest: $names FAILED\$" || true)
  echo "kernel: $path path: $ran checks, $bad failed"
  [ "$ran" -gt 0 ] || { echo "kernel test FAILED: no check ran on the $path path" >&2; paths_ok=false; }
done
echo "kernel: round trip of one exchange, median per path (same boot):"
echo "$clean" | awk '
  /^== / { path = ""; if ($2 == "roundtrip") path = "uhid"
           else if ($2 ~ /^[a-z]+\/roundtrip$/) { path = $2; sub(/\/roundtrip$/, "", path) }
           next }
  path != "" && /^  (bare|hidapi|library|ratios)/ { printf "  %-7s%s\n", path, $0 }'
echo "kernel: chip watch, each event's delay after the kernel's uevent (same boot):"
echo "$clean" | awk '
  /^== / { name = $2; next }
  /^  watch: / { sub(/^  watch: /, ""); printf "  %-32s %s\n", name, $0 }'
echo "kernel: $passed passed, $failed failed"
hidapi_guest_ran "$log"
[ "$failed" = 0 ] && [ "$passed" -gt 0 ] && $paths_ok
