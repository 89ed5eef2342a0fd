#!/usr/bin/env bash
# The results page in a real browser (headless Chromium): a seeded session shows its counts and
# shares, and a phone-sized screenshot is kept for a person to look at.
#   tests/server_page.sh VANTIRO_SERVER [SCREENSHOT.png]
set -euo pipefail
server=$1
shot=${2:-}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantiro-page.XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "server_page.sh: chromium is not installed (scripts/setup installs it)" >&2; exit 1; }

"$server" --listen 127.0.0.1:0 --db "sqlite:$scratch/results.sqlite" --quiet >"$scratch/out" 2>"$scratch/err" &
pid=$!
# A sanitized server on a busy machine may take seconds to listen; one that died ends the wait.
for _ in $(seq 600); do grep -qs listening "$scratch/out" && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
base=$(grep -o 'http://[0-9.:]*' "$scratch/out")
[ -n "$base" ] || { cat "$scratch/err" >&2; exit 1; }

votes='("1" , 3,1,0,0 , now() ,"Hall A"),("2" , 3,1,0,0 , now() ,"Hall A"),("3" , 3,1,0,0 , now() ,"Hall A"),'
votes+='("4" , 3,1,1,0 , now() ,"Hall A"),("4" , 3,2,57,2 , now() ,"Hall A")'
questions='(1,3 , 0, "Which <b>route</b>?",0 , 0 , -1,"Hall A",0,100),(1,3 , 1, "North",1 , 0 , -1,"Hall A",0,100),'
questions+='(1,3 , 2, "South",1 , 0 , -1,"Hall A",0,100),(1,3 , 3, "Neither",1 , 0 , -1,"Hall A",0,100),'
questions+='(2,3 , 0, "How sure are you?",0 , 2 , -1,"Hall A",0,100)'
curl -sf --form-string "rollcallData=(\"A17\" , 3,1 , now())" --form-string "voterData=$votes" \
  "$base/recieveVotersData.php" >/dev/null
curl -sf --form-string "sendQuestions=$questions" \
  --form-string 'sendSessionInfo=(3,"Monday lecture" , "2026-12-14 09:00:00","Hall A")' \
  "$base/recieveVotersData.php" >/dev/null

url="$base/session?code=Hall%20A&id=3"
flags=(--headless --no-sandbox --disable-gpu --no-first-run --disable-extensions --user-data-dir="$scratch/profile")
"$browser" "${flags[@]}" --dump-dom "$url" >"$scratch/dom.html" 2>"$scratch/browser.log" ||
  { cat "$scratch/browser.log" >&2; exit 1; }
fail=0
expect() {
  grep -qF "$1" "$scratch/dom.html" || { echo "server_page.sh: the page lacks: $1" >&2; fail=1; }
}
expect '<h1>Monday lecture</h1>'
expect '<td>A</td><td class="n votes">3</td><td class="n">75.0 %</td><td>North<span'
expect '<td>B</td><td class="n votes">1</td><td class="n">25.0 %</td><td>South<span'
expect '<td>C</td><td class="n votes">0</td><td class="n">0.0 %</td><td>Neither<span'
expect 'Question 1: Which &lt;b&gt;route&lt;/b&gt;?'
expect 'Attendants: 1 · ready: 1'
if [ -n "$shot" ]; then
  "$browser" "${flags[@]}" --hide-scrollbars --window-size=412,900 --screenshot="$shot" "$url" \
    >>"$scratch/browser.log" 2>&1 || { cat "$scratch/browser.log" >&2; exit 1; }
  [ -s "$shot" ] || { echo "server_page.sh: no screenshot" >&2; exit 1; }
fi
[ "$fail" -eq 0 ] || { sed -n '1,5p' "$scratch/dom.html" >&2; exit 1; }
echo "results page shows the seeded counts${shot:+; screenshot $shot}"
