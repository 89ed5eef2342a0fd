#!/usr/bin/env bash
# Registrations at 100/s while another program holds the store exclusively for 3 s at start-up.
# Run from the top folder, after scripts/build: scripts/netns tools/handsetsim/registrations-under-lock.sh
# (LOCK_SECONDS=0 for the same run without the lock). Needs the sqlite3 command.
set -u
if [ "${VANTIRO_NETNS:-}" != inside ]; then echo "run it inside scripts/netns" >&2; exit 2; fi
P=$(mktemp -d); mkdir -p "$P/serial" "$P/config"
export USERPROFILE=$P HOME=$P XDG_CONFIG_HOME=$P/config QT_QPA_PLATFORM=offscreen QUORIX_SERIAL_DIR=$P/serial
waitfor() { for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done; echo "no '$2' in $1"; return 1; }
# An earlier meeting: the first run makes the file and its session.
build/vantiro > "$P/run1.log" 2>&1 & pid=$!
waitfor "$P/run1.log" "DB is openned!"; kill -TERM $pid; wait $pid
DB=$P/quorix/quorix.db
sqlite3 "$DB" "insert or replace into attendantsInfo (sessionID,uniqueID,firstName,lastName) values ((select max(sessionID) from sessioninfo),'A1','Earlier','Meeting')"
echo "before: sessions $(sqlite3 "$DB" 'select group_concat(distinct sessionID) from sessioninfo'); attendants by session: $(sqlite3 "$DB" 'select group_concat(sessionID||":"||n) from (select sessionID, count(*) n from attendantsInfo group by sessionID)')"
(echo "BEGIN EXCLUSIVE;"; sleep ${LOCK_SECONDS:-3}; echo "COMMIT;") | sqlite3 "$DB" & lock=$!
sleep 0.1
build/vantiro > "$P/run2.log" 2>&1 & pid=$!
waitfor "$P/run2.log" "receive buffer:"
build/tools/handsetsim/handsetsim register --console 127.0.0.1 --id 1 --handsets 300 --rate 100 --paced --probe --quiet --wait 2000 'A%n' 'First%n' 'Last%n'
wait $lock
sleep 1
kill -TERM $pid; wait $pid; echo "console exit $?"
echo "after: sessions $(sqlite3 "$DB" 'select group_concat(distinct sessionID) from sessioninfo'); attendants by session: $(sqlite3 "$DB" 'select group_concat(sessionID||":"||n) from (select sessionID, count(*) n from attendantsInfo group by sessionID)')"
echo "A1: $(sqlite3 "$DB" "select group_concat(sessionID||' '||firstName||' '||lastName, '; ') from attendantsInfo where uniqueID='A1'")"
echo "most registrations waiting in the alarm: $(grep -o "[0-9]* registrations waiting" "$P/run2.log" | sort -n | tail -1)"
rm -rf "$P"
