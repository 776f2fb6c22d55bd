#!/usr/bin/env bash
# Renders the demo's employee directory with a built quib: creates a fresh
# SQLite database from demo/schema.sql in a temporary work directory, then
# runs each page there from a sample request, as a web server would (the
# request in QUERY_STRING, or a form body on standard input with
# CONTENT_LENGTH), and writes the pages to standard output. The session
# store is an SQLite file in the work directory; a form is sent with the
# cookie and the form token its page gave.
#
#   demo/run.sh [path/to/quib]      default: build/quib of this tree
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quib=${1:-$here/../build/quib}
quib=$(cd "$(dirname "$quib")" && pwd)/$(basename "$quib")
[[ -x $quib ]] || { echo "demo/run.sh: no quib at $quib (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/*.qib "$work/"
sqlite3 "$work/demo.db" <"$here/schema.sql"
mkdir "$work/sessions"
cookie=

# One request: a title line, then the page exactly as quib writes it.
page() {
  local title=$1 query=$2 body=${3-}
  printf '\n===== %s: %s\n' "$title" "$query"
  local common=(PATH="$PATH" QUERY_STRING="$query" QUIB_SESSION_DIR="$work/sessions" HTTP_COOKIE="quib_session=$cookie")
  if [[ -n $body ]]; then
    (cd "$work" && env -i "${common[@]}" REQUEST_METHOD=POST CONTENT_LENGTH=${#body} "$quib" <<<"$body")
  else
    (cd "$work" && env -i "${common[@]}" "$quib" </dev/null)
  fi | tee "$work/last"
  echo
  # The session's cookie, when the page set one, and the form's token.
  local set
  set=$(sed -n 's/^Set-Cookie: quib_session=\([^;]*\);.*/\1/p' "$work/last")
  [[ -n $set ]] && cookie=$set
  token=$(sed -n 's/.*name="form_token" value="\([^"]*\)".*/\1/p' "$work/last")
}

page "The search form" "search.qib"
page "Developers and others named with an a" "results.qib&name=a&dept=1"
page "No match" "results.qib&name=zz&dept=0"
page "One employee" "detail.qib&id=4"
page "The form for a new employee" "add.qib"
page "Adding an employee (form body)" "add.qib" "name=Gus+O%27Neil+%3Cgus%3E&job=Tester&phone=555-0304&dept=3&form_token=$token"
page "A form body without the form's token: refused" "add.qib" "name=Nobody&job=Tester&phone=1&dept=3"
page "The new employee in the list" "results.qib&name=Gus&dept=3"
page "The sign-in form" "login.qib"
page "Signing in" "login.qib" "login=ada&password=quib-demo&form_token=$token"
page "The private page" "private.qib"
page "Signing out" "logout.qib" "form_token=$token"
