#!/usr/bin/env bash
# Another project uses the library through add_subdirectory and, after `cmake --install`,
# through find_package and through pkg-config (a plain Makefile build), with the library shared
# and static; the installed tool's man page and bash completion work. Each install goes to
# another prefix than the configured one (`cmake --install build --prefix P`), as a user's may.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh man-db
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "consumers: $*" >&2; exit 1; }
jobs=$(scripts/jobs.sh)

# add_subdirectory: no warnings-as-errors and no install rules of the library's own, unless
# TARVIK_INSTALL asks for them.
cmake -S scripts/consumer -B "$work/sub" -G Ninja -DTARVIK_SOURCE_DIR="$root" >/dev/null
cmake --build "$work/sub" -j"$jobs" >/dev/null
"$work/sub/consumer"
! ninja -C "$work/sub" -t commands consumer | grep -q -- -Werror ||
  fail "add_subdirectory builds the library with -Werror"
cmake --install "$work/sub" --prefix "$work/sub-none" >/dev/null
[ ! -e "$work/sub-none" ] || fail "add_subdirectory installs: $(cd "$work/sub-none" && find . -type f)"
cmake "$work/sub" -DTARVIK_INSTALL=ON >/dev/null
cmake --install "$work/sub" --prefix "$work/sub-all" >/dev/null
[ -f "$work/sub-all/include/tarvik/Version.h" ] || fail "TARVIK_INSTALL=ON installs no headers"

# The shared library's name carries the ABI version: major, or major.minor while major is 0.
version=$(sed -n 's/^project(tarvik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
major=${version%%.*}
minor=${version#*.}; minor=${minor%%.*}
soversion=$major; [ "$major" != 0 ] || soversion=$major.$minor

# Shared, static, and static on the hidapi backend (whose users must get hidapi too).
scripts/setup.sh libhidapi-dev
configured=$work/configured-prefix-never-installed
for variant in ON:native OFF:native OFF:hidapi; do
  shared=${variant%%:*}
  host=${variant#*:}
  prefix=$work/prefix-$shared-$host
  # The shared build brings the tool too, with its man page and bash completion.
  cmake -S . -B "$work/lib-$shared-$host" -G Ninja -DBUILD_SHARED_LIBS=$shared \
    -DTARVIK_HOST=$host -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_TOOLS=$shared \
    -DTARVIK_BUILD_EXAMPLES=OFF -DTARVIK_BUILD_PYTHON=OFF -DCMAKE_INSTALL_PREFIX="$configured" \
    >/dev/null
  cmake --build "$work/lib-$shared-$host" -j"$jobs" >/dev/null
  cmake --install "$work/lib-$shared-$host" --prefix "$prefix" >/dev/null
  [ ! -e "$configured" ] || fail "cmake --install --prefix also wrote into the configured prefix"
  ! grep -rl "$configured" "$prefix" ||
    fail "the installed files above name the configured prefix, not the one installed to"
  libdir=$(dirname "$(find "$prefix" -name 'tarvik.pc' -path '*/pkgconfig/*')")/..
  export LD_LIBRARY_PATH="$libdir:${LD_LIBRARY_PATH:-}"
  if [ $shared = ON ]; then
    page=$prefix/share/man/man1/tarvik.1
    completion=$prefix/share/bash-completion/completions/tarvik
    [ -f "$page" ] || fail "no man page installed"
    [ -f "$completion" ] || fail "no bash completion installed"
    TARVIK_REQUIRE_MAN=1 bash tests/tools/man_page_test.sh "$prefix/bin/tarvik" "$page" "$root" >/dev/null ||
      fail "the installed man page: $(TARVIK_REQUIRE_MAN=1 bash tests/tools/man_page_test.sh \
        "$prefix/bin/tarvik" "$page" "$root")"
    bash tests/tools/completion_test.sh "$prefix/bin/tarvik" "$completion" >/dev/null ||
      fail "the installed completion: $(bash tests/tools/completion_test.sh "$prefix/bin/tarvik" "$completion")"
    soname=$(readelf -d "$libdir/libtarvik.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
    [ "$soname" = "libtarvik.so.$soversion" ] || fail "SONAME $soname, not libtarvik.so.$soversion"
  fi

  cmake -S scripts/consumer -B "$work/pkg-$shared-$host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    >/dev/null
  cmake --build "$work/pkg-$shared-$host" -j"$jobs" >/dev/null
  "$work/pkg-$shared-$host/consumer"

  export PKG_CONFIG_PATH="$libdir/pkgconfig"
  [ "$(pkg-config --modversion tarvik)" = "$version" ] || fail "tarvik.pc is not version $version"
  out=$work/make-$shared-$host
  mkdir -p "$out"
  static=""; [ $shared = ON ] || static=--static
  make -s -f scripts/consumer/Makefile OUT="$out" PKG_CONFIG_FLAGS="$static"
  "$out/consumer"
  [ $shared = ON ] || ! ldd "$out/consumer" | grep -q libtarvik ||
    fail "the static pkg-config build links the shared library"
  [ $host = native ] || ldd "$out/consumer" | grep -q libhidapi ||
    fail "the static hidapi build does not bring hidapi to its users"
done
echo "consumers: add_subdirectory (no -Werror, no install unless asked), find_package and" \
  "pkg-config with make after an install to another prefix than the configured one (shared," \
  "static, static on hidapi), SONAME libtarvik.so.$soversion, the tool's man page" \
  "and bash completion passed"
