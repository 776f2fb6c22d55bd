#!/usr/bin/env bash
# The FastCGI benchmark: one nginx in front of three back ends, all started
# here on 127.0.0.1 and measured in one run with wrk:
#   quib-fastcgi  `quib --fastcgi` on a Unix socket, WORKERS workers
#   quib-cgi      quib as a CGI program through fcgiwrap (WORKERS children)
#   php-fpm       PHP-FPM (Debian's php8.2-fpm, opcache on), pm = static,
#                 pm.max_children = WORKERS
#   floor         (small page only) fastcgi_floor, WORKERS processes that
#                 answer every request with quib's page and do nothing else:
#                 what nginx, the kernel and wrk cost at that load alone
# for two pages: "small" (bench/pages/small.qib and small.php, six request
# variables) and "pg" (20 rows from a throwaway PostgreSQL server, a fresh
# password login per request as a page does it; rows.qib and rows.php).
# PHP also runs the pg page with a persistent connection (php-fpm-persist),
# to show what keeping connections is worth.
#
# The servers (nginx, the back ends, PostgreSQL) run on SERVER_CPUS and wrk on
# LOAD_CPUS, pinned apart with taskset; NGINX_CPUS puts nginx on cores of its
# own (the back ends and PostgreSQL stay on SERVER_CPUS), the same for every
# back end. Each measurement is CONNS connections
# for at most DURATION seconds and at most MAX_REQUESTS requests, after a
# WARMUP-second untimed run. First every back end's page is fetched once and
# compared: they must write the same body (exit 1 when not). Prints one table
# (requests per second, median and 99th-percentile latency; with ROUNDS, each
# back end's median over the rounds) and whether the
# goals hold: quib-fastcgi at least 2x php-fpm's requests per second on both
# pages, at least 10x quib-cgi's on the pg page, and a lower p99 than
# php-fpm. Also prints the cost of one PostgreSQL login through ODBC.
#
#   bench/fastcgi/run.sh [BUILD-DIR]    (default: build)
#   WORKERS=4 CONNS=32 DURATION=10 WARMUP=2 MAX_REQUESTS=2000000
#   SERVER_CPUS=4-7 LOAD_CPUS=8-9 NGINX_CPUS=0-3 THREADS=2 (ten cores or
#                     more; with 8 or 9: SERVER_CPUS=0-5 LOAD_CPUS=6-7 and
#                     nginx sharing SERVER_CPUS; with fewer, halves)
#   NGINX_CPUS=       nginx's cores (set it to SERVER_CPUS to share them)
#   NGINX_WORKERS=    nginx worker processes (default: one a core of nginx's)
#   ROUNDS=1          rounds of measurements, each taking every back end in
#                     turn; the table gives each one's median (an odd count
#                     gives the middle one)
#   KEEPALIVE=0       idle connections nginx keeps to fcgiwrap, PHP-FPM and
#                     the floor (fastcgi_keep_conn on); 0 opens one
#                     connection per request. Their workers serve one
#                     connection at a time, so kept ones stall them: 0 is
#                     their best setting
#   QUIB_KEEPALIVE=8  the same for quib-fastcgi, whose workers watch all
#                     their kept connections at once (0: one per request)
# Needs nginx, fcgiwrap, wrk, php8.2-fpm, php8.2-pgsql, PostgreSQL and its
# ODBC driver (tools/install-deps.sh --tests).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
workers=${WORKERS:-4}
conns=${CONNS:-32}
duration=${DURATION:-10}
warmup=${WARMUP:-2}
max_requests=${MAX_REQUESTS:-2000000}
cores=$(nproc)
# With ten cores or more, nginx gets four of its own, the back ends and
# PostgreSQL the next four (one a worker) and wrk two: the layout
# docs/fastcgi.md describes, where no back end's tail is a wait for a core
# that nginx holds. With fewer, everything but wrk shares.
if ((cores >= 10)); then
  default_nginx_cpus=0-3
  server_cpus=${SERVER_CPUS:-4-7}
  load_cpus=${LOAD_CPUS:-8-9}
elif ((cores >= 8)); then
  server_cpus=${SERVER_CPUS:-0-5}
  load_cpus=${LOAD_CPUS:-6-7}
else
  server_cpus=${SERVER_CPUS:-0-$((cores / 2 - 1))}
  load_cpus=${LOAD_CPUS:-$((cores / 2))-$((cores - 1))}
fi
threads=${THREADS:-2}
nginx_cpus=${NGINX_CPUS:-${default_nginx_cpus:-$server_cpus}}
# One nginx worker a core it runs on, as a site sets it: with fewer, nginx
# and not the back ends is what the small page measures.
nginx_workers=${NGINX_WORKERS:-$(taskset -c "$nginx_cpus" nproc)}
keepalive=${KEEPALIVE:-0}
quib_keepalive=${QUIB_KEEPALIVE:-8}
rounds=${ROUNDS:-1}
[[ $nginx_workers =~ ^[1-9][0-9]*$ && $keepalive =~ ^[0-9]+$ && $quib_keepalive =~ ^[0-9]+$ &&
   $rounds =~ ^[1-9][0-9]*$ ]] ||
  { echo "NGINX_WORKERS and ROUNDS must be positive numbers, KEEPALIVE and QUIB_KEEPALIVE numbers" >&2; exit 2; }
quib=$build/quib
connect_timer=$build/bench/fastcgi/fastcgi_connect
floor=$build/bench/fastcgi/fastcgi_floor
nginx=/usr/sbin/nginx
fcgiwrap=/usr/sbin/fcgiwrap
php_fpm=$(command -v php-fpm8.2 || echo /usr/sbin/php-fpm8.2)
for f in "$quib" "$connect_timer" "$floor"; do
  [[ -x $f ]] || { echo "missing $f: build with -DQUIB_BENCH=ON first" >&2; exit 2; }
done
for f in "$nginx" "$fcgiwrap" "$php_fpm" wrk curl psql taskset; do
  command -v "$f" >/dev/null 2>&1 ||
    { echo "missing $f: tools/install-deps.sh --tests installs it" >&2; exit 2; }
done

work=$(mktemp -d /tmp/quib-bench-fastcgi.XXXXXX)
chmod 755 "$work"
mkdir -p "$work/html" "$work/cgi-bin" "$work/logs" "$work/nginx" "$work/pg"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  sh "$source_dir/tests/db/pg.sh" stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Everything serving runs as www-data when this runs as root (PHP-FPM and
# nginx workers drop root), else as the caller.
if [[ $(id -u) -eq 0 ]]; then run_user=www-data; else run_user=$(id -un); fi
run_group=$(id -gn "$run_user")
user_prefix() {  # the words that run a command as the serving user
  if [[ $(id -u) -eq 0 ]]; then echo setpriv --reuid="$run_user" --regid="$run_group" --init-groups --; fi
}
on_servers() { taskset -c "$server_cpus" "$@"; }

# Ports below the range the kernel hands out to outgoing connections, which
# a busy machine may hold at any moment.
ephemeral_low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
((ephemeral_low > 11000)) || ephemeral_low=32768
free_port() {
  local port
  while :; do
    port=$((10000 + RANDOM % (ephemeral_low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
}
wait_for() {  # wait_for TEST ARG: up to 10 s for `test TEST ARG`
  local i
  for i in $(seq 100); do test "$1" "$2" && return 0; sleep 0.1; done
  echo "timed out waiting for $2" >&2
  return 1
}
wait_for_port() {
  local i
  for i in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done
  echo "nothing listens on port $1" >&2
  return 1
}

# PostgreSQL: a throwaway server on SERVER_CPUS, a database "bench" with a
# 1,000-row table, and a role "bench" that logs in with a password
# (scram-sha-256) as a site's would.
on_servers sh "$source_dir/tests/db/pg.sh" start "$work/pg"
source "$work/pg/env"
export PGHOST PGPORT PGUSER
password=bench-$RANDOM$RANDOM
psql -q -v ON_ERROR_STOP=1 -d postgres <<SQL
create role bench login password '$password';
create database bench owner bench;
SQL
psql -q -v ON_ERROR_STOP=1 -d bench <<SQL
set role bench;
create table emp (id integer primary key, name varchar(20) not null, dept integer not null);
insert into emp select i, 'employee ' || i, i % 17 from generate_series(1, 1000) i;
SQL
hba=$(cat "$work/pg/datadir")/pgdata/pg_hba.conf
sed -i "1i host bench bench 127.0.0.1/32 scram-sha-256" "$hba"
psql -q -d postgres -c 'select pg_reload_conf()' >/dev/null
sleep 0.5
driver=$(sed -n 's/^DRIVER={\([^}]*\)}.*/\1/p' "$work/pg/odbc")
odbc="DRIVER={$driver};Servername=127.0.0.1;Port=$PGPORT;Database=bench;Username=bench;Password=$password;CommLog=0;"
trust_odbc="DRIVER={$driver};Servername=127.0.0.1;Port=$PGPORT;Database=bench;Username=postgres;CommLog=0;"

# The pages, in one document root.
cp "$source_dir/bench/pages/small.qib" "$here/small.php" "$work/html/"
sed "s|@ODBC@|$odbc|" "$here/rows.qib" >"$work/html/rows.qib"
for persistent in false true; do
  name=rows.php
  [[ $persistent == true ]] && name=rows_persist.php
  sed -e "s|@PORT@|$PGPORT|" -e "s|@PASSWORD@|$password|" -e "s|@PERSISTENT@|$persistent|" \
    "$here/rows.php" >"$work/html/$name"
done
cp "$quib" "$work/cgi-bin/quib"
chmod -R a+rX "$work"
[[ $(id -u) -eq 0 ]] && chown -R "$run_user:$run_group" "$work/logs"

# The back ends.
(cd "$work/html" && exec setsid $(user_prefix) taskset -c "$server_cpus" "$work/cgi-bin/quib" --fastcgi "$work/logs/quib.sock" --workers "$workers") \
  >"$work/logs/quib.stderr" 2>&1 </dev/null &
pids+=($!)
(exec setsid $(user_prefix) taskset -c "$server_cpus" "$fcgiwrap" -f -c "$workers" -p "$work/cgi-bin/quib" -s "unix:$work/logs/fcgiwrap.sock") \
  >"$work/logs/fcgiwrap.stderr" 2>&1 </dev/null &
pids+=($!)
{
  cat <<CONF
[global]
pid = $work/logs/php-fpm.pid
error_log = $work/logs/php-fpm.log
daemonize = no

[bench]
listen = $work/logs/php.sock
listen.mode = 0666
pm = static
pm.max_children = $workers
pm.max_requests = 0
CONF
  if [[ $(id -u) -eq 0 ]]; then printf 'user = %s\ngroup = %s\n' "$run_user" "$run_group"; fi
} >"$work/php-fpm.conf"
# Debian's php.ini and modules (opcache among them), opcache switched on.
(exec setsid taskset -c "$server_cpus" "$php_fpm" -F -y "$work/php-fpm.conf" -d opcache.enable=1) \
  >"$work/logs/php-fpm.stderr" 2>&1 </dev/null &
pids+=($!)
for sock in quib fcgiwrap php; do wait_for -S "$work/logs/$sock.sock"; done

port_fastcgi=$(free_port)
port_cgi=$(free_port)
while [[ $port_cgi == "$port_fastcgi" ]]; do port_cgi=$(free_port); done
port_php=$(free_port)
while [[ $port_php == "$port_fastcgi" || $port_php == "$port_cgi" ]]; do port_php=$(free_port); done
port_floor=$(free_port)
while [[ $port_floor == "$port_fastcgi" || $port_floor == "$port_cgi" || $port_floor == "$port_php" ]]; do
  port_floor=$(free_port)
done
cp /etc/nginx/fastcgi_params "$work/nginx/"
# One upstream a back end; with KEEPALIVE each keeps that many idle
# connections and asks the back end to keep them (FCGI_KEEP_CONN).
upstream() {  # upstream NAME SOCKET KEEPALIVE
  printf '    upstream %s {\n        server unix:%s;\n' "$1" "$2"
  (($3 > 0)) && printf '        keepalive %d;\n' "$3"
  printf '    }\n'
}
keep_conn=
((keepalive > 0)) && keep_conn='fastcgi_keep_conn on;'
quib_keep_conn=
((quib_keepalive > 0)) && quib_keep_conn='fastcgi_keep_conn on;'
cat >"$work/nginx/nginx.conf" <<CONF
$([[ $(id -u) -eq 0 ]] && echo "user $run_user $run_group;")
pid $work/logs/nginx.pid;
error_log $work/logs/error.log warn;
worker_processes $nginx_workers;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/logs/body;
    proxy_temp_path $work/logs/proxy;
    fastcgi_temp_path $work/logs/fastcgi;
    uwsgi_temp_path $work/logs/uwsgi;
    scgi_temp_path $work/logs/scgi;
    root $work/html;
$(upstream quib "$work/logs/quib.sock" "$quib_keepalive")
$(upstream fcgiwrap "$work/logs/fcgiwrap.sock" "$keepalive")
$(upstream php "$work/logs/php.sock" "$keepalive")
$(upstream floor "$work/logs/floor.sock" "$keepalive")
    server {
        listen 127.0.0.1:$port_fastcgi;
        location ~ \.qib\$ {
            include fastcgi_params;
            fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
            fastcgi_pass quib;
            $quib_keep_conn
        }
    }
    server {
        listen 127.0.0.1:$port_cgi;
        location ~ \.qib\$ {
            include fastcgi_params;
            fastcgi_param SCRIPT_FILENAME $work/cgi-bin/quib;
            fastcgi_param PATH_INFO \$fastcgi_script_name;
            fastcgi_param PATH_TRANSLATED \$document_root\$fastcgi_script_name;
            fastcgi_pass fcgiwrap;
            $keep_conn
        }
    }
    server {
        listen 127.0.0.1:$port_php;
        location ~ \.php\$ {
            include fastcgi_params;
            fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
            fastcgi_pass php;
            $keep_conn
        }
    }
    server {
        listen 127.0.0.1:$port_floor;
        location ~ \.qib\$ {
            include fastcgi_params;
            fastcgi_pass floor;
            $keep_conn
        }
    }
}
CONF
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/logs/error.log" -t 2>"$work/logs/nginx.stderr" ||
  { cat "$work/logs/nginx.stderr" >&2; exit 1; }
(exec setsid taskset -c "$nginx_cpus" "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" \
  -e "$work/logs/error.log" -g 'daemon off;') 2>>"$work/logs/nginx.stderr" &
pids+=($!)
for port in "$port_fastcgi" "$port_cgi" "$port_php" "$port_floor"; do
  wait_for_port "$port" || { cat "$work/logs/nginx.stderr" "$work/logs/error.log" >&2; exit 1; }
done

small_query='name=Ann&city=Oslo&lang=en&age=42&items=7&flag=on'
# url TARGET PAGE: the address of PAGE on TARGET's server.
url() {
  local page=$2
  case $1 in
    quib-fastcgi) port=$port_fastcgi ;;
    quib-cgi) port=$port_cgi ;;
    php-fpm*) port=$port_php ;;
    floor) port=$port_floor ;;
  esac
  case $1/$page in
    php-fpm-persist/pg) path=/rows_persist.php ;;
    php-fpm/pg) path=/rows.php ;;
    php-fpm/small) path="/small.php?$small_query" ;;
    */pg) path=/rows.qib ;;
    */small) path="/small.qib?$small_query" ;;  # the floor's too
  esac
  echo "http://127.0.0.1:$port$path"
}

# Every back end must write the same page. The floor's is quib's, read from
# what quib wrote.
curl -sS -f -m 10 -o "$work/floor.page" "$(url quib-fastcgi small)" ||
  { echo "quib-fastcgi did not serve the small page:" >&2; cat "$work/logs/"*.stderr >&2; exit 1; }
(exec setsid $(user_prefix) taskset -c "$server_cpus" "$floor" "$work/logs/floor.sock" "$work/floor.page" "$workers") \
  >"$work/logs/floor.stderr" 2>&1 </dev/null &
pids+=($!)
wait_for -S "$work/logs/floor.sock"
runs=("quib-fastcgi small" "quib-cgi small" "php-fpm small" "floor small"
      "quib-fastcgi pg" "quib-cgi pg" "php-fpm pg" "php-fpm-persist pg")
for run in "${runs[@]}"; do
  set -- $run
  curl -sS -f -m 10 -o "$work/$1.$2.body" "$(url "$1" "$2")" ||
    { echo "$1 did not serve the $2 page:" >&2; cat "$work/logs/"*.stderr "$work/logs/"*.log >&2; exit 1; }
done
for run in "${runs[@]}"; do
  set -- $run
  if ! cmp -s "$work/quib-fastcgi.$2.body" "$work/$1.$2.body"; then
    echo "$1 writes a different $2 page than quib-fastcgi:" >&2
    diff "$work/quib-fastcgi.$2.body" "$work/$1.$2.body" | head -20 >&2 || true
    exit 1
  fi
done

echo "fastcgi: $conns connections, at most ${duration}s and $max_requests requests a run (after ${warmup}s warm-up), $workers workers a back end"
connections() { if (($1 > 0)); then echo "kept (keepalive $1, fastcgi_keep_conn on)"; else echo "one per request"; fi; }
echo "  nginx: $nginx_workers worker processes; nginx to back-end connections: quib-fastcgi $(connections "$quib_keepalive"), the others $(connections "$keepalive")"
if [[ $nginx_cpus == "$server_cpus" ]]; then
  echo "  cores: $cores on the machine; servers (nginx, back ends, PostgreSQL) on $server_cpus, wrk ($threads threads) on $load_cpus; load average at start $(cut -d' ' -f1-3 /proc/loadavg)"
else
  echo "  cores: $cores on the machine; nginx on $nginx_cpus, back ends and PostgreSQL on $server_cpus, wrk ($threads threads) on $load_cpus; load average at start $(cut -d' ' -f1-3 /proc/loadavg)"
fi
trust=$(taskset -c "$load_cpus" "$connect_timer" "$trust_odbc" 200)
scram=$(taskset -c "$load_cpus" "$connect_timer" "$odbc" 200)
echo "  one PostgreSQL login through ODBC: password (scram-sha-256) $scram; trust $trust"
echo
limit=$(( (max_requests + threads - 1) / threads ))
measure() {  # measure SECONDS URL: wrk's summary line
  WRK_LIMIT=$limit taskset -c "$load_cpus" wrk -t "$threads" -c "$conns" -d "${1}s" --timeout 10s \
    -s "$here/wrk.lua" "$2" | grep '^requests='
}
field() { sed -n "s/.*\b$1=\([0-9]*\).*/\1/p" <<<"$2"; }
declare -A rps p99 p50 errors all_rps all_p50 all_p99
count_bound=
# ROUNDS rounds, each measuring every back end in turn: a change in the
# machine's load during a round touches them all, and the median of each
# one's rounds is what the table shows.
for ((round = 1; round <= rounds; round++)); do
  for run in "${runs[@]}"; do
    set -- $run
    measure "$warmup" "$(url "$1" "$2")" >/dev/null
    line=$(measure "$duration" "$(url "$1" "$2")")
    n=$(field requests "$line") us=$(field duration_us "$line")
    all_rps[$1.$2]+=" $(awk -v n="$n" -v us="$us" 'BEGIN { printf "%.0f", n / (us / 1e6) }')"
    all_p50[$1.$2]+=" $(field p50_us "$line")"
    all_p99[$1.$2]+=" $(field p99_us "$line")"
    errors[$1.$2]=$((${errors[$1.$2]:-0} + $(field errors "$line")))
    # wrk divides by the whole duration: a run stopped by the count is a floor.
    ((n >= limit * threads)) && [[ $count_bound != *" $1/$2"* ]] && count_bound+=" $1/$2"
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
((rounds > 1)) && echo "medians of $rounds rounds (req/s of each round in brackets):"
printf '%-6s %-16s %10s %10s %10s %8s\n' page server req/s p50_ms p99_ms errors
for run in "${runs[@]}"; do
  set -- $run
  rps[$1.$2]=$(median "${all_rps[$1.$2]}")
  p50[$1.$2]=$(median "${all_p50[$1.$2]}")
  p99[$1.$2]=$(median "${all_p99[$1.$2]}")
  rounds_seen=
  ((rounds > 1)) && rounds_seen=" [${all_rps[$1.$2]# }]"
  awk -v page="$2" -v server="$1" -v rps="${rps[$1.$2]}" -v p50="${p50[$1.$2]}" -v p99="${p99[$1.$2]}" \
      -v errors="${errors[$1.$2]}" -v seen="$rounds_seen" \
      'BEGIN { printf "%-6s %-16s %10d %10.2f %10.2f %8d%s\n", page, server, rps, p50 / 1000, p99 / 1000, errors, seen }'
done
[[ -n $count_bound ]] &&
  echo "  (stopped by MAX_REQUESTS before ${duration}s, so req/s is a floor:$count_bound)"

echo
goal() {  # goal DESCRIPTION CONDITION-FOR-AWK
  if awk "BEGIN { exit !($2) }"; then echo "  met     $1"; else echo "  MISSED  $1"; fi
}
for page in small pg; do
  f=${rps[quib-fastcgi.$page]} p=${rps[php-fpm.$page]}
  goal "$page: quib-fastcgi >= 2x php-fpm req/s ($(awk -v f="$f" -v p="$p" 'BEGIN { printf "%.2fx", f / p }'))" "$f >= 2 * $p"
  goal "$page: quib-fastcgi p99 < php-fpm p99 (${p99[quib-fastcgi.$page]} us against ${p99[php-fpm.$page]} us)" \
    "${p99[quib-fastcgi.$page]} < ${p99[php-fpm.$page]}"
done
f=${rps[quib-fastcgi.pg]} c=${rps[quib-cgi.pg]}
goal "pg: quib-fastcgi >= 10x quib-cgi req/s ($(awk -v f="$f" -v c="$c" 'BEGIN { printf "%.2fx", f / c }'))" "$f >= 10 * $c"
p=${rps[php-fpm-persist.pg]}
echo "  (pg: quib-fastcgi is $(awk -v f="$f" -v p="$p" 'BEGIN { printf "%.2fx", f / p }') php-fpm-persist, which keeps its connections)"
echo "  (small: the floor, a back end that does no work, at ${rps[floor.small]} req/s has a p99 of ${p99[floor.small]} us;"
echo "   a p99 near it is the front end's and the scheduler's, not the back end's)"
echo "  load average at end $(cut -d' ' -f1-3 /proc/loadavg)"
