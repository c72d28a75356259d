#!/usr/bin/env bash
# The Python package, two ways. First the CMake build for Debian's own interpreter: its pytest
# suite against the build folder, the labgrid integration's tests (labgrid's pytest plugin, the
# tool's simulated chips), a strict type check of the package, then cmake --install into a
# scratch prefix and an import from there. Then as pip builds it: a wheel made with a Python
# that is not /usr/bin/python3 when the machine has one (else Debian's), installed into a fresh
# virtual environment, where the version is checked against the package metadata and the same
# suite runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
# pytest comes from Debian; exceptiongroup and tomli let it run on Python 3.9 and 3.10 too.
# labgrid from Debian is the version the integration is tested with.
scripts/setup.sh python3-dev python3-pytest python3-exceptiongroup python3-tomli pybind11-dev \
  python3-venv python3-mypy python3-labgrid

export PYTHONDONTWRITEBYTECODE=1
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(scripts/jobs.sh)}
debian_python=/usr/bin/python3

# Runs the suite with the interpreter $1; pytest's exit 5 (nothing collected) is a failure here.
run_suite() {
  local status=0
  (cd tests/python && "$1" -m pytest -p no:cacheprovider -q .) || status=$?
  if [ "$status" -eq 5 ]; then
    echo "pytest collected no tests, but tests/python has them" >&2
    return 1
  fi
  return "$status"
}

build=build/python-ci
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_BUILD_PYTHON=ON \
  -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_TOOLS=ON -DTARVIK_BUILD_EXAMPLES=OFF \
  -DTARVIK_PYTHON_REQUIRED=ON -DTARVIK_PYTHON_EXECUTABLE="$debian_python" >/dev/null
cmake --build "$build"
PYTHONPATH="$PWD/$build/python" run_suite "$debian_python"
PYTHONPATH="$PWD/$build/python" tests/labgrid/run.sh "$build/tools/tarvik" "$debian_python"
# The package's annotations and the extension module's stubs agree (a type check of the sources).
(cd "$build/python" && "$debian_python" -m mypy --strict --no-incremental --cache-dir=/dev/null -p tarvik)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
package=$(find "$work/prefix" -name '_tarvik.*.so' -printf '%h\n' | head -n 1)
[ -n "$package" ] && [ -f "$package/_tarvik.pyi" ] && [ -f "$package/py.typed" ] || {
  echo "the module or its stubs were not installed" >&2
  exit 1
}
(cd / && PYTHONPATH="$(dirname "$package")" "$debian_python" -c \
  "import tarvik, tarvik.sim; print('installed package imports:', tarvik.__file__)")

# The interpreter for pip's way: the first CPython 3.9 or later with headers and venv, on PATH
# or from pyenv, that is not Debian's; Debian's when there is none.
real_executable() { "$1" -c 'import os, sys; print(os.path.realpath(sys.executable))' 2>/dev/null; }
debian_real=$(real_executable "$debian_python")
pip_python=$debian_python
for candidate in $(type -ap python3) \
  $(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/*/bin/python3 2>/dev/null | sort -rV); do
  real=$(real_executable "$candidate") || continue
  [ -n "$real" ] && [ "$real" != "$debian_real" ] || continue
  "$real" -c 'import sys, sysconfig, os, venv, ensurepip
assert sys.implementation.name == "cpython" and sys.version_info >= (3, 9)
assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))' 2>/dev/null \
    || continue
  pip_python=$real
  break
done
echo "pip's way with $pip_python ($("$pip_python" -c 'import platform; print(platform.python_version())'))"

"$pip_python" -m venv "$work/build-env"
"$work/build-env/bin/python" -m pip wheel -q --no-build-isolation --no-deps -w "$work/dist" .
wheels=("$work"/dist/tarvik-*.whl)
[ -f "${wheels[0]}" ] || { echo "pip built no wheel" >&2; exit 1; }

"$pip_python" -m venv "$work/venv"
venv_python=$work/venv/bin/python
"$venv_python" -m pip install -q --no-index "${wheels[0]}"
(cd / && "$venv_python" -c "
import importlib.metadata, sys, tarvik, tarvik.sim
assert tarvik.__file__.startswith(sys.prefix), tarvik.__file__
assert importlib.metadata.version('tarvik') == tarvik.__version__, tarvik.__version__
print('wheel installs into a fresh venv:', tarvik.__file__, tarvik.__version__)")
# Debian's pytest, after the venv's own packages: the package under test is the installed one.
site=$("$venv_python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
echo /usr/lib/python3/dist-packages >"$site/zz-debian-pytest.pth"
run_suite "$venv_python"
tests/labgrid/run.sh "$build/tools/tarvik" "$venv_python"
