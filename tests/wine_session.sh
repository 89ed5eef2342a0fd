#!/usr/bin/env bash
# The console for Windows under Wine, through a poll and the end of the Windows session:
#   wine_session.sh VANTIRO_EXE RECEIVERSIM HANDSETSIM PORTS_FOLDER MAIN EXTENSIVE
# Run by scripts/test-windows inside the network namespace, with a Wine prefix whose COM<MAIN> and
# COM<EXTENSIVE> lead to PORTS_FOLDER/COM<n>, where the (Linux) receiver simulator makes its
# pseudo-terminals, and with Qt's and the compiler's DLLs on WINEPATH. The console starts on Wine's
# own %USERPROFILE%, finds the ports in the system's list, and is driven like a presenter drives it:
# master remote Up (the session's first question), Open, radio presses on both receivers and
# network votes over UDP, Stop; Open again, presses, then `wineboot --end-session` while voting is
# open. Checks that every press is stored, each receiver got its open and stop frames, and the
# closing row is written. Prints the stored presses, the frames and the session rows.
set -u
exe=$1 receiversim=$2 handsetsim=$3 ports=$4 main=$5 extensive=$6
scratch=$(mktemp -d)
simlog=$scratch/receivers.log consolelog=$scratch/console.log
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

sim_pid= console_pid=
cleanup() {
  exec 7>&- 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ -n "$console_pid" ] && kill "$console_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# Waits (up to SECONDS) until FILE has COUNT lines matching the pattern.
wait_for() {
  local file=$1 pattern=$2 count=$3 seconds=$4 deadline=$((SECONDS + $4))
  while [ "$(grep -c -- "$pattern" "$file" 2>/dev/null)" -lt "$count" ]; do
    if [ $SECONDS -ge $deadline ]; then
      fail "no $count x '$pattern' in $(basename "$file") within $seconds s"
      return 1
    fi
    sleep 0.2
  done
}
press() { echo "$1 $2" >&7; }
# Network handsets FIRST..FIRST+COUNT-1 vote VALUE; every vote must be acknowledged (stored). Until
# the console has opened for them they hear "voting closed" and vote again: an acknowledgement
# also says that voting is open.
net_vote() {
  local deadline=$((SECONDS + 30))
  while :; do
    "$handsetsim" vote --id "$1" --handsets "$2" --value "$3" --wait 3000 --quiet >"$scratch/handsets.log" 2>&1
    grep -q "; $2 acknowledgement(s)" "$scratch/handsets.log" && break
    if [ $SECONDS -ge $deadline ]; then
      fail "network votes not acknowledged: $(cat "$scratch/handsets.log")"
      break
    fi
    sleep 0.5
  done
  cat "$scratch/handsets.log"
}

# The receivers, fed presses through a pipe.
mkfifo "$scratch/presses"
"$receiversim" --dir "$ports" --main "$main" --extensive "$extensive" --stdin <"$scratch/presses" >"$simlog" 2>&1 &
sim_pid=$!
exec 7>"$scratch/presses"
wait_for "$simlog" "ready:" 2 20 || exit 1

profile=$(winepath -u "$(wine cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')" 2>/dev/null)
store=$profile/quorix/quorix.db
rm -rf "$profile/quorix"
# Qt writes its log to the debugger on Windows; the console's lines go to standard error instead.
QT_FORCE_STDERR_LOGGING=1 wine "$exe" >"$consolelog" 2>&1 &
console_pid=$!
# Wine ends it at the end of the session: no "Killed" notice from this shell.
disown "$console_pid"
started=$SECONDS
wait_for "$consolelog" "DB is openned!" 1 90 || { cat "$consolelog"; exit 1; }
echo "console up in $((SECONDS - started)) s; store $(winepath -w "$store" 2>/dev/null)"
[ -f "$store" ] || fail "no $store"
# Both receivers answer the console's probes.
wait_for "$simlog" "COM$main <- probe (main); answering" 1 60
wait_for "$simlog" "COM$extensive <- probe" 1 60

# A question for the run's session, as the editor would have stored it.
session=$(sqlite3 "$store" "select max(sessionID) from sessioninfo")
sqlite3 -cmd ".timeout 5000" "$store" "insert into sessionquestions
  (ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal) values
  (1,0,$session,0,'Which talk was the best?',0,0,-1,0,0), (2,0,$session,1,'Keynote',1,0,-1,0,0),
  (3,0,$session,2,'Panel',1,0,-1,0,0), (4,0,$session,3,'Workshop',1,0,-1,0,0), (5,0,$session,4,'Closing',1,0,-1,0,0)"

# Master remote: Up activates the first question, 5 opens voting on both receivers.
press 0 0
press 0 5
wait_for "$simlog" "COM$main <- open voting" 1 30
wait_for "$simlog" "COM$extensive <- open voting" 1 30
net_vote 1001 3 3
for p in "1 2" "2 3" "3 0" "401 1" "402 2"; do press $p; done
press 0 6
wait_for "$simlog" "COM$main <- stop voting" 1 30
wait_for "$simlog" "COM$extensive <- stop voting" 1 30

# Open again; presses arrive, and the Windows session ends right behind them.
press 0 5
wait_for "$simlog" "COM$main <- open voting" 2 30
wait_for "$simlog" "COM$extensive <- open voting" 2 30
net_vote 1004 1 1
for p in "4 1" "5 2" "403 0"; do press $p; done
ended=$SECONDS
wineboot --end-session >"$scratch/wineboot.log" 2>&1 || fail "wineboot --end-session: $(cat "$scratch/wineboot.log")"
deadline=$((SECONDS + 30))
while kill -0 "$console_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
if kill -0 "$console_pid" 2>/dev/null; then
  fail "the console still runs 30 s after the end of the session"
else
  # wineboot ends the program once it has answered WM_ENDSESSION, as Windows does.
  echo "console ended $((SECONDS - ended)) s after wineboot --end-session"
fi
console_pid=
wait_for "$simlog" "COM$main <- stop voting" 2 5
wait_for "$simlog" "COM$extensive <- stop voting" 2 5

echo "--- frames each receiver got"
grep -E "<- " "$simlog" | sed 's/^\[[ 0-9.]*\] //' | sed 's/  \[.*//' | sort | uniq -c
echo "--- stored presses (handset question session mode value)"
sqlite3 "$store" "select voterID, questionID, sessionID, questionMode, vote from sessionvotes order by voterID" \
  | tee "$scratch/votes"
expected="1|0|$session|0|2
2|0|$session|0|3
3|0|$session|0|0
4|0|$session|0|1
5|0|$session|0|2
401|0|$session|0|1
402|0|$session|0|2
403|0|$session|0|0
1001|0|$session|0|3
1002|0|$session|0|3
1003|0|$session|0|3
1004|0|$session|0|1"
[ "$(cat "$scratch/votes")" = "$expected" ] || fail "stored presses differ from the $(echo "$expected" | wc -l) sent"
echo "--- session rows (start-up, closing)"
sqlite3 "$store" "select sessionID, sessionTitle, time from sessioninfo where sessionID=$session order by time" \
  | tee "$scratch/sessions"
[ "$(wc -l <"$scratch/sessions")" -ge 2 ] || fail "no closing row for session $session"

if [ $failures -gt 0 ]; then
  echo "--- console output"
  cat "$consolelog"
  echo "--- receivers"
  cat "$simlog"
  echo "console session under Wine: $failures failure(s)"
  exit 1
fi
echo "console session under Wine: passed"
