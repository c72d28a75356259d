#!/usr/bin/env bash
# Writes the sections of the tool's man page that help2man cannot take from the top-level help:
# COMMANDS (every command with its usage, description, arguments and options, from its own
# --help), EXAMPLES (the documentation's examples that CI runs, scripts/doc-examples.sh) and
# SEE ALSO, in help2man's include format.
# Usage: tools/man-include.sh TOOL OUTPUT MARKDOWN...
set -euo pipefail
tool=$1
output=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

# The names in a help text's "Subcommands:" block.
subcommands() {
  awk '/^Subcommands:/ {s = 1; next} /^[^ ]/ {s = 0} s && /^  [a-z]/ {print $1}'
}

# roff from text: backslashes and hyphens escaped, no line that starts with a control character.
roff() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

# One command's help as a subsection: its usage as the title, its description, then each
# argument and option (but --help and --help-all) as a tagged paragraph. The footer that every
# help ends with is on the page once, from the top-level help.
command_section() {
  "$tool" "$@" --help | awk '
    function esc(s) {
      gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s)
      if (s ~ /^[.\047]/) s = "\\&" s
      return s
    }
    /^Usage: / { print ".SS \"" esc(substr($0, 8)) "\""; if (text != "") print esc(text); usage = 1; next }
    !usage { text = text (text == "" ? "" : " ") $0; next }
    /^(Positionals|Options):$/ { block = 1; next }
    /^[^ ]/ { block = 0 }
    !block || /^$/ { next }
    /^  [^ ]/ {
      # A name of up to 27 characters has its text from column 31 on; a longer one on the
      # lines below.
      name = substr($0, 3); text = ""
      if (length($0) > 30 && substr($0, 30, 1) == " " && substr($0, 31, 1) != " ") {
        name = substr($0, 3, 28); text = substr($0, 31)
      }
      sub(/ +$/, "", name)
      skip = name ~ /^(-h,--help|--help-all)$/
      if (!skip) { print ".TP"; print "\\fB" esc(name) "\\fR"; if (text != "") print esc(text) }
      next
    }
    !skip { line = $0; sub(/^ +/, "", line); print esc(line) }
  '
}

{
  echo "[COMMANDS]"
  echo "Each command has its own --help; these are their usages, arguments and options."
  for command in $("$tool" --help | subcommands); do
    leaves=$("$tool" "$command" --help | subcommands)
    if [ -z "$leaves" ]; then
      command_section "$command"
    else
      for leaf in $leaves; do
        command_section "$command" "$leaf"
      done
    fi
  done
  echo
  echo "[EXAMPLES]"
  echo "The examples of the documentation (README.md and the guides in docs/), each of which CI"
  echo "runs as written; the files they name, such as boot.bin, are the user's own. Without"
  echo "hardware, \\-\\-simulate gives the tool a simulated chip."
  echo ".PP"
  echo ".nf"
  # Each command once, with the comment of its first appearance.
  "$here/../scripts/doc-examples.sh" "$@" | cut -f2- |
    awk '{ command = $0; sub(/ +#.*/, "", command) } !seen[command]++' | roff
  echo ".fi"
  echo
  echo "[SEE ALSO]"
  echo ".BR udevadm (8),"
  echo ".BR usbip (8),"
  echo ".BR wine (1)"
  echo ".PP"
  echo "The guides in the source tree's docs/ folder: the tool (tool.md), SPI flash (spi\\-flash.md),"
  echo "hosts and permissions (hosts.md) and every return code with what to do"
  echo "(troubleshooting.md)."
} >"$output"
