#!/usr/bin/env bash
# Cross-builds for 64-bit Windows with Debian's mingw-w64 (cmake/mingw-w64.cmake), on a fresh
# Debian machine too: it installs the cross compiler and wine, and finds the tool's header-only
# libraries (CLI11, nlohmann-json) and, for the tests, GoogleTest for the target. This is the one
# place that knows where the cross build's dependencies are; scripts/ci.d/30-windows.sh builds
# through it.
#
# Usage: scripts/windows.sh          a Release tarvik.exe, one file with the library and the
#                                    compiler's runtime linked in: build-windows/release/tools/
#        scripts/windows.sh --tests  the Debug build of the library (tarvik.dll), the simulator,
#                                    the tool and the tests, for ctest under wine:
#                                    build-windows/build/
# JOBS=N limits the build to N parallel jobs (at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."

tests=false
case "${1:-}" in
  "") ;;
  --tests) tests=true ;;
  *) echo "usage: scripts/windows.sh [--tests]" >&2; exit 2 ;;
esac

packages=(g++-mingw-w64-x86-64-posix wine64)
$tests && packages+=(googletest)
scripts/setup.sh "${packages[@]}"

root=$PWD
out=$root/build-windows
toolchain=$root/cmake/mingw-w64.cmake
jobs=$(scripts/jobs.sh 8)

# The tool's header-only libraries from Debian's packages, in a folder of their own: the cross
# build takes nothing else from the build machine's /usr.
headers=$out/header-only
if [ ! -f "$headers/.done" ]; then
  rm -rf "$headers" && mkdir -p "$headers/include" "$headers/share/cmake"
  cp -r /usr/include/CLI /usr/include/nlohmann "$headers/include/"
  cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$headers/share/cmake/"
  touch "$headers/.done"
fi
lookup=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCLI11_DIR="$headers/share/cmake/CLI11"
        -Dnlohmann_json_DIR="$headers/share/cmake/nlohmann_json")

if ! $tests; then
  # Static library and runtime: the executable runs on any 64-bit Windows, or under wine, alone.
  cmake -S . -B "$out/release" -G Ninja "${lookup[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_EXE_LINKER_FLAGS="-static -s" -DTARVIK_BUILD_TESTS=OFF \
    -DTARVIK_BUILD_EXAMPLES=OFF -DTARVIK_BUILD_PYTHON=OFF >/dev/null
  cmake --build "$out/release" -j"$jobs" --target tarvik_cli
  exe=$out/release/tools/tarvik.exe
  [ -f "$exe" ] || { echo "windows: $exe was not built" >&2; exit 1; }
  echo "windows: ${exe#"$root"/} ($(($(stat -c %s "$exe") / 1024)) KiB); under wine:" \
    "/usr/lib/wine/wine64 ${exe#"$root"/} --simulate info"
  exit 0
fi

# GoogleTest for the target, built once from Debian's source package.
gtest=$out/googletest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
  cmake --build "$gtest/build" -j"$jobs" >/dev/null
  cmake --install "$gtest/build" >/dev/null
fi
cmake -S . -B "$out/build" -G Ninja "${lookup[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DGTest_DIR="$gtest/install/lib/cmake/GTest" >/dev/null
cmake --build "$out/build" -j"$jobs"
[ -f "$out/build/tools/tarvik.exe" ] || { echo "windows: tarvik.exe was not built" >&2; exit 1; }
