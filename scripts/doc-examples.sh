#!/usr/bin/env bash
# Prints the shell examples of the given Markdown files that run the tool against its simulated
# chips: every command line of a shell code block (indented by four spaces, or fenced as sh,
# bash, shell or console) that runs `tarvik ... --simulate ...`, also when a `cat FILE |` feeds
# it. One line each: FILE:LINE, a tab, the command as written (its comment included).
# scripts/ci.d/15-doc-examples.sh runs them; the man page's EXAMPLES section is made of them.
# Usage: scripts/doc-examples.sh FILE.md...
set -euo pipefail
awk '
  FNR == 1 { fence = ""; blank = 1 }
  /^```/ {
    if (fence == "") { fence = substr($0, 4); sub(/[ \t].*/, "", fence); if (fence == "") fence = "-" }
    else fence = ""
    blank = 0
    next
  }
  {
    line = ""
    if (fence ~ /^(sh|bash|shell|console)$/) {
      line = $0
      sub(/^\$ /, "", line)
    } else if (fence == "" && /^    [^ ]/ && (blank || code)) {
      line = substr($0, 5)
    }
    code = fence == "" && /^    [^ ]/ && (blank || code)
    blank = /^[ \t]*$/
    if (line ~ /^(cat [^ |]+ \| )?tarvik / && line ~ / --simulate( |$)/) {
      print FILENAME ":" FNR "\t" line
    }
  }
' "$@"
