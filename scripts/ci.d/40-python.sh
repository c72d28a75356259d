#!/usr/bin/env bash
# The Python binding: builds the module for Debian's own interpreter, runs its pytest suite
# against the build, then installs into a scratch prefix and imports it from there.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh python3-dev python3-pytest pybind11-dev

python=/usr/bin/python3
build=build/python-ci
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_BUILD_PYTHON=ON \
  -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_TOOLS=OFF -DTARVIK_BUILD_EXAMPLES=OFF \
  -DTARVIK_PYTHON_EXECUTABLE="$python" >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarvik_python

export PYTHONDONTWRITEBYTECODE=1
status=0
PYTHONPATH="$PWD/$build/python" "$python" -m pytest -p no:cacheprovider -q tests/python || status=$?
if [ "$status" -eq 5 ]; then
  echo "pytest collected no tests, but tests/python has them" >&2
  exit 1
fi
[ "$status" -eq 0 ] || exit "$status"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
package=$(find "$prefix" -name '_tarvik.*.so' -printf '%h\n' | head -n 1)
site=$(dirname "${package:-.}")
[ -n "$package" ] && [ -f "$package/_tarvik.pyi" ] && [ -f "$package/py.typed" ] || {
  echo "the module or its stubs were not installed" >&2
  exit 1
}
(cd / && PYTHONPATH="$site" "$python" -c "import tarvik, tarvik.sim; print('installed module imports:', tarvik.__file__)")
