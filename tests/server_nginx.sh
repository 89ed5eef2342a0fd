#!/usr/bin/env bash
# vantiro-server behind the repository's nginx configuration (server/deploy/nginx-vantiro.conf),
# both on loopback ports: uploads, credentials, limits and the client address pass through TLS.
#   tests/server_nginx.sh VANTIRO_SERVER NGINX_CONF
set -euo pipefail
server=$1
site=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantiro-nginx.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "server_nginx.sh: nginx is not installed (scripts/setup installs it)" >&2; exit 1; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

db="sqlite:$scratch/results.sqlite"
token=$("$server" --db "$db" token add "Hall A")
viewer=$("$server" --db "$db" token add --viewer "Hall A")
backend=$(free_port)
"$server" --listen "127.0.0.1:$backend" --db "$db" --trusted-proxy 127.0.0.1 >"$scratch/out" 2>"$scratch/log" &
pids+=($!)
for _ in $(seq 100); do grep -qs listening "$scratch/out" && break; sleep 0.05; done
grep -qs listening "$scratch/out" || { cat "$scratch/log" >&2; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
front=$(free_port)
# The repository's file, with only the addresses and certificate paths of this run.
sed -e "s|listen 443 ssl;|listen 127.0.0.1:$front ssl;|" \
    -e "s|server 127.0.0.1:8080;|server 127.0.0.1:$backend;|" \
    -e "s|/etc/ssl/certs/results.pem|$scratch/cert.pem|" \
    -e "s|/etc/ssl/private/results.key|$scratch/key.pem|" "$site" >"$scratch/site.conf"
mkdir -p "$scratch/nginx"
cat >"$scratch/nginx.conf" <<CONF
daemon off;
pid $scratch/nginx.pid;
error_log $scratch/nginx-error.log;
worker_processes 1;
events { worker_connections 512; }
http {
  access_log $scratch/nginx-access.log;
  client_body_temp_path $scratch/nginx/body;
  proxy_temp_path $scratch/nginx/proxy;
  fastcgi_temp_path $scratch/nginx/fastcgi;
  uwsgi_temp_path $scratch/nginx/uwsgi;
  scgi_temp_path $scratch/nginx/scgi;
  include $scratch/site.conf;
}
CONF
"$nginx" -p "$scratch/nginx" -c "$scratch/nginx.conf" 2>"$scratch/nginx-start.log" &
pids+=($!)
base="https://127.0.0.1:$front"
for _ in $(seq 100); do curl -sk -o /dev/null "$base/health" && break; sleep 0.05; done

fail=0
check() { # NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok   $1 ($3)"; else echo "FAIL $1: expected $2, got $3" >&2; fail=1; fi
}
status() { curl -sk -o /dev/null -w '%{http_code}' "$@"; }
votes='("1" , 3,1,0,0 , now() ,"Hall A"),("2" , 3,1,1,0 , now() ,"Hall A")'

check "health through TLS" 200 "$(status "$base/health")"
check "upload with token" 200 "$(status -H "Authorization: Bearer $token" --form-string "voterData=$votes" \
  "$base/recieveVotersData.php")"
check "upload without token" 401 "$(status --form-string "voterData=$votes" "$base/recieveVotersData.php")"
head -c $((17 << 20)) /dev/zero >"$scratch/big"
check "body over 16 MiB" 413 "$(status -H "Authorization: Bearer $token" -F "voterData=<$scratch/big" \
  "$base/recieveVotersData.php")"
check "page with viewer token" 200 "$(status -u ":$viewer" "$base/room?code=Hall%20A")"
check "page without credential" 401 "$(status "$base/room?code=Hall%20A")"
check "anything else" 404 "$(status "$base/admin")"
# The server logs the client's address from X-Real-IP, not nginx's.
status --interface 127.0.0.2 "$base/health" >/dev/null
# The line is written once the answer has gone out: wait for it.
for _ in $(seq 100); do grep -q "127.0.0.2 GET /health 200" "$scratch/log" && break; sleep 0.05; done
grep -q "127.0.0.2 GET /health 200" "$scratch/log" && echo "ok   client address passed on" ||
  { echo "FAIL the server's log lacks the client's address" >&2; fail=1; }
# Download attempts: a burst of 10, then 429 from nginx before the server sees them.
codes=""
for i in $(seq 14); do
  codes+="$(status -H "Authorization: Bearer $token" --form-string "syncDataReq=10000000$((i % 10))" \
    "$base/syncAttendants.php") "
done
echo "download attempts: $codes"
case "$codes" in *429*) echo "ok   download rate limited" ;; *) echo "FAIL no 429 among the downloads" >&2; fail=1 ;; esac
[ "$fail" -eq 0 ] || { cat "$scratch/log" "$scratch/nginx-error.log" >&2; exit 1; }
