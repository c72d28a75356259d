# bash completion for tarvik. The commands, options and option values offered come from the
# tool's own --help, so that they are always those of the tool that is installed.

# The help of the command path given ("spi config"), from the tool being completed.
_tarvik_help() {
    "${COMP_WORDS[0]}" "$@" --help 2>/dev/null
}

# The subcommand names in a help text.
_tarvik_subcommands() {
    awk '/^Subcommands:/ { s = 1; next } /^[^ ]/ { s = 0 } s && /^  [a-z]/ { print $1 }' <<<"$1"
}

_tarvik() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local help path=() i word
    help=$(_tarvik_help)
    # The commands typed so far: the words that name a subcommand of the path before them.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == -* ]] && continue
        if grep -qxF -- "$word" <<<"$(_tarvik_subcommands "$help")"; then
            path+=("$word")
            help=$(_tarvik_help "${path[@]}")
        fi
    done
    # The value of an option: its type name in the help ("--sim-state FILE", "--wakeup on|off").
    local type
    if [[ $prev == --* ]]; then
        type=$(sed -n "s/^  \(-[a-z],\)\?$prev \([^ ]*\).*/\2/p" <<<"$help" | head -1)
        if [[ -z $type ]]; then
            type=$(sed -n "s/^  \(-[a-z],\)\?$prev \([^ ]*\).*/\2/p" <<<"$(_tarvik_help)" | head -1)
        fi
        case $type in
        FILE*)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        *'|'*)
            COMPREPLY=($(compgen -W "${type//|/ }" -- "$cur"))
            return
            ;;
        [A-Z]*)
            COMPREPLY=()
            return
            ;;
        esac
    fi
    if [[ $cur == -* ]]; then
        # The command's own options and, as the tool takes them anywhere, the global ones.
        local options
        options=$( (
            echo "$help"
            _tarvik_help
        ) | grep -o -- '^  \(-[a-z],\)\?--[a-z][a-z0-9-]*' | sed 's/^  \(-[a-z],\)\?//' | sort -u)
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$(_tarvik_subcommands "$help")" -- "$cur"))
    fi
}

complete -F _tarvik tarvik
