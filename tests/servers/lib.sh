# Shared by the server tests: the test directory, a free port, the server's
# user, the configuration blocks of the guides, the lines each server needs
# around them to run in a test directory, requests with curl, and the tally
# of checks. Sourced by lighttpd.sh, apache.sh, nginx.sh and fastcgi.sh.
#
# A test exits 0 when every check passed, 1 when one failed, and 77 (CTest's
# skip) only when a program it needs is not installed.

SKIP=77
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
guide=$source_dir/docs/deploy.md
passed=0
failed=0

skip_unless_installed() {
  local program
  for program in "$@"; do
    if ! command -v "$program" >/dev/null 2>&1 && [[ ! -x $program ]]; then
      echo "SKIP: $program is not installed (tools/install-deps.sh --tests installs it)"
      exit $SKIP
    fi
  done
}

# The user the server runs the pages as: www-data when the suite is root
# (servers drop root), else whoever runs the suite.
if [[ $(id -u) -eq 0 ]]; then
  run_user=www-data
else
  run_user=$(id -un)
fi
run_group=$(id -gn "$run_user")

# as_run_user_prefix: the words that run a command as the server's user.
as_run_user_prefix() {
  if [[ $(id -u) -eq 0 ]]; then
    echo setpriv --reuid="$run_user" --regid="$run_group" --init-groups --
  fi
}

# as_run_user COMMAND...: runs COMMAND as the server's user.
as_run_user() {
  if [[ $(id -u) -eq 0 ]]; then
    setpriv --reuid="$run_user" --regid="$run_group" --init-groups -- "$@"
  else
    "$@"
  fi
}

# free_port: prints a TCP port on 127.0.0.1 that nothing listens on now,
# below the kernel's range of ephemeral ports (a client connection's local
# port there would keep the server from binding it).
free_port() {
  local port low
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
  while :; do
    port=$((10000 + RANDOM % (low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# guide_block NAME: the fenced block of docs/deploy.md whose opening line is
# "```LANG NAME", with the guide's stock paths replaced by the test's own:
# /usr/lib/cgi-bin (quib and the classic scripts), /var/www/html (the pages),
# /run/fcgiwrap.socket, /var/log/quib (the debug logs), /var/log/lighttpd, and nginx's
# "listen 80;".
guide_block() {
  local name=$1 text
  text=$(awk -v name="$name" '
    $0 ~ "^```[a-z]+ " name "$" { inside = 1; found = 1; next }
    inside && /^```/ { inside = 0 }
    inside { print }
    END { if (!found) exit 1 }' "$guide") || { echo "no block $name in $guide" >&2; return 1; }
  text=${text//\/usr\/lib\/cgi-bin/$dir/cgi-bin}
  text=${text//\/var\/www\/html/$dir/html}
  text=${text//\/run\/fcgiwrap.socket/$dir/logs/fcgiwrap.sock}
  text=${text//\/var\/log\/quib/$dir/logs/quib}
  text=${text//\/var\/log\/lighttpd/$dir/logs}
  text=${text//listen 80;/listen 127.0.0.1:$port;}
  printf '%s\n' "$text"
}

# make_tree TEST-NAME: a fresh directory $dir under the build directory:
#   cgi-bin/   quib, and the site's scripts in classic mode
#   html/      the document root, the site's scripts in handler mode
#   secret.qib and outside/ beyond the script root, for the escape attempts
# The script directory ($scripts) is owned by the server's user, so that
# SQLite can write its database and journal there.
make_tree() {
  local mode=$1
  dir=$build_dir/servers/$test_name
  rm -rf "$dir"
  mkdir -p "$dir/cgi-bin" "$dir/html" "$dir/outside" "$dir/logs/quib"
  cp "$quib" "$dir/cgi-bin/quib"
  if [[ $mode == classic ]]; then scripts=$dir/cgi-bin; else scripts=$dir/html; fi
  cp -r "$here"/site/* "$scripts/"
  cp "$here"/site/echo.qib "$dir/html/" 2>/dev/null || true  # for the script alias with a path
  printf 'Content-Type: text/plain\n\nSECRET outside the root\n' >"$dir/secret.qib"
  cp "$dir/secret.qib" "$dir/outside/secret.qib"
  ln -s ../secret.qib "$scripts/link.qib"
  ln -s ../outside "$scripts/linkdir"
  printf 'DATA not a script\n' >"$scripts/data.txt"
  printf '#!/bin/sh\necho SHELL-RAN\n' >"$scripts/run.sh"
  chmod 755 "$scripts/run.sh"
  sqlite3 "$scripts/test.db" 'create table guest (id integer primary key, name text not null);'
  chmod -R a+rX "$dir"
  chmod 755 "$dir/cgi-bin/quib"
  if [[ $(id -u) -eq 0 ]]; then
    chown -R "$run_user:$run_group" "$scripts" "$dir/logs"
  fi
  # Every directory above the tree must let the server's user through.
  local up=$dir
  while [[ $up != / ]]; do
    up=$(dirname "$up")
    if ! as_run_user test -x "$up"; then
      echo "the server's user $run_user cannot enter $up" >&2
      return 1
    fi
  done
}

# wait_for_port: true once something answers on $port (5 s at most) while
# the server ($server_pid, when set) still runs.
wait_for_port() {
  local i
  for i in $(seq 50); do
    if [[ -n ${server_pid-} ]] && ! kill -0 "$server_pid" 2>/dev/null; then return 1; fi
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      [[ -z ${server_pid-} ]] || { sleep 0.1; kill -0 "$server_pid" 2>/dev/null; }
      return
    fi
    sleep 0.1
  done
  return 1
}

# fetch URL-PATH [CURL-ARGS...]: one request to the server; sets $status, and
# the files $dir/last.headers and $dir/last.body. The path is sent as given.
fetch() {
  local path=$1
  rm -f "$dir/last.body" "$dir/last.headers"
  shift
  status=$(curl -sS --path-as-is -m 30 -o "$dir/last.body" -D "$dir/last.headers" \
    -w '%{http_code}' "$@" "http://127.0.0.1:$port$path" 2>"$dir/last.curl") || status=000
  last_request="$path $*"
}

body() { cat "$dir/last.body"; }
header() {  # header NAME: the value of the last response's header NAME
  tr -d '\r' <"$dir/last.headers" | awk -v n="$(printf '%s' "$1" | tr 'A-Z' 'a-z')" '
    { split($0, kv, ":"); if (tolower(kv[1]) == n) { sub(/^[^:]*:[ \t]*/, ""); print; exit } }'
}

# check DESCRIPTION CONDITION...: one check; CONDITION is a command.
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
    echo "  request: $last_request"
    echo "  status:  $status"
    echo "  headers: $(tr -d '\r' <"$dir/last.headers" 2>/dev/null | tr '\n' '|' | cut -c1-300)"
    echo "  body:    $(head -c 300 "$dir/last.body" 2>/dev/null | tr '\n' '|')"
  fi
}

is_status() { [[ $status == "$1" ]]; }
body_has() { grep -qF -- "$1" "$dir/last.body"; }
body_lacks() { ! grep -qF -- "$1" "$dir/last.body"; }
header_is() { [[ $(header "$1") == "$2" ]]; }
# refused: not a success, and none of the text that was guarded.
refused() { [[ $status != 2* && $status != 000 ]] && body_lacks SECRET && body_lacks DATA &&
  body_lacks SHELL-RAN && body_lacks 'uid=' && body_lacks 'SQLite format'; }

# restart_with_settings: the server again, with the operator settings of
# the guide's block NAME.env (quibdebug allowed from requests, the logs in
# their own directory).
restart_with_settings() {
  stop_server
  with_settings=1
  local try
  for try in 1 2 3; do
    start_server && return 0
    stop_server
  done
  echo "the server did not start again:"
  cat "$dir/logs/stderr"
  return 1
}

# error_log_has TEXT: the log that gets the pages' standard error holds
# TEXT (2 s at most).
error_log_has() {
  local i
  for i in $(seq 20); do
    grep -qF -- "$1" "$dir/logs/${page_error_log:-error.log}" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# error_log_lines_with TEXT ALSO: every line of the pages' error log that
# holds TEXT holds ALSO too (TEXT is on no line of its own).
error_log_lines_with() {
  ! grep -aF -- "$1" "$dir/logs/${page_error_log:-error.log}" 2>/dev/null | grep -qvF -- "$2"
}

# leave_long_page: fetches long.qib and, once the file $dir/long.go exists,
# reads 2000 bytes of it and leaves (at most 10 s in all); the bytes read are
# in $dir/long.head.
leave_long_page() {
  curl -sS -N -m 10 "http://127.0.0.1:$port$(u long.qib)" 2>/dev/null | {
    local i
    for i in $(seq 100); do [[ -e $dir/long.go ]] && break; sleep 0.05; done
    head -c 2000 >"$dir/long.head"
  }
}

# pages_running NAME: true while a quib of this test's tree runs a CGI
# request whose environment names NAME.
pages_running() {
  local pid
  for pid in $(pgrep -x quib); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$dir/cgi-bin/quib" ]] || continue
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -q "^[A-Z_]*=.*$1" && return 0
  done
  return 1
}
no_page_running() { ! pages_running "$1"; }

# The lines each server needs around a guide's block to run privately in
# $dir: port, pid file, error log, temporary directories, and the server's
# user when the suite is root. Each *_start checks the configuration, starts
# the server in the foreground as $server_pid and waits for its port.

# lighttpd_config GUIDE-TEXT: writes $dir/lighttpd.conf.
lighttpd_config() {
  {
    printf '%s\n' "$1"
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
}
lighttpd_start() {
  local lighttpd
  lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
  "$lighttpd" -tt -f "$dir/lighttpd.conf" 2>"$dir/logs/stderr" || { cat "$dir/logs/stderr"; return 1; }
  "$lighttpd" -D -f "$dir/lighttpd.conf" 2>"$dir/logs/stderr" &
  server_pid=$!
  wait_for_port
}

# apache_config GUIDE-TEXT [MODULE...]: writes $dir/apache.conf, loading the
# modules every test needs and the named ones (cgid also gets its socket);
# the MPM is $apache_mpm (event unless set).
apache_config() {
  local text=$1 modules=/usr/lib/apache2/modules module
  shift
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
CONF
    for module in "mpm_${apache_mpm:-event}" authz_core mime dir env "$@"; do
      echo "LoadModule ${module}_module $modules/mod_$module.so"
      [[ $module == cgid ]] && echo "ScriptSock \"$dir/logs/cgid.sock\""
    done
    cat <<CONF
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
    if [[ $(id -u) -eq 0 ]]; then
      printf 'User %s\nGroup %s\n' "$run_user" "$run_group"
    fi
    printf '%s\n' "$text"
  } >"$dir/apache.conf"
}
apache_start() {
  local apache=/usr/sbin/apache2
  "$apache" -d "$dir/apache" -f "$dir/apache.conf" -t 2>"$dir/logs/stderr" || { cat "$dir/logs/stderr"; return 1; }
  # In a session of its own: the prefork MPM signals its whole process
  # group when it stops.
  setsid "$apache" -d "$dir/apache" -f "$dir/apache.conf" -DFOREGROUND 2>"$dir/logs/stderr" &
  server_pid=$!
  wait_for_port
}

# nginx_config GUIDE-TEXT [SETTINGS-TEXT]: writes $dir/nginx/nginx.conf with
# the guide's server block inside "http"; the settings (a guide's block of
# fastcgi_param lines) go beside the other FastCGI parameters of each
# location.
nginx_config() {
  mkdir -p "$dir/nginx"
  cp /etc/nginx/fastcgi_params /etc/nginx/mime.types "$dir/nginx/"
  {
    if [[ $(id -u) -eq 0 ]]; then echo "user $run_user $run_group;"; fi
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
    printf '%s\n' "$1" | awk -v settings="${2-}" '
      { print } settings != "" && /include fastcgi_params;/ { n = split(settings, line, "\n")
        for (i = 1; i <= n; i++) print "        " line[i] }' | sed 's/^/    /'
    echo "}"
  } >"$dir/nginx/nginx.conf"
}
nginx_start() {
  local nginx=/usr/sbin/nginx
  "$nginx" -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/logs/error.log" -t 2>"$dir/logs/stderr" ||
    { cat "$dir/logs/stderr"; return 1; }
  "$nginx" -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/logs/error.log" \
    -g 'daemon off;' 2>"$dir/logs/stderr" &
  server_pid=$!
  wait_for_port
}

# run_cases NAME: starts the server (start_server, three tries on fresh
# ports), runs the group's cases, stops it (stop_server) and exits with the
# tally.
run_cases() {
  local try
  for try in 1 2 3; do
    start_server && break
    stop_server
    if [[ $try == 3 ]]; then
      echo "$1 did not start:"
      cat "$dir/logs/stderr" "$dir/logs/error.log" 2>/dev/null
      exit 1
    fi
  done
  trap stop_server EXIT
  "${group}_cases"
  finish
  exit
}

# finish: prints the tally and exits with the result.
finish() {
  echo "$test_name: $passed passed, $failed failed"
  [[ $failed -eq 0 ]]
}
