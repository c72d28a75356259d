#!/usr/bin/env bash
# Runs the labgrid integration's tests with labgrid's pytest plugin and tests/labgrid/env.yaml,
# against the tool's simulated chips. Usage: tests/labgrid/run.sh TOOL [PYTHON]; the tarvik
# package must be importable by PYTHON (PYTHONPATH). Skips, saying so, only where labgrid cannot
# be imported.
set -euo pipefail
tool=$(realpath "$1")
python=${2:-python3}
here=$(cd "$(dirname "$0")" && pwd)
if ! "$python" -c 'import labgrid' 2>/dev/null; then
  echo "labgrid tests skipped: labgrid is not installed for $python"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 65536 /dev/urandom >"$work/firmware.bin"
status=0
(cd "$here" && LG_TARVIK_TOOL=$tool LG_TARVIK_STATE=$work/state.json \
  LG_TARVIK_IMAGE=$work/firmware.bin "$python" -m pytest -p no:cacheprovider -q \
  --lg-env env.yaml .) || status=$?
[ "$status" -ne 5 ] || { echo "pytest collected no labgrid tests" >&2; exit 1; }
exit "$status"
