#!/usr/bin/env bash
# Serves the demo's employee directory through lighttpd in handler mode:
# copies the pages into a fresh work directory with a new SQLite database
# from schema.sql, and starts lighttpd on 127.0.0.1 with demo/lighttpd.conf.
#
#   demo/serve.sh QUIB           on port 8080 (a free port when 8080 is
#                                taken), until Ctrl-C; prints the URL
#   demo/serve.sh QUIB --any-port  the same on a free port (for tests)
#   demo/serve.sh QUIB --check   on a free port: fetches every page over HTTP
#                                (search, results, detail, add by POST, the
#                                new row in the list, sign-in and sign-out),
#                                stops, and exits 0 only when every page was
#                                right
#
# As root the pages run as www-data, which owns the work directory (SQLite
# writes its journal there) and the session store's directory beside it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quib=${1:?usage: demo/serve.sh QUIB [--check]}
check=${2-}
lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
[[ -x $quib ]] || { echo "demo/serve.sh: no quib at $quib" >&2; exit 1; }
# 77: the test suite counts the check as skipped, not failed.
[[ -x $lighttpd ]] || { echo "demo/serve.sh: lighttpd is not installed (tools/install-deps.sh)" >&2; exit 77; }

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Below the kernel's ephemeral ports, which a client connection may hold.
free_port() {
  local port low
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
  while :; do
    port=$((10000 + RANDOM % (low - 10000)))
    port_taken "$port" || { echo "$port"; return; }
  done
}

work=$(mktemp -d /tmp/quib-demo.XXXXXX)
server_pid=
stop() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/site" "$work/bin" "$work/logs" "$work/sessions"
cp "$here"/*.qib "$work/site/"
cp "$quib" "$work/bin/quib"
sqlite3 "$work/site/demo.db" <"$here/schema.sql" || exit 1
chmod -R a+rX "$work"
user_lines=
if [[ $(id -u) -eq 0 ]]; then
  chown -R www-data:www-data "$work/site" "$work/logs" "$work/sessions"
  user_lines=$'server.username = "www-data"\nserver.groupname = "www-data"'
fi

if [[ $check == --check || $check == --any-port ]] || port_taken 8080; then port=$(free_port); else port=8080; fi
sed -e "s|@SITE@|$work/site|; s|@PORT@|$port|; s|@WORK@|$work|g; s|@QUIB@|$work/bin/quib|" \
  "$here/lighttpd.conf" >"$work/lighttpd.conf"
printf '%s\n' "$user_lines" >>"$work/lighttpd.conf"
"$lighttpd" -D -f "$work/lighttpd.conf" 2>"$work/logs/stderr" &
server_pid=$!
for _ in $(seq 50); do port_taken "$port" && break; sleep 0.1; done
if ! port_taken "$port"; then
  echo "demo/serve.sh: lighttpd did not start:" >&2
  cat "$work/logs/stderr" "$work/logs/error.log" >&2
  exit 1
fi
url=http://127.0.0.1:$port/

if [[ $check != --check ]]; then
  echo "The demo is at $url (Ctrl-C stops it)"
  wait "$server_pid"
  exit 0
fi

# --check: each page as a browser would ask for it.
failed=0
page() {  # page DESCRIPTION EXPECTED-STATUS TEXT PATH [CURL-ARGS...]
  local what=$1 want=$2 text=$3 path=$4 status
  shift 4
  status=$(curl -sS -m 20 -o "$work/page" -D "$work/headers" -w '%{http_code}' "$@" "$url${path#/}") || status=000
  if [[ $status != "$want" ]] || { [[ -n $text ]] && ! grep -qF -- "$text" "$work/page"; }; then
    echo "FAIL: $what: $path gave $status, expected $want with \"$text\""
    head -c 400 "$work/page"; echo
    failed=$((failed + 1))
  else
    echo "ok: $what"
  fi
}
page "the directory's own page" 200 'Employee directory' /
page "search form" 200 '<form action="results.qib" method="get">' /search.qib
grep -qi '^content-type: text/html; charset=utf-8' "$work/headers" ||
  { echo "FAIL: the search page does not declare UTF-8"; failed=$((failed + 1)); }
page "results" 200 'Bram Okafor' '/results.qib?name=a&dept=1'
page "results link to the detail" 200 'href="detail.qib?id=2"' '/results.qib?name=a&dept=1'
page "detail" 200 'Sales lead' '/detail.qib?id=4'
# The form's token of the session its page began (kept in a cookie jar).
form_token() { sed -n 's/.*name="form_token" value="\([^"]*\)".*/\1/p' "$work/page"; }
page "add form" 200 '<form action="add.qib" method="post">' /add.qib -c "$work/jar"
token=$(form_token)
page "add by POST without the form's token: refused" 403 'Forbidden' /add.qib -b "$work/jar" \
  --data 'name=Nobody&job=Tester&phone=1&dept=3'
page "add by POST with another session's token: refused" 403 'Forbidden' /add.qib \
  --data "name=Nobody&job=Tester&phone=1&dept=3&form_token=$token"
# POST, redirect, GET: the new employee's page.
page "add by POST: redirected" 303 '' /add.qib -b "$work/jar" --data-urlencode 'name=Zoë Ωμέγα <b>"&' \
  --data "job=Tester&phone=555-0304&dept=3&form_token=$token"
location=$(tr -d '\r' <"$work/headers" | sed -n 's/^[Ll]ocation: //p')
page "add by POST: the new employee's page, escaped" 200 '<h1>Zoë Ωμέγα &lt;b&gt;&quot;&amp;</h1>' "/$location"
page "the new row in the list, escaped" 200 '>Zoë Ωμέγα &lt;b&gt;&quot;&amp;</a>' '/results.qib?name=Zo&dept=3'
# Twelve at once: the database gives each its id.
adders=()
for i in $(seq -w 1 12); do
  curl -sS -m 30 -o /dev/null -b "$work/jar" --data "name=Parallel $i&job=Clerk&phone=1&dept=2&form_token=$token" \
    "${url}add.qib" &
  adders+=($!)
done
wait "${adders[@]}"
page "twelve concurrent adds" 200 'Parallel 12' '/results.qib?name=Parallel&dept=2'
rows=$(grep -c '>Parallel [0-9]*<' "$work/page")
[[ $rows == 12 ]] || { echo "FAIL: twelve concurrent adds: $rows rows listed"; failed=$((failed + 1)); }
page "the refused adds added nobody" 200 'No employee matches.' '/results.qib?name=Nobody&dept=0'
# Sign-in, the private page, sign-out (the session in a jar of its own).
page "the private page without signing in: to the sign-in" 303 '' /private.qib
page "sign-in form" 200 '<form action="login.qib" method="post">' /login.qib -c "$work/user"
token=$(form_token)
page "sign-in with a wrong password" 200 'Wrong login or password' /login.qib -b "$work/user" -c "$work/user" \
  --data "login=ada&password=wrong&form_token=$token"
page "sign-in without the form's token: refused" 403 'Forbidden' /login.qib -b "$work/user" \
  --data "login=ada&password=quib-demo"
before=$(sed -n 's/.*quib_session\t//p' "$work/user")
page "sign-in: redirected to the private page" 303 '' /login.qib -b "$work/user" -c "$work/user" \
  --data "login=ada&password=quib-demo&form_token=$token"
after=$(sed -n 's/.*quib_session\t//p' "$work/user")
[[ -n $after && $after != "$before" ]] || { echo "FAIL: sign-in gave no new session id"; failed=$((failed + 1)); }
page "the private page" 200 'Ada Lindqvist' /private.qib -b "$work/user" -c "$work/user"
token=$(form_token)
page "sign-out" 303 '' /logout.qib -b "$work/user" -c "$work/user" --data "form_token=$token"
page "the private page after sign-out: to the sign-in" 303 '' /private.qib -b "$work/user"
page "the database is not served" 403 '' /demo.db
page "a page's source is not served" 200 'Employee directory' /search.qib
if grep -qF '{include' "$work/page"; then echo "FAIL: source served"; failed=$((failed + 1)); fi
# No page reported an error (quib writes one line per error to lighttpd's
# breakage log).
if [[ -s $work/logs/breakage.log ]]; then
  echo "FAIL: the pages reported errors:"; cat "$work/logs/breakage.log"; failed=$((failed + 1))
fi
[[ $failed -eq 0 ]] && echo "demo check: every page served" || echo "demo check: $failed failed"
[[ $failed -eq 0 ]]
