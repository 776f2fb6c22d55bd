#!/usr/bin/env bash
# nginx with fcgiwrap: fcgiwrap spawned on a Unix socket in the test
# directory as the server's user, nginx configured from docs/deploy.md,
# serving the test site on 127.0.0.1 on a free port.
#
#   nginx.sh QUIB BUILD-DIR classic|handler basic|guard
set -uo pipefail
quib=$1 build_dir=$2 mode=$3 group=$4
test_name=nginx.$mode.$group
source "$(dirname "$0")/lib.sh"
source "$here/cases.sh"
nginx=/usr/sbin/nginx
fcgiwrap=/usr/sbin/fcgiwrap
skip_unless_installed "$nginx" "$fcgiwrap" curl sqlite3
make_tree "$mode" || exit 1

start_server() {
  port=$(free_port)
  mkdir -p "$dir/nginx"
  cp /etc/nginx/fastcgi_params /etc/nginx/mime.types "$dir/nginx/"
  {
    cat <<CONF
pid $dir/logs/nginx.pid;
error_log $dir/logs/error.log warn;
worker_processes 2;
events { worker_connections 64; }
http {
    include mime.types;
    access_log off;
    client_body_temp_path $dir/logs/body;
    proxy_temp_path $dir/logs/proxy;
    fastcgi_temp_path $dir/logs/fastcgi;
    uwsgi_temp_path $dir/logs/uwsgi;
    scgi_temp_path $dir/logs/scgi;
CONF
    if [[ -n ${with_settings-} ]]; then
      # The settings go beside the other FastCGI parameters of each location.
      guide_block "nginx.$mode" | awk -v settings="$(guide_block nginx.env)" '
        { print } /include fastcgi_params;/ { n = split(settings, line, "\n")
          for (i = 1; i <= n; i++) print "        " line[i] }'
    else
      guide_block "nginx.$mode"
    fi | sed 's/^/    /'
    echo "}"
  } >"$dir/nginx/nginx.conf"
  if [[ $(id -u) -eq 0 ]]; then
    sed -i "1i user $run_user $run_group;" "$dir/nginx/nginx.conf"
  fi
  # The spawn line of the guide, with the test's paths.
  local spawn
  spawn=$(guide_block fcgiwrap.spawn | grep -v '^#')
  rm -f "$dir/logs/fcgiwrap.sock"
  # In a process group of its own: its preforked children go down with it.
  setsid $(as_run_user_prefix) $spawn >"$dir/logs/fcgiwrap.stderr" 2>&1 </dev/null &
  fcgi_pid=$!
  local i
  for i in $(seq 50); do [[ -S $dir/logs/fcgiwrap.sock ]] && break; sleep 0.1; done
  "$nginx" -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/logs/error.log" -t 2>"$dir/logs/stderr" ||
    { cat "$dir/logs/stderr"; return 1; }
  "$nginx" -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/logs/error.log" \
    -g 'daemon off;' 2>"$dir/logs/stderr" &
  server_pid=$!
  wait_for_port
}
stop_server() {
  kill "$server_pid" 2>/dev/null
  # fcgiwrap's preforked children first, so that it reaps them; then it.
  pkill -TERM -P "$fcgi_pid" 2>/dev/null
  sleep 0.2
  kill -- "-$fcgi_pid" 2>/dev/null
  wait "$server_pid" "$fcgi_pid" 2>/dev/null
}

for try in 1 2 3; do
  start_server && break
  stop_server
  [[ $try == 3 ]] && { echo "nginx did not start:"; cat "$dir/logs/stderr" "$dir/logs/error.log"; exit 1; }
done
trap stop_server EXIT
"${group}_cases"
finish
