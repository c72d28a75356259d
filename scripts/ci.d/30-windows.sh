#!/usr/bin/env bash
# Cross-builds the library, the simulator, the tarvik tool and the tests for 64-bit Windows with
# mingw-w64 (GoogleTest built from Debian's source package for the target) and runs the tests,
# the tool's against its simulated chips among them, under wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh g++-mingw-w64-x86-64-posix googletest wine64

root=$PWD
out=$root/build-windows
toolchain=$root/cmake/mingw-w64.cmake
jobs=$(scripts/jobs.sh 8)

gtest=$out/googletest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
  cmake --build "$gtest/build" -j"$jobs" >/dev/null
  cmake --install "$gtest/build" >/dev/null
fi

# The tests find tarvik.dll and the compiler's runtime DLLs through WINEPATH, also when their
# cases are listed at build time. wine keeps its state in a prefix of this build's own.
runtime_dirs=("$out/build/src")
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  runtime_dirs+=("$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)")")
done
WINEPATH=$(printf 'Z:%s;' "${runtime_dirs[@]}")
export WINEPATH WINEPREFIX=$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver64
# Lay out the prefix once, before the tests start programs in parallel.
if [ ! -d "$WINEPREFIX" ]; then
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
  "$wineserver" -w
fi
trap '"$wineserver" -k || true' EXIT

# The tool's header-only libraries (CLI11, nlohmann-json) from Debian's packages, in a folder of
# their own: the cross-build takes nothing else from the build machine's /usr.
headers=$out/header-only
if [ ! -f "$headers/.done" ]; then
  rm -rf "$headers" && mkdir -p "$headers/include" "$headers/share/cmake"
  cp -r /usr/include/CLI /usr/include/nlohmann "$headers/include/"
  cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$headers/share/cmake/"
  touch "$headers/.done"
fi

cmake -S . -B "$out/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Debug \
  -DGTest_DIR="$gtest/install/lib/cmake/GTest" -DCLI11_DIR="$headers/share/cmake/CLI11" \
  -Dnlohmann_json_DIR="$headers/share/cmake/nlohmann_json" >/dev/null
cmake --build "$out/build" -j"$jobs"
[ -f "$out/build/tools/tarvik.exe" ] || { echo "windows: tarvik.exe was not built" >&2; exit 1; }
ctest --test-dir "$out/build" --output-on-failure -j"$jobs" --timeout 120
# The tool's own tests ran among them, against its simulated chips.
ctest --test-dir "$out/build" -N | grep -q 'tool_cli_test' ||
  { echo "windows: the tool's tests were not run" >&2; exit 1; }
