#!/usr/bin/env bash
# Usage: store_guard_postgres.sh CASE RECORD PROGRAM CLOCK_SHIFT_LIBRARY
#        store_guard_postgres.sh start_server|stop_server RECORD
# What nobody may do to a store in PostgreSQL, with the rights the store's
# roles give, one case a run, each in a database of its own on the server
# the suite shares (shared_server.sh; RECORD names it): forge, change or
# delete its history, or make the runs miss a change, whatever the client,
# its settings, its login or its clock; and what a run must not do: keep
# the lock after running out of memory, show a password, or turn away a
# login that may only read. The server's logins alice (a clerk), anna
# (granted warehouse_owner) and audit (a reader) are made with it.
set -u
case=$1
record=$2
here=$(dirname "$(realpath "$0")")
source "$here/../../cases.sh"
source "$here/shared_server.sh"
sql() { psql -X -q -A -t -v ON_ERROR_STOP=1 -d "$1" -c "$2"; }
case $case in
    start_server)
        # A login gets a role with one grant, as the README says.
        start_shared_server "$record" && sql "$postgres_uri" "CREATE ROLE alice LOGIN; CREATE ROLE audit LOGIN;
            CREATE ROLE anna LOGIN; GRANT warehouse_clerk TO alice; GRANT warehouse_reader TO audit;
            GRANT warehouse_owner TO anna"
        exit ;;
    stop_server) stop_shared_server "$record"; exit ;;
esac
program=$(realpath "$3")
clock_shift=$(realpath "$4")
source "$here/../store_runs.sh"
scratch=$(mktemp -d) || exit 1
trap 'stop_runs; stop_private_server; rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
name=$(basename "$program")

as() { echo "postgresql:///$db?host=$postgres_folder&user=$1"; }

# The case's store, made by its owner's first run; owner, alice, anna and
# audit are the URIs of the owner, a clerk, a login granted warehouse_owner
# and a reader.
shop() {
    use_shared_server "$record"
    case_database
    owner=$uri
    alice=$(as alice)
    anna=$(as anna)
    audit=$(as audit)
    printf 'A Z s 10 n\nA X1 s 100 n\n' | "$program" --store "$owner" > /dev/null
}

# A maker that may not make roles is told what an administrator runs, and
# the store is made all the same; once the owner's first run of another
# store has made the roles, the maker's next run grants them the store. On
# a server of the case's own, which has no roles yet.
case_maker_without_the_right_to_make_roles() {
    start_private_server
    psql -X -q -d "$postgres_uri" -c 'CREATE ROLE maker LOGIN CREATEDB' -c 'CREATE DATABASE made OWNER maker' > /dev/null
    made="postgresql:///made?host=$postgres_folder&user=maker"
    out=$(printf 'C\n' | "$program" --store "$made" 2>&1)
    status=$?
    [ $status = 0 ] && grep -q 'CREATE ROLE warehouse_clerk NOLOGIN IN ROLE warehouse_reader;' <<< "$out" ||
        fail "a maker without the right to make roles: status $status, $out"
    make_database shop
    printf 'A Z s 10 n\nA X1 s 100 n\n' | "$program" --store "$(postgres_uri_of shop)" > /dev/null
    out=$(printf 'C\n' | "$program" --store "$made" 2>&1)
    [ "$out" = "> C
0 different kinds of candy.
> Q" ] && [ "$(sql "$made" "SELECT has_column_privilege('warehouse_clerk', 'stock', 'amount', 'UPDATE')")" = t ] ||
        fail "the maker's run did not grant the roles made since: $out"
}

# A clerk may neither write the history nor empty a table, and no setting
# of a clerk's skips the history.
case_clerk_may_not_write_the_history() {
    shop
    while IFS= read -r statement; do
        out=$(sql "$alice" "$statement" 2>&1) && fail "a clerk could: $statement"
        grep -q 'permission denied' <<< "$out" || fail "$statement: $out"
    done << 'STATEMENTS'
INSERT INTO history (seq, command_no, changed_at, clerk, command, xid) VALUES (1000000, 0, now(), 'x', 'note', '1')
UPDATE history SET clerk = 'bob'
DELETE FROM history
TRUNCATE history
TRUNCATE stock
SET session_replication_role = replica
STATEMENTS
}

# A clerk cannot number its entries as another's command.
case_clerk_may_not_number_its_entries_as_anothers() {
    shop
    first=$(sql "$owner" 'SELECT min(command_no) FROM history')
    sql "$alice" "BEGIN; SELECT set_config('warehouse.numbered', pg_current_xact_id()::text || '/:$first', true),
                  set_config('warehouse.flush', '', true); INSERT INTO stock VALUES ('NUM', 1, 's', 'n'); COMMIT" > /dev/null
    [ "$(sql "$owner" "SELECT count(DISTINCT xid) FROM history WHERE command_no =
                       (SELECT command_no FROM history WHERE id = 'NUM')")" = 1 ] ||
        fail "a clerk's entry joined another's command: $(sql "$owner" 'SELECT * FROM history')"
    sql "$alice" "DELETE FROM stock WHERE id = 'NUM'" > /dev/null
}

# A clerk's own client cannot file a change under another clerk's command
# by the index it claims the change for: an index outside its
# transaction's own commands (negative, past the end, or as the rest) gets
# an entry of its own, as another program's; an index claimed twice within
# them stays the transaction's own.
case_claimed_commands_are_the_transactions_own() {
    shop
    printf 'D Z 1\nD Z 1\n' | "$program" --store "$owner" > /dev/null  # commands on either side
    while IFS='|' read -r claims ids befores afters rest statement named; do
        sql "$alice" "BEGIN; SELECT set_config('warehouse.commands',
                json_build_array(encode('D Z 1'::bytea, 'hex'))::text, true),
            set_config('warehouse.claimed_commands', '$claims', true),
            set_config('warehouse.claimed_ids', '$ids', true),
            set_config('warehouse.claimed_befores', '$befores', true),
            set_config('warehouse.claimed_afters', '$afters', true),
            set_config('warehouse.rest', '$rest', true); $statement; COMMIT" > /dev/null ||
            { fail "$claims $rest: the statement failed"; continue; }
        # Entries of other transactions under its numbers, and its entries
        # under a command.
        found=$(sql "$owner" "WITH own AS (SELECT * FROM history WHERE xid =
                                  (SELECT xid FROM history ORDER BY seq DESC LIMIT 1))
            SELECT (SELECT count(*) FROM history h WHERE h.xid <> (SELECT xid FROM own LIMIT 1)
                    AND h.command_no IN (SELECT command_no FROM own)) || ' ' || count(command) FROM own")
        [ "$found" = "0 $named" ] || fail "claims $claims, rest $rest: $found (shared, named)"
    done << 'CASES'
{-2}|{5a}|{8}|{7}||UPDATE stock SET amount = 7 WHERE id = 'Z'|0
{1}|{5a}|{7}|{6}||UPDATE stock SET amount = 6 WHERE id = 'Z'|0
{2147483647}|{5a}|{6}|{5}||UPDATE stock SET amount = 5 WHERE id = 'Z'|0
{}|{}|{}|{}|-2|UPDATE stock SET amount = 4 WHERE id = 'Z'|0
{}|{}|{}|{}|1|UPDATE stock SET amount = 3 WHERE id = 'Z'|0
{0,-1}|{5a,5a}|{3,2}|{2,1}||UPDATE stock SET amount = 1 WHERE id = 'Z'|0
{0,0}|{5831,5831}|{100,90}|{90,80}||UPDATE stock SET amount = 80 WHERE id = 'X1'|2
{-2}|{5831}|{80}|{0}||DELETE FROM stock WHERE id = 'X1'|0
CASES
    # The numbers past the end, too, are no later command's.
    printf 'A Q s 1 n\nA Q s 1 n\nA Q s 1 n\n' | "$program" --store "$owner" > /dev/null
    [ "$(sql "$owner" 'SELECT count(*) FROM (SELECT FROM history GROUP BY command_no
                       HAVING count(DISTINCT xid) > 1) shared')" = 0 ] ||
        fail "a number is two transactions': $(sql "$owner" 'SELECT * FROM history')"
}

# The numbers a flush reserves are for the commands its first statement
# tells: a later statement of the flush that tells more commands and
# claims one past them, or names it as the rest, numbers its entry within
# them, as another program's, and never with a number a later run takes.
# Columns: commands the first statement tells, commands the second tells,
# the command the second claims its product for, its rest, and whether the
# second's entry is a command's.
case_a_flush_numbers_only_what_it_reserved() {
    shop
    n=0
    while IFS='|' read -r first later claim rest named; do
        n=$((n + 1))
        told() { echo "coalesce('[\"' || (SELECT string_agg(encode(('C' || i)::bytea, 'hex'), '\",\"')
                                           FROM generate_series(1, $1) i) || '\"]', '[]')"; }
        sql "$alice" "BEGIN;
            SELECT set_config('warehouse.flush', '1', true),
                   set_config('warehouse.commands', $(told "$first"), true);
            INSERT INTO stock VALUES ('R${n}a', 1, 's', 'n');
            SELECT set_config('warehouse.commands', $(told "$later"), true),
                   set_config('warehouse.claimed_commands', '{$claim}', true),
                   set_config('warehouse.claimed_ids',
                              CASE WHEN '$claim' = '' THEN '{}' ELSE '{' || encode('R${n}b', 'hex') || '}' END, true),
                   set_config('warehouse.claimed_befores', CASE WHEN '$claim' = '' THEN '{}' ELSE '{0}' END, true),
                   set_config('warehouse.claimed_afters', CASE WHEN '$claim' = '' THEN '{}' ELSE '{1}' END, true),
                   set_config('warehouse.rest', '$rest', true);
            INSERT INTO stock VALUES ('R${n}b', 1, 's', 'n'); COMMIT" > /dev/null ||
            { fail "$first $later $claim $rest: the statements failed"; continue; }
        printf 'A Q s 1 n\n%.0s' 1 2 3 4 5 6 7 8 | "$program" --store "$alice" > /dev/null
        found=$(sql "$owner" "SELECT (SELECT count(*) FROM history h WHERE h.xid <> o.xid
                                      AND h.command_no = o.command_no) || ' ' ||
                                     (o.command_no <= (SELECT min(command_no) FROM history
                                                       WHERE xid = o.xid) + $first) || ' ' ||
                                     (o.command IS NOT NULL)
                              FROM history o WHERE o.id = 'R${n}b'")
        [ "$found" = "0 true $named" ] ||
            fail "told $first then $later, claim $claim, rest $rest: $found (shared, within, named)"
    done << 'CASES'
1|6|5||false
1|6||5|false
2|6|1||true
3|3|2||true
6|1|0||true
1|1|0||true
0|4|3||false
CASES
}

# Only the owner's transactions, and those of a login granted
# warehouse_owner, make the kinds only the owner makes (a count, which the
# owner's view reads as a stock-take; emptied; generated): a clerk's claim
# of one is recorded as other, whatever the statement, one entry a product
# or one of a statement of more products than the history lists.
case_kinds_of_the_owner_are_the_owners() {
    shop
    while IFS='|' read -r login kind statement recorded; do
        sql "${!login}" "BEGIN; SELECT set_config('warehouse.commands',
                '[\"' || encode('X'::bytea, 'hex') || '\"]', true),
            set_config('warehouse.kinds', '[\"$kind\"]', true), set_config('warehouse.rest', '0', true);
            $statement; COMMIT" > /dev/null || { fail "$login $kind: the statement failed"; continue; }
        found=$(sql "$owner" "SELECT string_agg(DISTINCT kind, ',') FROM history
                              WHERE xid = (SELECT xid FROM history ORDER BY seq DESC LIMIT 1)")
        [ "$found" = "$recorded" ] || fail "$login claimed $kind ($statement): recorded $found"
    done << CASES
alice|count|UPDATE stock SET amount = amount + 1 WHERE id = 'Z'|other
alice|empty|UPDATE stock SET amount = amount + 1 WHERE id = 'Z'|other
alice|generate|INSERT INTO stock VALUES ('gen', 1, 's', 'n')|other
alice|withdrawal|UPDATE stock SET amount = amount - 1 WHERE id = 'Z'|withdrawal
alice|load|UPDATE stock SET amount = amount + 1 WHERE id = 'Z'|load
alice|count|INSERT INTO stock SELECT format('many%s', i)::bytea, 1, 's', 'n' FROM generate_series(1, $(((1 << 16) + 1))) i|other
anna|count|UPDATE stock SET amount = amount - 1 WHERE id = 'Z'|count
anna|generate|UPDATE stock SET amount = amount + 1 WHERE id = 'Z'|generate
owner|empty|DELETE FROM stock WHERE id LIKE 'many%'|empty
owner|count|UPDATE stock SET amount = amount - 1 WHERE id = 'Z'|count
CASES
}

# A clerk changes a product's units, never its name or shelf, which only
# the owner's catalogue changes; the clerk's run itself, which takes a
# product out and brings it back on another shelf, still runs.
case_clerk_may_not_rename_products() {
    shop
    while IFS='|' read -r login statement allowed; do
        out=$(sql "${!login}" "$statement" 2>&1)
        status=$?
        if [ "$allowed" = yes ]; then
            [ $status = 0 ] || fail "$login could not: $statement: $out"
        else
            [ $status != 0 ] && grep -q 'permission denied' <<< "$out" || fail "$login could: $statement: $out"
        fi
    done << 'STATEMENTS'
alice|UPDATE stock SET name = 'renamed' WHERE id = 'Z'|no
alice|UPDATE stock SET shelf = 'moved' WHERE id = 'Z'|no
alice|UPDATE stock SET amount = amount + 1, name = 'renamed' WHERE id = 'Z'|no
alice|INSERT INTO stock VALUES ('Z', 5, 's', 'renamed') ON CONFLICT (id) DO UPDATE SET name = excluded.name|no
alice|UPDATE stock SET id = 'Y' WHERE id = 'Z'|no
alice|UPDATE stock SET amount = amount + 1 WHERE id = 'Z'|yes
alice|INSERT INTO stock VALUES ('Z', 5, 's', 'renamed') ON CONFLICT (id) DO UPDATE SET amount = excluded.amount|yes
anna|UPDATE stock SET name = 'n' WHERE id = 'Z'|yes
STATEMENTS
    [ "$(sql "$owner" "SELECT encode(shelf, 'escape') || ' ' || encode(name, 'escape') FROM stock WHERE id = 'Z'")" = 's n' ] ||
        fail "a clerk renamed a product: $(sql "$owner" "SELECT * FROM stock WHERE id = 'Z'")"
    out=$(printf 'D Z 5\nA Z t 3 m\nD X1 1\nF Z\n' | "$program" --store "$alice" 2>&1)
    status=$?
    [ $status = 0 ] && grep -qx 'm 3 t' <<< "$out" &&
        [ "$(sql "$owner" "SELECT amount || ' ' || encode(shelf, 'escape') || ' ' || encode(name, 'escape')
                           FROM stock WHERE id = 'Z'")" = '3 t m' ] &&
        [ "$(sql "$owner" "SELECT count(*) FROM history WHERE id = 'Z' AND clerk = 'alice' AND command IS NOT NULL
                           AND changed_at > now() - interval '1 minute'")" -ge 2 ] ||
        fail "a clerk's run that took a product out and back: status $status, $out"
}

# Two clerks' runs alternate withdrawals: none is lost, whatever a clerk's
# own client did meanwhile with the settings the runs once used. The owner
# empties the stock with TRUNCATE: the runs follow.
case_two_clerks_lose_no_withdrawal() {
    shop
    start_run a "$alice"
    tell a 'F Z' 'n 10 s'
    exec 4>&3
    start_run b "$alice"
    tell b 'F Z' 'n 10 s'
    PGOPTIONS='-c warehouse.clerk_run=on' sql "$alice" "UPDATE stock SET amount = 50 WHERE id = 'X1'"
    tell b 'D Z 3' 'Amount: 7 Shelf: s'
    exec 5>&3 3>&4
    tell a 'D Z 3' 'Amount: 4 Shelf: s'
    tell a 'D X1 1' 'Amount: 49 Shelf: s'
    exec 3>&5
    tell b 'D Z 3' 'Amount: 1 Shelf: s'
    exec 3>&4
    tell a 'D Z 3' 'Amount: 1 Shelf: s'
    grep -qx 'Not enough candy available.' a.out || fail "the last withdrawal was not refused"
    [ "$(sql "$owner" "SELECT amount_after FROM history WHERE id = 'X1' AND command IS NULL")" = 50 ] ||
        fail "another client's change is not in the history"
    sql "$owner" 'TRUNCATE stock'
    tell a 'C' '0 different kinds of candy.'
    exec 3>&5
    tell b 'F Z' 'Product not in warehouse.'
    exec 3>&4 4>&- 5>&-
    stop_runs
}

# Who and when are the server's: its login, not the client's, and its
# clock, not the client's.
case_history_takes_the_servers_clock() {
    LD_PRELOAD=$clock_shift "$program" --version > /dev/null 2>&1 ||
        skip "no library can be preloaded into the program here: the client's clock is not shifted"
    shop
    [ "$(LD_PRELOAD=$clock_shift date +%Y)" -lt "$(date +%Y)" ] || fail "the clock was not shifted"
    printf 'A late s 1 n\n' | LD_PRELOAD=$clock_shift "$program" --store "$alice" > /dev/null
    [ "$(sql "$owner" "SELECT clerk || ' ' || (changed_at > now() - interval '1 hour')
                       FROM history WHERE id = 'late'")" = "alice true" ] ||
        fail "the history took the client's login or clock: $(sql "$owner" "SELECT * FROM history WHERE id = 'late'")"
}
case_history_takes_the_servers_login() {
    [ "$(id -u)" = 0 ] && id nobody > /dev/null 2>&1 || skip "not root, or no login nobody"
    shop
    chmod 755 "$scratch"
    printf 'A own s 1 n\n' | runuser -u nobody -- "$program" --store "$alice" > /dev/null
    [ "$(sql "$owner" "SELECT clerk FROM history WHERE id = 'own'")" = alice ] ||
        fail "the history took the client's login"
}

# Each command of a script's block is recorded, even one whose change a
# later command of the block took back, or that changed a product another
# command of the block changed too.
case_history_of_a_block() {
    shop
    printf 'A LAK:2 s 45 n\nD LAK:2 45\nA LAK:3 s 5 n\nD LAK:3 2\nA LAK:3 s 1 n\nH LAK:2\nH LAK:3\n' |
        "$program" --store "$alice" > block.out
    lines_match "$(between block.out 'H LAK:2' Q)" "[0-9-]{10} [0-9:]{8} alice: A LAK:2 s 45 n -> 45
[0-9-]{10} [0-9:]{8} alice: D LAK:2 45 -> 0
> H LAK:3
[0-9-]{10} [0-9:]{8} alice: A LAK:3 s 5 n -> 5
[0-9-]{10} [0-9:]{8} alice: D LAK:3 2 -> 3
[0-9-]{10} [0-9:]{8} alice: A LAK:3 s 1 n -> 4" || fail "a block's commands in the history: $(cat block.out)"
}

case_history_names_a_given_clerk() {
    shop
    out=$(printf 'A named s 1 n\nH named\n' | "$program" --store "$alice" --clerk maija | sed -n 3p)
    grep -Eqx '[0-9-]{10} [0-9:]{8} maija \(alice\): A named s 1 n -> 1' <<< "$out" || fail "a named clerk: $out"
}

# A store of the version before works for a clerk as it is, and its
# owner's next run brings it up to date.
version_3() {
    shop
    sql "$owner" 'UPDATE store_version SET version = 3'
}
case_clerk_runs_on_a_store_of_version_3() {
    version_3
    out=$(printf 'A v3 s 1 n\n' | "$program" --store "$alice" 2>&1)
    [ "$(sql "$owner" 'SELECT version FROM store_version')" = 3 ] &&
        [ "$(sql "$owner" "SELECT clerk FROM history WHERE id = 'v3'")" = alice ] ||
        fail "a clerk's run on a store of version 3: $out"
}
# While another client reads the history, the owner's run goes on without.
case_owner_goes_on_while_the_history_is_read() {
    version_3
    psql -X -q -d "$owner" -c 'BEGIN' -c 'LOCK TABLE history IN ACCESS SHARE MODE' \
        -c 'SELECT pg_sleep(3)' -c 'COMMIT' > /dev/null 2> holder.err &
    for _ in $(seq 200); do
        [ "$(sql "$owner" "SELECT count(*) FROM pg_locks WHERE mode = 'AccessShareLock' AND granted
                           AND relation = 'history'::regclass AND pid <> pg_backend_pid()
                           AND database = (SELECT oid FROM pg_database WHERE datname = current_database())")" = 1 ] &&
            break
        sleep 0.01
    done
    out=$(printf 'C\n' | "$program" --store "$owner" --wait 1 2>&1)
    status=$?
    [ $status = 0 ] && [ "$(sql "$owner" 'SELECT version FROM store_version')" = 3 ] ||
        fail "the owner's run on a store of version 3 that another client reads: status $status, $out"
    end_sleepers "$owner"
    wait
}
case_owner_brings_version_3_up_to_date() {
    version_3
    printf 'A v3 s 1 n\n' | "$program" --store "$alice" > /dev/null
    out=$(printf 'F v3\nD v3 1\n' | "$program" --store "$owner" 2>&1)
    # A store this program makes now is of the version to come up to.
    psql -X -q -d "$postgres_uri" -c "DROP DATABASE IF EXISTS \"${db}_made\" WITH (FORCE)" > /dev/null
    make_database "${db}_made" && made=$(postgres_uri_of "${db}_made")
    printf 'C\n' | "$program" --store "$made" > /dev/null
    [ "$(sql "$owner" 'SELECT version FROM store_version')" = "$(sql "$made" 'SELECT version FROM store_version')" ] ||
        fail "the owner's run did not bring a store of version 3 up to date"
    grep -q '^n 1 s$' <<< "$out" && grep -q '^Amount: 0 Shelf: s$' <<< "$out" &&
        [ "$(sql "$owner" "SELECT count(*) FROM stock WHERE id = 'v3'")" = 0 ] ||
        fail "the owner's run that brought the store up to date: $out"
}

# A login that may only read runs every command that reads, and is told
# when a command would change the stock.
case_reader_runs_what_reads() {
    shop
    printf 'A late s 1 n\n' | "$program" --store "$alice" > /dev/null
    out=$(printf 'F late\nD late 1\nC\nL late\nH late\n' | "$program" --store "$audit" 2>&1)
    status=$?
    lines_match "$out" "> F late
n 1 s
> D late 1
Not run: this login may only read the stock.
> C
$(sql "$owner" 'SELECT count(*) FROM stock') different kinds of candy.
> L late
late +1 +s +n
> H late
[0-9-]{10} [0-9:]{8} alice: A late s 1 n -> 1
> Q" && [ $status = 0 ] || fail "a reader: status $status, $out"
}

# No password in any message, whatever form the URI gives it.
case_no_password_in_messages() {
    use_shared_server "$record"
    case_database
    while IFS= read -r uri; do
        out=$(printf 'C\n' | "$program" --store "$uri" 2>&1)
        for secret in secret2 'zyx@wvu' zyx wvu 's%65cret3' secret3; do
            grep -qF -- "$secret" <<< "$out" && fail "the password was shown ($secret): $out"
        done
        [ -n "$out" ] || fail "$uri: nothing was said"
    done << URIS
postgresql:///$db?host=$postgres_folder&user=nosuch&password=secret2
postgresql:///$db?host=$postgres_folder&user=nosuch&pass%77ord=secret2
postgresql://u:zyx@wvu@/$db?host=$postgres_folder
postgresql://nosuch:s%65cret3@/$db?host=$postgres_folder
URIS
}

# A connection refused (nothing listens on port 1 of the loopback) is
# reported by both programs with the store's name, and no password shows,
# whatever characters it holds and wherever the URI gives it.
case_refused_connection_shows_no_password() {
    web=$(dirname "$program")/warehouse-web
    [ -x "$web" ] || { fail "no warehouse-web beside $program"; return; }
    while IFS= read -r uri; do
        for run in "$program" "$web"; do
            out=$(printf 'C\n' | timeout 20 "$run" --store "$uri" 2>&1)
            for secret in look secret99 'ke#y' pa%20ss; do
                grep -qF -- "$secret" <<< "$out" && fail "$(basename "$run") showed $secret: $out"
            done
            grep -qF ": store postgresql://u" <<< "$out" || fail "$(basename "$run"): $out"
        done
    done << 'URIS'
postgresql://u:look?secret99@127.0.0.1:1/db
postgresql://u:ke#y@look/secret99@127.0.0.1:1/db
postgresql://u@127.0.0.1:1/db?sslpassword=secret99&password=pa%20ss
URIS
}

# Out of memory while catching up: the run that cannot hold the stock lets
# the lock go at once and ends with a line that says so.
case_out_of_memory_while_catching_up() {
    (ulimit -v 200000 && "$program" --version > /dev/null 2>&1) ||
        skip "the program cannot start under a memory limit here"
    shop
    kinds="$(sql "$owner" 'SELECT count(*) FROM stock') different kinds of candy."
    start_run c "$alice"
    tell c 'C' "$kinds"
    idle=$(awk '/^VmPeak:/ { print $2 }' "/proc/$run/status")
    end_run
    printf '#!/bin/sh\nulimit -v %s && exec "%s" "$@"\n' $((idle + 20000)) "$program" > limited
    chmod +x limited
    program=$scratch/limited start_run c "$alice"
    tell c 'C' "$kinds"
    printf 'G 600000\n' | "$program" --store "$owner" > /dev/null
    printf 'D X 1\n' >&3
    for _ in $(seq 1000); do kill -0 "$run" 2> /dev/null || break; sleep 0.01; done
    timeout 5 psql -X -q -d "$owner" -c 'BEGIN; LOCK TABLE stock IN SHARE ROW EXCLUSIVE MODE NOWAIT; COMMIT' ||
        fail "the lock was kept by a run that ran out of memory"
    end_run
    status=$?
    grep -q "out of memory: the stock does not fit in this run's memory" c.err && [ $status = 1 ] ||
        fail "out of memory while catching up: status $status, $(cat c.err)"
}

run_case "$case"
