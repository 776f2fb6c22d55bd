#!/usr/bin/env bash
# Apache 2.4 with mod_cgid (event MPM), or with mod_cgi (prefork MPM),
# configured from docs/deploy.md, with its own ServerRoot, PidFile, Mutex and
# ScriptSock in the test directory, serving the test site on 127.0.0.1 on a
# free port.
#
#   apache.sh QUIB BUILD-DIR classic|handler basic|guard [cgid|cgi]
set -uo pipefail
quib=$1 build_dir=$2 mode=$3 group=$4 cgi_module=${5:-cgid}
if [[ $cgi_module == cgi ]]; then
  apache_mpm=prefork
  test_name=apache_cgi.$mode.$group
else
  test_name=apache.$mode.$group
fi
source "$(dirname "$0")/lib.sh"
source "$here/cases.sh"
skip_unless_installed /usr/sbin/apache2 curl sqlite3
make_tree "$mode" || exit 1

start_server() {
  port=$(free_port)
  apache_config "$(guide_block "apache.$mode"
    [[ -n ${with_settings-} ]] && guide_block apache.env)" alias "$cgi_module" actions || return 1
  apache_start
}
stop_server() { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }

run_cases apache
