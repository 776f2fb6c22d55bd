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
skip_unless_installed "$(command -v lighttpd || echo /usr/sbin/lighttpd)" curl sqlite3
make_tree "$mode" || exit 1

start_server() {
  port=$(free_port)
  lighttpd_config "$(guide_block "lighttpd.$mode"
    [[ -n ${with_settings-} ]] && guide_block lighttpd.env)" || return 1
  lighttpd_start
}
stop_server() { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }

run_cases lighttpd
