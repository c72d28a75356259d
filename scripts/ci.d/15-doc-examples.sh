#!/usr/bin/env bash
# Every shell example of the README and docs/ that runs the tool against its simulated chips
# (scripts/doc-examples.sh finds them) runs as written, with the built tool first on PATH: the
# examples of one page in order, in a scratch folder of the page's own that holds the image
# files the examples name (boot.bin). An example fails the step when it exits non-zero, when its
# comment says "# prints TEXT" and its output is not TEXT, or when it says "# N ms of link time"
# and the tool does not report N ms of simulated link time.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(scripts/jobs.sh)
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build -j"$jobs" --target tarvik_cli >/dev/null
export PATH=$root/build/tools:$PATH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pages=(README.md docs/*.md)
ran=0
failed=0
current=""
while IFS=$'\t' read -r where command; do
  page=${where%:*}
  if [ "$page" != "$current" ]; then
    current=$page
    dir=$work/$(echo "$page" | tr '/.' '__')
    mkdir -p "$dir"
    # A firmware image of 96 KiB, the same bytes on every run.
    head -c 98304 <(yes "tarvik boot image") >"$dir/boot.bin"
  fi
  ran=$((ran + 1))
  status=0
  output=$(cd "$dir" && timeout 120 bash -c "$command" 2>"$dir/stderr" </dev/null) || status=$?
  want=""
  problem=""
  if [[ $command =~ \#\ prints\ (.*)$ ]]; then
    want=${BASH_REMATCH[1]}
    [ "$output" = "$want" ] || problem=", printed '$output' where the page says '$want'"
  fi
  if [[ $command =~ \#\ ([0-9.]+)\ ms\ of\ link\ time ]]; then
    want="simulated link time: ${BASH_REMATCH[1]} ms"
    grep -qxF "$want" "$dir/stderr" || problem=", no '$want' where the page says so"
  fi
  if [ $status -ne 0 ] || [ -n "$problem" ]; then
    failed=$((failed + 1))
    echo "doc examples: $where: exit $status$problem:" >&2
    echo "  $command" >&2
    sed 's/^/  | /' "$dir/stderr" >&2
  fi
done < <(scripts/doc-examples.sh "${pages[@]}")

[ $ran -gt 0 ] || { echo "doc examples: the pages hold no examples to run" >&2; exit 1; }
[ $failed -eq 0 ] || { echo "doc examples: $failed of $ran failed" >&2; exit 1; }
echo "doc examples: $ran from ${#pages[@]} pages ran as written"
