#!/usr/bin/env bash
# Two `quib --fastcgi` servers behind one nginx `upstream`, configured from
# the several-machines block of docs/fastcgi.md, against one PostgreSQL
# server started here. Every page writes a row. Mid-run one quib server is
# killed (master and workers at once, as when its machine goes down) while
# requests are in flight; later the database server restarts. Checks:
#   - before the failure both servers answer (the upstream spreads the load);
#   - every request made after the failure succeeds, on the server left;
#   - every request after the database restart succeeds (the workers' kept
#     connections died with it and are replaced unseen);
#   - every row a page reported written is in the table, once.
#
#   failover.sh QUIB BUILD-DIR
set -uo pipefail
quib=$1 build_dir=$2
test_name=fastcgi.failover
source "$(dirname "$0")/lib.sh"
status=-  # no single request to show: each check names its batch
nginx=/usr/sbin/nginx
skip_unless_installed "$nginx" curl psql pg_isready
[[ -n $(ls /usr/lib/postgresql/*/bin/initdb 2>/dev/null) ]] ||
  { echo "SKIP: no PostgreSQL server (tools/install-deps.sh --tests installs it)"; exit $SKIP; }
guide=$source_dir/docs/fastcgi.md
make_tree handler || exit 1

pg_dir=$dir/pg
pids=()
nginx_pid=
stop_all() {
  local pid
  [[ -n $nginx_pid ]] && kill -TERM "$nginx_pid" 2>/dev/null  # its workers leave with it
  for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null; done
  for pid in "${pids[@]}" $nginx_pid; do wait "$pid" 2>/dev/null; done
  sh "$source_dir/tests/db/pg.sh" stop "$pg_dir" >/dev/null 2>&1
}
trap stop_all EXIT

sh "$source_dir/tests/db/pg.sh" start "$pg_dir" || { echo "PostgreSQL did not start"; exit 1; }
set -a
. "$pg_dir/env"
set +a
psql -X -q -d postgres -c "create database failover" &&
  psql -X -q -d failover -c "create table hits (id serial primary key, n int not null)" || exit 1
dsn="$(cat "$pg_dir/odbc")Database=failover;"
# The page says which server ran it (NODE, from that server's environment).
printf 'Content-Type: text/plain\n\n{connect "%s"}{input n}{env NODE}{insert into hits (n) values (:n)}{if error}failed{else}ok %s %s{end}\n' \
  "$dsn" '{n}' '{NODE}' >"$dir/html/hit.qib"
chmod a+r "$dir/html/hit.qib"

# start_quib NODE: a quib server in a process group of its own, on a free
# port (another one when the port was taken meanwhile); sets quib_port and
# quib_pid.
start_quib() {
  local try i
  for try in 1 2 3 4 5; do
    quib_port=$(free_port)
    (cd "$dir/html" && NODE=$1 exec setsid $(as_run_user_prefix) "$dir/cgi-bin/quib" --fastcgi \
      "127.0.0.1:$quib_port" --workers 2) >"$dir/logs/quib-$1.stderr" 2>&1 </dev/null &
    quib_pid=$!
    pids+=($quib_pid)
    for i in $(seq 50); do
      (exec 3<>"/dev/tcp/127.0.0.1/$quib_port") 2>/dev/null && return 0
      kill -0 "$quib_pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  echo "quib $1 did not listen"; cat "$dir/logs/quib-$1.stderr"
  return 1
}
start_quib a || exit 1
port_a=$quib_port quib_a=$quib_pid
start_quib b || exit 1
port_b=$quib_port

mkdir -p "$dir/nginx"
cp /etc/nginx/fastcgi_params "$dir/nginx/"
# start_nginx: nginx with the guide's upstream block on a free port ($port);
# false when it did not come up (the port taken meanwhile, say).
start_nginx() {
  port=$(free_port)
  {
    [[ $(id -u) -eq 0 ]] && echo "user $run_user $run_group;"
    cat <<CONF
pid $dir/logs/nginx.pid;
error_log $dir/logs/error.log warn;
worker_processes 1;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path $dir/logs/body;
    proxy_temp_path $dir/logs/proxy;
    fastcgi_temp_path $dir/logs/fastcgi;
    uwsgi_temp_path $dir/logs/uwsgi;
    scgi_temp_path $dir/logs/scgi;
CONF
    guide_block nginx.upstream | sed -e "s/10\.0\.0\.11:9000/127.0.0.1:$port_a/" \
      -e "s/10\.0\.0\.12:9000/127.0.0.1:$port_b/" -e 's/^/    /'
    echo "}"
  } >"$dir/nginx/nginx.conf"
  "$nginx" -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/logs/error.log" -t 2>"$dir/logs/stderr" ||
    { cat "$dir/logs/stderr"; exit 1; }
  "$nginx" -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/logs/error.log" -g 'daemon off;' \
    >/dev/null 2>"$dir/logs/stderr" &
  nginx_pid=$!
  wait_for_port && sleep 0.2 && kill -0 "$nginx_pid" 2>/dev/null && ! grep -q 'bind()' "$dir/logs/stderr"
}
for try in 1 2 3 4; do
  start_nginx && break
  kill -TERM "$nginx_pid" 2>/dev/null
  wait "$nginx_pid" 2>/dev/null
  nginx_pid=
  [[ $try == 4 ]] && { echo "nginx did not start"; cat "$dir/logs/stderr"; exit 1; }
done

# run_batch FIRST COUNT FILE: COUNT requests, POSTs (which nginx never
# sends twice) of n = FIRST ..., 8 at a time; one line "n body status" each
# in FILE.
run_batch() {
  seq "$1" $(($1 + $2 - 1)) | xargs -P 8 -I{} sh -c \
    'printf "%s %s\n" {} "$(curl -s -m 20 -d n={} -w " %{http_code}" "http://127.0.0.1:'"$port"'/hit.qib")"' \
    >"$3" 2>/dev/null
}
# answered FILE: the lines of requests that succeeded.
answered() { grep -E '^[0-9]+ ok [0-9]+ [ab] 200$' "$1"; }

run_batch 1 100 "$dir/before"
last_request="the 100 requests before the failure"
check "every request succeeds while both servers run" test "$(answered "$dir/before" | wc -l)" -eq 100
check "both servers take requests" test "$(answered "$dir/before" | awk '{print $4}' | sort -u | tr -d '\n')" = ab

# Server a goes down with requests in flight.
run_batch 101 300 "$dir/during" &
batch=$!
sleep 0.2
kill -KILL -- "-$quib_a"
wait "$batch"
run_batch 401 100 "$dir/after"
last_request="the 100 requests after server a went down"
check "every request after the failure succeeds, on server b" \
  test "$(answered "$dir/after" | awk '$4 == "b"' | wc -l)" -eq 100

# The database restarts: the kept connections of b's workers are dead.
sh "$source_dir/tests/db/pg.sh" restart "$pg_dir" || { echo "PostgreSQL did not restart"; exit 1; }
run_batch 501 100 "$dir/restarted"
last_request="the 100 requests after the database restart"
check "every request after the database restart succeeds" test "$(answered "$dir/restarted" | wc -l)" -eq 100

# No row is lost: every page that said "ok" wrote its row, and no row twice.
cat "$dir/before" "$dir/during" "$dir/after" "$dir/restarted" | answered - | awk '{print $1}' | sort -n >"$dir/acked"
psql -X -At -d failover -c "select n from hits order by n" >"$dir/rows"
last_request="the rows of every page that answered ok"
check "every acknowledged row is in the table" test -z "$(comm -23 "$dir/acked" "$dir/rows")"
check "no row was written twice" test -z "$(uniq -d "$dir/rows")"
check "at least the requests outside the failure were acknowledged" test "$(wc -l <"$dir/acked")" -ge 300
echo "during the failure: $(answered "$dir/during" | wc -l) of 300 requests answered ok"
finish
