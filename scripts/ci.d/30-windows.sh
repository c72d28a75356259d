#!/usr/bin/env bash
# Cross-builds the library, the simulator, the tarvik tool and the tests for 64-bit Windows with
# mingw-w64 (scripts/windows.sh --tests: GoogleTest built from Debian's source package for the
# target) and runs the tests, the tool's against its simulated chips among them, under wine. Then
# the README's Windows commands as written: the Release tarvik.exe and a run of it under wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh g++-mingw-w64-x86-64-posix googletest wine64

root=$PWD
out=$root/build-windows
jobs=$(scripts/jobs.sh 8)
# Debian's wine64 package alone (without the recommended wine package) has no `wine` command.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

# The tests find tarvik.dll and the compiler's runtime DLLs through WINEPATH, also when their
# cases are listed at build time. wine keeps its state in a prefix of this build's own.
runtime_dirs=("$out/build/src")
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  runtime_dirs+=("$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)")")
done
WINEPATH=$(printf 'Z:%s;' "${runtime_dirs[@]}")
export WINEPATH WINEPREFIX=$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Lay out the prefix once, before the tests start programs in parallel.
if [ ! -d "$WINEPREFIX" ]; then
  "$wine" wineboot --init >/dev/null 2>&1 || true
  "$wineserver" -w
fi
trap '"$wineserver" -k || true' EXIT

scripts/windows.sh --tests
ctest --test-dir "$out/build" --output-on-failure -j"$jobs" --timeout 120
# The tool's own tests ran among them, against its simulated chips.
ctest --test-dir "$out/build" -N | grep -q 'tool_cli_test' ||
  { echo "windows: the tool's tests were not run" >&2; exit 1; }

# The README's Windows commands, as written (indented lines that start with the build script or
# the wine command); the executable needs nothing beside it, so WINEPATH is left out.
mapfile -t commands < <(sed -n -E \
  's,^    ((WINEDEBUG=[^ ]+ )?/usr/lib/wine/wine64 .*|scripts/windows\.sh( .*)?)$,\1,p' README.md)
[ ${#commands[@]} -ge 2 ] || { echo "windows: the README shows no Windows build and run" >&2; exit 1; }
for command in "${commands[@]}"; do
  echo "\$ $command"
  output=$(env -u WINEPATH bash -c "$command" 2>&1) || {
    echo "$output" >&2
    echo "windows: the README's command failed: $command" >&2
    exit 1
  }
  echo "$output" | tail -3
done
echo "windows: tests under wine, and the README's Release build and run, passed"
