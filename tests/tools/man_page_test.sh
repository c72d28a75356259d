#!/usr/bin/env bash
# The man page made from the tool's help: it has the tool's version, every command and every
# option of --help-all, and man renders it. Usage: man_page_test.sh TOOL MAN-PAGE
set -u
tool=$1
page=$2
failures=0
fail() { echo "man page: $*"; failures=$((failures + 1)); }
[ -s "$page" ] || { echo "man page: $page is missing"; exit 1; }
source=$(sed 's/\\-/-/g; s/\\(aq/'"'"'/g' "$page")
version=$("$tool" --version | awk '{print $2}')
grep -q "^\.TH TARVIK \"1\" .*tarvik $version" <<<"$source" || fail "no .TH line with version $version"
help=$("$tool" --help-all)
for option in $(grep -o -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u); do
    grep -qF -- "$option" <<<"$source" || fail "option $option is missing"
done
for command in $(awk '/^Subcommands:/ {s = 1; next} /^[^ ]/ {s = 0} s && /^  [a-z]/ {print $1}' <<<"$help" | sort -u); do
    grep -qw -- "$command" <<<"$source" || fail "command $command is missing"
done
# man renders it without a warning. Where man is not installed the check is left to the consumer
# step, which installs it (and sets TARVIK_REQUIRE_MAN=1).
if command -v man >/dev/null; then
    rendered=$(MANWIDTH=100 man -l "$page" 2>&1 >/dev/null) || fail "man cannot render it"
    [ -z "$rendered" ] || fail "man warns: $rendered"
elif [ "${TARVIK_REQUIRE_MAN:-0}" = 1 ]; then
    fail "man is not installed"
else
    echo "man page: man is not installed, rendering not checked"
fi
[ $failures = 0 ] && echo "man page: version, $(grep -c . <<<"$help") lines of help, all present"
