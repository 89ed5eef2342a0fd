#!/usr/bin/env bash
# Runs a command beside a throw-away PostgreSQL cluster on a Unix socket in a temporary folder;
# VANTIRO_TEST_DB names its empty database. The cluster and its folder are gone afterwards.
# PostgreSQL refuses to run as root, so as root the cluster runs as the postgres user.
#   tests/withpostgres.sh COMMAND [ARGS...]   (VANTIRO_PG_FSYNC=on keeps fsync on, for benchmarks)
set -euo pipefail
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "withpostgres.sh: no PostgreSQL server installed (scripts/setup installs it)" >&2
  exit 1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/vantiro-pg.XXXXXX")
chmod 755 "$dir"
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$dir"
  as=(runuser -u postgres --)
fi
stop() {
  "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap stop EXIT
"${as[@]}" "$bindir/initdb" -D "$dir/data" -A trust -U vantiro -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 ||
  { cat "$dir/initdb.log" >&2; exit 1; }
"${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
  -o "-k $dir -c listen_addresses= -c fsync=${VANTIRO_PG_FSYNC:-off} -c max_connections=200" start >/dev/null ||
  { cat "$dir/server.log" >&2; exit 1; }
"${as[@]}" "$bindir/createdb" -h "$dir" -U vantiro vantiro_test
export VANTIRO_TEST_DB="postgresql://vantiro@/vantiro_test?host=$dir"
# Tests restart the database server with this command line.
export VANTIRO_TEST_PG_RESTART="${as[*]} $bindir/pg_ctl -D $dir/data -m fast -w restart"
"$@"
