#!/usr/bin/env bash
# The API reference with Doxygen, warnings as errors: the public headers' /// contracts and the
# guides in docs/. Output in build-docs/html. A public declaration without its contract, a
# malformed comment or a reference that does not resolve fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh doxygen

out=$PWD/build-docs
rm -rf "$out" && mkdir -p "$out/include/tarvik"
version=$(sed -n 's/^project(tarvik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "docs: no project version in CMakeLists.txt" >&2; exit 1; }
# <tarvik/Version.h> as the build generates it.
IFS=. read -r major minor patch <<<"$version"
sed -e "s/@PROJECT_VERSION_MAJOR@/$major/; s/@PROJECT_VERSION_MINOR@/$minor/" \
    -e "s/@PROJECT_VERSION_PATCH@/$patch/; s/@PROJECT_VERSION@/$version/" \
    cmake/Version.h.in >"$out/include/tarvik/Version.h"

export TARVIK_VERSION=$version TARVIK_DOCS_OUT=$out TARVIK_VERSION_HEADER_DIR=$out/include
status=0
doxygen docs/Doxyfile || status=$?
if [ $status -ne 0 ] || [ -s "$out/warnings.log" ]; then
  echo "docs: Doxygen warnings (errors here):" >&2
  cat "$out/warnings.log" >&2
  exit 1
fi
pages=$(find "$out/html" -name '*.html' | wc -l)
for page in troubleshooting hosts simulator spi_flash getting_started tool python performance \
  testing layout; do
  [ -f "$out/html/$page.html" ] || { echo "docs: no page $page" >&2; exit 1; }
done
[ -f "$out/html/classTarvik_1_1TracingHidHost.html" ] ||
  { echo "docs: the reference has no classes" >&2; exit 1; }
echo "docs: $pages pages, no warnings, every public declaration documented"
