#!/usr/bin/env bash
# Apache 2.4 with mod_cgid (event MPM), configured from docs/deploy.md, with
# its own ServerRoot, PidFile, Mutex and ScriptSock in the test directory,
# serving the test site on 127.0.0.1 on a free port.
#
#   apache.sh QUIB BUILD-DIR classic|handler basic|guard
set -uo pipefail
quib=$1 build_dir=$2 mode=$3 group=$4
test_name=apache.$mode.$group
source "$(dirname "$0")/lib.sh"
source "$here/cases.sh"
apache=/usr/sbin/apache2
modules=/usr/lib/apache2/modules
skip_unless_installed "$apache" curl sqlite3
make_tree "$mode" || exit 1

start_server() {
  port=$(free_port)
  mkdir -p "$dir/apache"
  {
    cat <<CONF
ServerRoot "$dir/apache"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$dir/logs/apache.pid"
DefaultRuntimeDir "$dir/logs"
Mutex file:$dir/logs default
ScriptSock "$dir/logs/cgid.sock"
ErrorLog "$dir/logs/error.log"
LogLevel warn
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule mime_module $modules/mod_mime.so
LoadModule dir_module $modules/mod_dir.so
LoadModule alias_module $modules/mod_alias.so
LoadModule env_module $modules/mod_env.so
LoadModule cgid_module $modules/mod_cgid.so
LoadModule actions_module $modules/mod_actions.so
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
    guide_block "apache.$mode"
    [[ -n ${with_settings-} ]] && guide_block apache.env
  } >"$dir/apache.conf"
  "$apache" -d "$dir/apache" -f "$dir/apache.conf" -t 2>"$dir/logs/stderr" || { cat "$dir/logs/stderr"; return 1; }
  "$apache" -d "$dir/apache" -f "$dir/apache.conf" -DFOREGROUND 2>"$dir/logs/stderr" &
  server_pid=$!
  wait_for_port
}
stop_server() { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }

for try in 1 2 3; do
  start_server && break
  stop_server
  [[ $try == 3 ]] && { echo "apache did not start:"; cat "$dir/logs/stderr" "$dir/logs/error.log"; exit 1; }
done
trap stop_server EXIT
"${group}_cases"
finish
