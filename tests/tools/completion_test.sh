#!/usr/bin/env bash
# The bash completion script against the built tool: commands, options and option values for
# partly typed command lines. Usage: completion_test.sh TOOL COMPLETION-SCRIPT
set -u
tool=$1
# shellcheck source=/dev/null
source "$2"
failures=0
# expect "WORDS" "COMPLETIONS": the completions of the last word (may be empty) of WORDS.
expect() {
    read -r -a COMP_WORDS <<<"$1"
    [[ -z $1 || $1 == *" " ]] && COMP_WORDS+=("")
    COMP_WORDS=("$tool" "${COMP_WORDS[@]}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tarvik
    local got="${COMPREPLY[*]}"
    if [ "$got" != "$2" ]; then
        echo "completion of 'tarvik $1': '$got', not '$2'"
        failures=$((failures + 1))
    fi
}
expect "" "list status info events udev-rule spi gpio eeprom usb password lock flash watch wait"
expect "flash " "probe read write erase verify recover diff protect layout"
expect "flash protect --l" "--layout --lock-status-register"
expect "flash write --no" "--no-verify"
expect "gp" "gpio"
expect "gpio s" "set"
expect "gpio " "get dir set config"
expect "--simulate gpio " "get dir set config"
expect "gpio d" "dir"
expect "--sim" "--sim-chips --sim-link-timing --sim-power-cycle --sim-state --sim-wall-clock --simulate"
expect "--fa" "--fast-poll"
expect "wait --t" "--timeout --trace"
expect "spi config --mo" "--mode"
expect "gpio config --wakeup " "on off"
expect "gpio config --wakeup o" "on off"
expect "--vid " ""
dir=$(mktemp -d)
touch "$dir/chip.json"
expect "--simulate --sim-state $dir/ch" "$dir/chip.json"
rm -rf "$dir"
[ $failures = 0 ] && echo "completion: all cases passed"
