#!/usr/bin/env bash
# The exporter's bash completion, with bash-completion's helpers stood in for: option names,
# and the values of --web.listen-address. Usage: completion_test.sh COMPLETION_FILE
set -euo pipefail

# bash-completion's _init_completion sets these from COMP_WORDS and COMP_CWORD.
_init_completion() {
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    split=false
}
_filedir() { COMPREPLY=(FILES); }
compopt() { :; }
# shellcheck source=/dev/null
source "$1"

complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _rudovad_exporter
    echo "${COMPREPLY[*]}"
}

failures=0
expect() {
    local want=$1
    shift
    local got
    got=$(complete_words "$@")
    if [ "$got" != "$want" ]; then
        echo "completing '$*': got '$got', want '$want'" >&2
        failures=$((failures + 1))
    fi
}

expect "--web.listen-address --web.config.file --web.telemetry-path" rudovad-exporter --web.
expect "--once" rudovad-exporter --textfile x.prom --o
expect ":9854" rudovad-exporter --web.listen-address :
expect "FILES" rudovad-exporter --web.config.file ""
expect "" rudovad-exporter --min-interval ""
[ "$(complete -p rudovad-exporter)" = "complete -F _rudovad_exporter rudovad-exporter" ] || {
    echo "rudovad-exporter has no completion" >&2
    failures=$((failures + 1))
}
exit $((failures > 0))
