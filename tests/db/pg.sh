#!/bin/sh
# A throwaway PostgreSQL server for the database tests.
#
#   pg.sh start DIR   initdb into a fresh temporary directory, trust
#                     authentication, listening on 127.0.0.1 only, on a free
#                     port; waits until it accepts connections, then writes
#                     DIR/env (PGHOST, PGPORT, PGUSER lines) and DIR/odbc (the
#                     connect-string prefix, with the driver's communication
#                     log off; a consumer appends Database=NAME;)
#   pg.sh stop DIR    stops that server and removes its data directory
#   pg.sh restart DIR stops that server at once (every connection drops) and
#                     starts it again on the same port and data
#
# The server runs as the `postgres` user (initdb refuses root), so when
# started by root every server command goes through runuser. Its Unix socket
# lives in the data directory, so nothing outside it is touched.
set -eu

usage() {
  echo "usage: $0 start|stop|restart DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
action=$1
dir=$2

bindir=$(pg_config --bindir 2>/dev/null || true)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
fi
[ -x "$bindir/initdb" ] || { echo "pg.sh: no PostgreSQL server binaries found" >&2; exit 1; }

if [ "$(id -u)" -eq 0 ]; then
  as_pg() { runuser -u postgres -- "$@"; }
  owner=postgres
else
  as_pg() { "$@"; }
  owner=$(id -un)
fi

# The ODBC driver for the connect string: the ANSI one when registered.
odbc_driver() {
  for name in "PostgreSQL ANSI" "PostgreSQL Unicode"; do
    if odbcinst -q -d 2>/dev/null | grep -qxF "[$name]"; then
      echo "$name"
      return
    fi
  done
  echo "PostgreSQL ANSI"
}

port_free() {
  ! ss -ltnH "sport = :$1" 2>/dev/null | grep -q .
}

stop_server() {
  if [ -f "$dir/datadir" ]; then
    data=$(cat "$dir/datadir")
    if [ -d "$data/pgdata" ]; then
      as_pg "$bindir/pg_ctl" -D "$data/pgdata" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    case "$data" in
      /tmp/quib-pg.*) rm -rf "$data" ;;
    esac
    rm -f "$dir/datadir"
  fi
  rm -f "$dir/env" "$dir/odbc"
}

start_server() {
  mkdir -p "$dir"
  stop_server  # a server left over from an earlier run
  data=$(mktemp -d /tmp/quib-pg.XXXXXX)
  chmod 755 "$data"
  chown "$owner" "$data"
  echo "$data" >"$dir/datadir"
  as_pg "$bindir/initdb" -D "$data/pgdata" -A trust -U postgres -E UTF8 --locale=C --no-sync \
    >"$data/initdb.log" 2>&1 || { cat "$data/initdb.log" >&2; exit 1; }

  # Start on a free port; when another process takes the port first, try
  # the next one.
  port=$((20000 + $$ % 20000))
  tries=0
  while :; do
    tries=$((tries + 1))
    [ $tries -le 20 ] || { echo "pg.sh: the server did not start" >&2; cat "$data/server.log" >&2; exit 1; }
    if port_free $port; then
      if as_pg "$bindir/pg_ctl" -D "$data/pgdata" -l "$data/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -p $port -k $data/pgdata -c fsync=off -c max_connections=100" \
        start >/dev/null 2>&1; then
        break
      fi
    fi
    port=$((port + 1))
  done
  as_pg "$bindir/pg_isready" -h 127.0.0.1 -p $port -t 30 >/dev/null

  printf 'PGHOST=127.0.0.1\nPGPORT=%s\nPGUSER=postgres\n' "$port" >"$dir/env"
  printf 'DRIVER={%s};Servername=127.0.0.1;Port=%s;Username=postgres;CommLog=0;' "$(odbc_driver)" "$port" >"$dir/odbc"
}

restart_server() {
  data=$(cat "$dir/datadir")
  as_pg "$bindir/pg_ctl" -D "$data/pgdata" -m immediate -w -t 60 restart >/dev/null 2>&1
  . "$dir/env"
  as_pg "$bindir/pg_isready" -h 127.0.0.1 -p "$PGPORT" -t 30 >/dev/null
}

case "$action" in
  start) start_server ;;
  restart) restart_server ;;
  stop) stop_server ;;
  *) usage ;;
esac
