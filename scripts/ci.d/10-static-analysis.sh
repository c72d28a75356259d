#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) and cppcheck (suppressions in cppcheck-suppressions.txt)
# over the library's sources; any finding fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh clang-tidy cppcheck
jobs=$(scripts/jobs.sh 8)

# clang-tidy reads the compile flags of every library source from the build's database.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
run_tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14)
echo "clang-tidy: $(clang-tidy --version | grep -m1 -o 'version [0-9.]*')"
"$run_tidy" -quiet -p build -j "$jobs" -extra-arg=-Wno-unknown-warning-option "$PWD/src/" >build/clang-tidy.log 2>&1 || {
  grep -v -E '^(Suppressed [0-9]+ warnings|Use -header-filter|[0-9]+ warnings? generated)' \
    build/clang-tidy.log
  echo "clang-tidy found faults" >&2
  exit 1
}
echo "clang-tidy: clean"

echo "cppcheck: $(cppcheck --version)"
cppcheck --std=c++20 --language=c++ -I include -I src -DTARVIK_BUILDING \
  --enable=warning,style,performance,portability --inline-suppr \
  --suppressions-list=cppcheck-suppressions.txt --error-exitcode=1 -j "$jobs" --quiet \
  --template='{file}:{line}: {severity} [{id}] {message}' src
echo "cppcheck: clean"
