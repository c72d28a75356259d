#!/usr/bin/env bash
# The man page made from the tool's help: it has the tool's version, every command with every
# argument and option of its own --help, the documentation's examples that CI runs, SEE ALSO,
# and man renders it. Usage: man_page_test.sh TOOL MAN-PAGE [SOURCE-DIR]
# (with SOURCE-DIR, the examples of its README.md and docs/*.md are looked for too).
set -u
tool=$1
page=$2
source_dir=${3:-}
failures=0
fail() { echo "man page: $*"; failures=$((failures + 1)); }
[ -s "$page" ] || { echo "man page: $page is missing"; exit 1; }
source=$(sed 's/\\-/-/g; s/\\(aq/'"'"'/g; s/\\e/\\/g; s/\\&//g' "$page")
version=$("$tool" --version | awk '{print $2}')
grep -q "^\.TH TARVIK \"1\" .*tarvik $version" <<<"$source" || fail "no .TH line with version $version"
subcommands() { awk '/^Subcommands:/ {s = 1; next} /^[^ ]/ {s = 0} s && /^  [a-z]/ {print $1}'; }
# Every command down to the leaves, each with the options and arguments of its own help.
help=$("$tool" --help-all)
commands=0
for command in $("$tool" --help | subcommands); do
  leaves=$("$tool" "$command" --help | subcommands)
  for leaf in ${leaves:-""}; do
    words=("$command" ${leaf:+"$leaf"})
    commands=$((commands + 1))
    grep -qF ".SS \"tarvik ${words[*]} " <<<"$source" || fail "command '${words[*]}' has no section"
    own=$("$tool" "${words[@]}" --help)
    help+=$'\n'$own
    for option in $(grep -o -- '--[a-z][a-z0-9-]*' <<<"$own" | sort -u); do
      grep -qF -- "$option" <<<"$source" || fail "option $option of '${words[*]}' is missing"
    done
    for argument in $(sed -n '/^Positionals:/,/^$/p' <<<"$own" | awk '/^  [a-z]/ {print $1}'); do
      grep -qF "fB$argument " <<<"$source" || fail "argument $argument of '${words[*]}' is missing"
    done
  done
done
[ $commands -gt 20 ] || fail "only $commands commands found in the tool's help"
for section in COMMANDS EXAMPLES "SEE ALSO"; do
  grep -q "^\.SH \"\?$section\"\?$" <<<"$source" || fail "no $section section"
done
if [ -n "$source_dir" ]; then
  examples=0
  while IFS=$'\t' read -r _ example; do
    examples=$((examples + 1))
    grep -qF -- "${example%% #*}" <<<"$source" || fail "the example '$example' is missing"
  done < <("$source_dir/scripts/doc-examples.sh" "$source_dir"/README.md "$source_dir"/docs/*.md)
  [ $examples -gt 0 ] || fail "the documentation has no examples"
fi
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
[ $failures = 0 ] && echo "man page: version, $commands commands with their options, examples, all present"
