#!/usr/bin/env bash
# Another project uses the library through add_subdirectory and, after `cmake --install`,
# through find_package, with the library shared and static.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S scripts/consumer -B "$work/sub" -G Ninja -DTARVIK_SOURCE_DIR="$root" >/dev/null
cmake --build "$work/sub" -j"$(nproc)" >/dev/null
"$work/sub/consumer"

for shared in ON OFF; do
  cmake -S . -B "$work/lib-$shared" -G Ninja -DBUILD_SHARED_LIBS=$shared -DTARVIK_BUILD_TESTS=OFF \
    -DTARVIK_BUILD_TOOLS=OFF -DTARVIK_BUILD_EXAMPLES=OFF -DTARVIK_BUILD_PYTHON=OFF \
    -DCMAKE_INSTALL_PREFIX="$work/prefix-$shared" >/dev/null
  cmake --build "$work/lib-$shared" -j"$(nproc)" >/dev/null
  cmake --install "$work/lib-$shared" >/dev/null
  cmake -S scripts/consumer -B "$work/pkg-$shared" -G Ninja \
    -DCMAKE_PREFIX_PATH="$work/prefix-$shared" >/dev/null
  cmake --build "$work/pkg-$shared" -j"$(nproc)" >/dev/null
  LD_LIBRARY_PATH="$work/prefix-$shared/lib:$work/prefix-$shared/lib64:${LD_LIBRARY_PATH:-}" \
    "$work/pkg-$shared/consumer"
done
echo "consumers: add_subdirectory, find_package (shared, static) passed"
