#!/usr/bin/env bash
# receiverprobe against receiverplay: a receiver that answers (votes in awkward pieces), one that
# stays silent, one that trickles votes byte by byte, one that goes away mid-session, and a port with
# nothing behind it; then portcheck (beside receiverprobe) checks the serial port itself against an
# answering receiver. The same script serves the native build and the Windows build under Wine (whose
# COM ports map to PORTDIR/COM<n>).
#
# usage: sessions.sh RECEIVERPLAY PORTDIR PORT UNMAPPED_PORT PROBE_COMMAND...
set -uo pipefail
if [ $# -lt 5 ]; then
  echo "usage: sessions.sh RECEIVERPLAY PORTDIR PORT UNMAPPED_PORT PROBE_COMMAND..." >&2
  exit 2
fi
play=$1 dir=$2 port=$3 unmapped=$4
shift 4
probe=("$@")
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL $1"
  shift
  printf '  %s\n' "$@"
  failures=$((failures + 1))
}

# portcheck lies beside receiverprobe: the same command with the other program's name.
check=("${probe[@]}")
check[-1]="$(dirname "${probe[-1]}")/$(basename "${probe[-1]}" | sed 's/receiverprobe/portcheck/')"

# session NAME BEHAVIOUR PORT EXPECTED_STATUS EXPECTED_STDOUT STDERR_PATTERN [check]
session() {
  local name=$1 behaviour=$2 probe_port=$3 want_status=$4 want_out=$5 want_err=$6 tool=${7:-probe}
  local command=("${probe[@]}" "$probe_port" 2)
  [ "$tool" = probe ] || command=("${check[@]}" "$probe_port")
  local fifo="$work/$name.fifo" play_pid="" ready="" status out err play_out play_status=0
  if [ "$behaviour" != none ]; then
    mkfifo "$fifo"
    "$play" "$dir/COM$port" "$behaviour" >"$fifo" 2>&1 &
    play_pid=$!
    exec 3<"$fifo"
    if ! read -r -t 15 -u 3 ready || [ "${ready%% *}" != ready ]; then
      fail "$name" "receiverplay did not start: $ready"
      kill "$play_pid" 2>/dev/null
      wait "$play_pid" 2>/dev/null
      exec 3<&-
      return
    fi
  fi
  out=$("${command[@]}" 2>"$work/$name.err" | tr -d '\r')
  status=${PIPESTATUS[0]}
  err=$(tr -d '\r' <"$work/$name.err")
  if [ -n "$play_pid" ]; then
    wait "$play_pid" || play_status=$?
    play_out=$(cat <&3)
    exec 3<&-
    if [ "$play_status" -ne 0 ]; then
      fail "$name" "receiverplay: status $play_status" "$play_out"
    fi
  fi
  [ "$status" -eq "$want_status" ] || fail "$name" "exit status $status, expected $want_status" "stderr: $err"
  [ "$out" = "$want_out" ] || fail "$name" "stdout:" "$out" "expected:" "$want_out"
  if [ -n "$want_err" ] && ! grep -q -- "$want_err" <<<"$err"; then
    fail "$name" "stderr does not say '$want_err':" "$err"
  fi
  echo "session $name: status $status"
}

session answer answer "$port" 0 "reply 4 bytes
18 3
291 5
1 1
400 2
0 3
7 4
256 7
255 6" ""
session silent silent "$port" 3 "no answer" ""
# Thirty votes one byte at a time: a reader that looks late (as under Wine) still frames each.
session trickle trickle "$port" 0 "reply 4 bytes
$(for i in $(seq 0 29); do echo "$((11 + i)) $((1 + i % 6))"; done)" ""
session vanish vanish "$port" 1 "reply 4 bytes
18 3" "went away"
session unmapped none "$unmapped" 1 "" "cannot open"
session portcheck answer "$port" 0 "all port checks passed" "" check

# --list names the port the receiver player links (COM<port>), and nothing is probed.
ln -sf /dev/null "$dir/COM$port"
listed=$("${probe[@]}" --list 2>&1 | tr -d '\r')
list_status=$?
rm -f "$dir/COM$port"
if [ "$list_status" -ne 0 ] || ! grep -q "^COM$port"$'\t' <<<"$listed"; then
  fail list "status $list_status, output:" "$listed"
else
  echo "session list: status 0"
fi

[ "$failures" -eq 0 ] || { echo "$failures session(s) failed"; exit 1; }
echo "all sessions passed"
