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
case $server in
  nginx) skip_unless_installed /usr/sbin/nginx curl sqlite3 ;;
  lighttpd) skip_unless_installed "$(command -v lighttpd || echo /usr/sbin/lighttpd)" curl sqlite3 ;;
  apache) skip_unless_installed /usr/sbin/apache2 curl sqlite3 ;;
esac
make_tree "$mode" || exit 1

# block GUIDE NAME: guide_block from that guide, with the socket's path.
block() {
  guide=$1 guide_block "$2" | sed "s|/run/quib/fastcgi.sock|$dir/logs/quib.sock|g"
}

# settings: the deploy guide's operator settings for this server, when the
# test asks for them.
settings() {
  if [[ -n ${with_settings-} ]]; then block "$deploy_guide" "$server.env"; fi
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
  case $server in
    nginx) nginx_config "$(block "$fastcgi_guide" nginx.fastcgi)" "$(settings)" ;;
    apache) apache_config "$(block "$fastcgi_guide" apache.fastcgi; settings)" ;;
    lighttpd) lighttpd_config "$(block "$fastcgi_guide" lighttpd.fastcgi; settings)" ;;
  esac || return 1
  "${server}_start"
}

stop_server() {
  kill "$server_pid" 2>/dev/null
  kill -TERM -- "-$quib_pid" 2>/dev/null
  wait "$server_pid" "$quib_pid" 2>/dev/null
}

run_cases "$server"
