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
fcgiwrap=/usr/sbin/fcgiwrap
skip_unless_installed /usr/sbin/nginx "$fcgiwrap" curl sqlite3
make_tree "$mode" || exit 1

start_server() {
  port=$(free_port)
  nginx_config "$(guide_block "nginx.$mode")" "$([[ -n ${with_settings-} ]] && guide_block nginx.env)" || return 1
  # The spawn line of the guide, with the test's paths.
  local spawn
  spawn=$(guide_block fcgiwrap.spawn | grep -v '^#')
  rm -f "$dir/logs/fcgiwrap.sock"
  # In a process group of its own: its preforked children go down with it.
  setsid $(as_run_user_prefix) $spawn >"$dir/logs/fcgiwrap.stderr" 2>&1 </dev/null &
  fcgi_pid=$!
  local i
  for i in $(seq 50); do [[ -S $dir/logs/fcgiwrap.sock ]] && break; sleep 0.1; done
  nginx_start
}
stop_server() {
  kill "$server_pid" 2>/dev/null
  # fcgiwrap's preforked children first, so that it reaps them; then it.
  pkill -TERM -P "$fcgi_pid" 2>/dev/null
  sleep 0.2
  kill -- "-$fcgi_pid" 2>/dev/null
  wait "$server_pid" "$fcgi_pid" 2>/dev/null
}

run_cases nginx
