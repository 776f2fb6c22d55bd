#!/usr/bin/env bash
# lighttpd 1.4 with mod_cgi, configured from docs/deploy.md, serving the
# test site on 127.0.0.1 on a free port.
#
#   lighttpd.sh QUIB BUILD-DIR classic|handler basic|guard
set -uo pipefail
quib=$1 build_dir=$2 mode=$3 group=$4
test_name=lighttpd.$mode.$group
page_error_log=breakage.log  # lighttpd's file for the CGI programs' stderr
source "$(dirname "$0")/lib.sh"
source "$here/cases.sh"
lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
skip_unless_installed "$lighttpd" curl sqlite3
make_tree "$mode" || exit 1

start_server() {
  port=$(free_port)
  {
    guide_block "lighttpd.$mode"
    [[ -n ${with_settings-} ]] && guide_block lighttpd.env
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
  "$lighttpd" -tt -f "$dir/lighttpd.conf" || return 1
  "$lighttpd" -D -f "$dir/lighttpd.conf" 2>"$dir/logs/stderr" &
  server_pid=$!
  wait_for_port
}
stop_server() { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }

for try in 1 2 3; do
  start_server && break
  stop_server
  [[ $try == 3 ]] && { echo "lighttpd did not start:"; cat "$dir/logs/stderr" "$dir/logs/error.log"; exit 1; }
done
trap stop_server EXIT
"${group}_cases"
finish
