#!/usr/bin/env bash
# A web server in front of `quib --fastcgi`: nginx (fastcgi_pass), lighttpd
# (mod_fastcgi) or Apache (mod_proxy_fcgi), configured from docs/fastcgi.md, with quib
# started as the guide starts it, as the server's user, on a Unix socket in
# the test directory. The pages are served in handler mode, and the same
# cases as for CGI must hold.
#
#   fastcgi.sh nginx|lighttpd|apache QUIB BUILD-DIR basic|guard
set -uo pipefail
server=$1 quib=$2 build_dir=$3 group=$4
mode=handler
test_name=fastcgi.$server.$group
source "$(dirname "$0")/lib.sh"
source "$here/cases.sh"
deploy_guide=$guide
fastcgi_guide=$source_dir/docs/fastcgi.md
nginx=/usr/sbin/nginx
lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
apache=/usr/sbin/apache2
modules=/usr/lib/apache2/modules
case $server in
  nginx) skip_unless_installed "$nginx" curl sqlite3 ;;
  lighttpd) skip_unless_installed "$lighttpd" curl sqlite3 ;;
  apache) skip_unless_installed "$apache" curl sqlite3 ;;
esac
make_tree "$mode" || exit 1

# block GUIDE NAME: guide_block from that guide, with the socket's path.
block() {
  guide=$1 guide_block "$2" | sed "s|/run/quib/fastcgi.sock|$dir/logs/quib.sock|g"
}

start_quib() {
  rm -f "$dir/logs/quib.sock"
  local start
  start=$(block "$fastcgi_guide" quib.fastcgi)
  # In a process group of its own, from the document root.
  (cd "$dir/html" && exec setsid $(as_run_user_prefix) $start --workers 2) \
    >"$dir/logs/quib.stderr" 2>&1 </dev/null &
  quib_pid=$!
  local i
  for i in $(seq 50); do [[ -S $dir/logs/quib.sock ]] && return 0; sleep 0.1; done
  echo "quib --fastcgi did not listen:"; cat "$dir/logs/quib.stderr"
  return 1
}

start_server() {
  port=$(free_port)
  start_quib || return 1
  if [[ $server == nginx ]]; then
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
        block "$fastcgi_guide" nginx.fastcgi | awk -v settings="$(block "$deploy_guide" nginx.env)" '
          { print } /include fastcgi_params;/ { n = split(settings, line, "\n")
            for (i = 1; i <= n; i++) print "        " line[i] }'
      else
        block "$fastcgi_guide" nginx.fastcgi
      fi | sed 's/^/    /'
      echo "}"
    } >"$dir/nginx/nginx.conf"
    [[ $(id -u) -eq 0 ]] && sed -i "1i user $run_user $run_group;" "$dir/nginx/nginx.conf"
    "$nginx" -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/logs/error.log" -t 2>"$dir/logs/stderr" ||
      { cat "$dir/logs/stderr"; return 1; }
    "$nginx" -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/logs/error.log" \
      -g 'daemon off;' 2>"$dir/logs/stderr" &
  elif [[ $server == apache ]]; then
    mkdir -p "$dir/apache"
    {
      cat <<CONF
ServerRoot "$dir/apache"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$dir/logs/apache.pid"
DefaultRuntimeDir "$dir/logs"
Mutex file:$dir/logs default
ErrorLog "$dir/logs/error.log"
LogLevel warn
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule mime_module $modules/mod_mime.so
LoadModule dir_module $modules/mod_dir.so
LoadModule env_module $modules/mod_env.so
TypesConfig /etc/mime.types
DocumentRoot "$dir/html"
<Directory />
    AllowOverride None
    Require all denied
</Directory>
<Directory "$dir/html">
    Require all granted
</Directory>
CONF
      [[ $(id -u) -eq 0 ]] && printf 'User %s\nGroup %s\n' "$run_user" "$run_group"
      block "$fastcgi_guide" apache.fastcgi
      [[ -n ${with_settings-} ]] && block "$deploy_guide" apache.env
    } >"$dir/apache.conf"
    "$apache" -d "$dir/apache" -f "$dir/apache.conf" -t 2>"$dir/logs/stderr" || { cat "$dir/logs/stderr"; return 1; }
    "$apache" -d "$dir/apache" -f "$dir/apache.conf" -DFOREGROUND 2>"$dir/logs/stderr" &
  else
    {
      block "$fastcgi_guide" lighttpd.fastcgi
      [[ -n ${with_settings-} ]] && block "$deploy_guide" lighttpd.env
      cat <<CONF
server.document-root = "$dir/html"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$dir/logs/lighttpd.pid"
server.errorlog = "$dir/logs/error.log"
mimetype.assign = ( ".html" => "text/html", ".txt" => "text/plain" )
CONF
      if [[ $(id -u) -eq 0 ]]; then
        printf 'server.username = "%s"\nserver.groupname = "%s"\n' "$run_user" "$run_group"
      fi
    } >"$dir/lighttpd.conf"
    "$lighttpd" -tt -f "$dir/lighttpd.conf" 2>"$dir/logs/stderr" || { cat "$dir/logs/stderr"; return 1; }
    "$lighttpd" -D -f "$dir/lighttpd.conf" 2>"$dir/logs/stderr" &
  fi
  server_pid=$!
  wait_for_port
}

stop_server() {
  kill "$server_pid" 2>/dev/null
  kill -TERM -- "-$quib_pid" 2>/dev/null
  wait "$server_pid" "$quib_pid" 2>/dev/null
}

for try in 1 2 3; do
  start_server && break
  stop_server
  [[ $try == 3 ]] && { echo "$server did not start:"; cat "$dir/logs/stderr" "$dir/logs/error.log" 2>/dev/null; exit 1; }
done
trap stop_server EXIT
"${group}_cases"
finish
