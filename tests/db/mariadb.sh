#!/bin/sh
# A throwaway MariaDB server for the database tests.
#
#   mariadb.sh start DIR   mariadb-install-db into a fresh temporary
#                          directory, the server listening on 127.0.0.1 only,
#                          on a free port, with a user `quib` (no password)
#                          that may create databases; waits until it answers,
#                          then writes DIR/env (MARIADB_HOST, MARIADB_PORT,
#                          MARIADB_USER lines) and DIR/odbc (the connect-string
#                          prefix; a consumer appends DATABASE=NAME;)
#   mariadb.sh stop DIR    stops that server and removes its data directory
#
# Started by root, the server runs as the `mysql` user. Its socket and pid
# file live in the data directory, so nothing outside it is touched.
set -eu

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
action=$1
dir=$2

for tool in mariadb-install-db mariadb mariadb-admin; do
  command -v $tool >/dev/null 2>&1 || { echo "mariadb.sh: $tool not found" >&2; exit 1; }
done
server=$(command -v mariadbd 2>/dev/null || true)
[ -n "$server" ] || server=/usr/sbin/mariadbd
[ -x "$server" ] || { echo "mariadb.sh: no mariadbd found" >&2; exit 1; }

if [ "$(id -u)" -eq 0 ]; then owner=mysql; else owner=$(id -un); fi

odbc_driver() {
  for name in "MariaDB Unicode" "MariaDB"; do
    if odbcinst -q -d 2>/dev/null | grep -qxF "[$name]"; then
      echo "$name"
      return
    fi
  done
  echo "MariaDB Unicode"
}

port_free() {
  ! ss -ltnH "sport = :$1" 2>/dev/null | grep -q .
}

stop_server() {
  if [ -f "$dir/datadir" ]; then
    data=$(cat "$dir/datadir")
    if [ -f "$data/pid" ]; then
      pid=$(cat "$data/pid")
      kill "$pid" 2>/dev/null || true
      i=0
      while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
      kill -9 "$pid" 2>/dev/null || true
    fi
    case "$data" in
      /tmp/quib-mariadb.*) rm -rf "$data" ;;
    esac
    rm -f "$dir/datadir"
  fi
  rm -f "$dir/env" "$dir/odbc"
}

start_server() {
  mkdir -p "$dir"
  stop_server  # a server left over from an earlier run
  data=$(mktemp -d /tmp/quib-mariadb.XXXXXX)
  chmod 755 "$data"
  chown "$owner" "$data"
  echo "$data" >"$dir/datadir"
  mariadb-install-db --no-defaults --datadir="$data/data" --user="$owner" \
    --auth-root-authentication-method=normal --skip-test-db >"$data/install.log" 2>&1 ||
    { cat "$data/install.log" >&2; exit 1; }

  port=$((30000 + $$ % 20000))
  tries=0
  while :; do
    tries=$((tries + 1))
    [ $tries -le 20 ] || { echo "mariadb.sh: the server did not start" >&2; cat "$data/error.log" >&2; exit 1; }
    if port_free $port; then
      "$server" --no-defaults --datadir="$data/data" --user="$owner" --bind-address=127.0.0.1 --port=$port \
        --socket="$data/sock" --pid-file="$data/pid" --log-error="$data/error.log" --skip-name-resolve \
        --skip-log-bin --innodb-buffer-pool-size=16M --innodb-log-file-size=8M --innodb-flush-log-at-trx-commit=0 \
        --max-connections=100 >/dev/null 2>&1 &
      i=0
      while [ $i -lt 300 ]; do
        if mariadb-admin --no-defaults -S "$data/sock" -u root ping >/dev/null 2>&1; then break 2; fi
        kill -0 $! 2>/dev/null || break
        sleep 0.1
        i=$((i + 1))
      done
    fi
    port=$((port + 1))
  done
  mariadb --no-defaults -S "$data/sock" -u root -e \
    "CREATE USER 'quib'@'127.0.0.1'; GRANT ALL PRIVILEGES ON *.* TO 'quib'@'127.0.0.1';"

  printf 'MARIADB_HOST=127.0.0.1\nMARIADB_PORT=%s\nMARIADB_USER=quib\n' "$port" >"$dir/env"
  printf 'DRIVER={%s};SERVER=127.0.0.1;PORT=%s;USER=quib;PASSWORD=;' "$(odbc_driver)" "$port" >"$dir/odbc"
}

case "$action" in
  start) start_server ;;
  stop) stop_server ;;
  *) usage ;;
esac
