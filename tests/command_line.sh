#!/usr/bin/env bash
# Usage: command_line.sh CASE PROGRAM VERSION
# One case a run: --help (or -h) prints the usage and exits 0, --version
# the name and VERSION, and any other argument names itself on standard
# error and exits 2. A store on PostgreSQL, in a program built without it,
# says so (a case that CMake registers only for such a build).
set -u
case=$1
program=$2
version=$3
source "$(dirname "$(realpath "$0")")/cases.sh"
name=$(basename "$program")

case_help() {
    help=$("$program" --help < /dev/null) || fail "--help exited $?"
    grep -q "^Usage: $name " <<< "$help" || fail "--help printed: $help"
    grep -q "W \[file\]" <<< "$help" || fail "--help does not list W"
    grep -q -- "--store FILE" <<< "$help" || fail "--help does not describe --store"
    grep -q "~/.local/state/warehouse/history" <<< "$help" || fail "--help does not say where the line history is"
}

case_version() {
    [ "$("$program" --version < /dev/null)" = "$name $version" ] || fail "--version printed the wrong line"
}

case_short_help() {
    help=$("$program" --help < /dev/null)
    [ "$("$program" -h < /dev/null)" = "$help" ] || fail "-h is not --help"
}

# A wrong argument: one line naming it, one pointing to --help, status 2.
case_wrong_arguments() {
    while IFS='|' read -r arguments complaint; do
        # shellcheck disable=SC2086
        out=$("$program" $arguments 2>&1 > /dev/null < /dev/null)
        status=$?
        [ "$status" -eq 2 ] || fail "'$arguments' exited $status"
        [ "$out" = "$name: $complaint
Try '$name --help'." ] || fail "'$arguments' printed: $out"
    done << 'CASES'
--bogus|unknown option '--bogus'
extra|unexpected argument 'extra'
--help extra|unexpected argument 'extra'
--store|option '--store' needs a file name
--store a b|unexpected argument 'b'
--wait|option '--wait' needs a whole number of seconds up to 86400
--store a --wait 5s|option '--wait' needs a whole number of seconds up to 86400
CASES
}

case_postgres_not_built_in() {
    out=$(printf 'C\n' | "$program" --store postgresql://user:secret@host/db 2>&1)
    status=$?
    [ $status = 1 ] && [ "$out" = "$name: store postgresql://user:***@host/db: PostgreSQL is not built into this program" ] ||
        fail "a store on PostgreSQL, not built in: status $status, $out"
}

run_case "$case"
