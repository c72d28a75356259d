# Sourced by scripts/kernel-test.sh: the guest's link and capability tests built a second time,
# with the library on the hidapi backend (hidapi's hidraw build, -DTARVIK_HOST=hidapi), so that
# the guest runs the same tests through both backends. The library is static in this build, so
# that its programs cannot pick up the native build's shared library in the guest.

# hidapi_guest_programs BUILD-FOLDER: builds the programs and prints their paths.
hidapi_guest_programs() {
  local dir=$1
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_WARNINGS_AS_ERRORS=OFF \
    -DTARVIK_HOST=hidapi -DBUILD_SHARED_LIBS=OFF -DTARVIK_BUILD_TOOLS=OFF \
    -DTARVIK_BUILD_EXAMPLES=OFF -DTARVIK_BUILD_PYTHON=OFF >/dev/null
  cmake --build "$dir" -j"$(scripts/jobs.sh 6)" --target guest_link_test guest_capability_test \
    guest_watch_test guest_processes >&2
  local program
  for program in "$dir"/guest/guest_link_test-hidapi "$dir"/guest/guest_capability_test-hidapi \
                 "$dir"/guest/guest_watch_test-hidapi "$dir"/guest/guest_processes-hidapi; do
    [ -x "$program" ] || { echo "kernel test: $program was not built" >&2; return 1; }
    echo "$program"
  done
}

# hidapi_guest_ran GUEST-LOG: fails unless the guest ran both programs.
hidapi_guest_ran() {
  local name
  for name in guest_link_test-hidapi guest_capability_test-hidapi guest_watch_test-hidapi \
              processes-hidapi; do
    grep -aq "^== $name" "$1" || { echo "kernel test FAILED: the guest did not run $name" >&2; return 1; }
  done
}
