#!/bin/bash
# quib --check as a program: directory trees, --json, where include names
# open (--include-dir, --script-dir), the exit statuses, and that checking
# runs nothing (no command, no file written, no database opened).
# usage: cli.sh QUIB
set -u
quib=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

# expect NAME STATUS EXPECTED-OUTPUT ARGUMENTS...: runs quib ARGUMENTS in $work.
expect() {
  local name=$1 status=$2 want=$3
  shift 3
  local got rc
  got=$("$quib" "$@" 2>/dev/null)
  rc=$?
  if [[ $got != "$want" || $rc != "$status" ]]; then
    echo "FAIL: $name (status $rc, expected $status)"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}

mkdir -p site/sub site/deep/er
printf 'Content-Type: text/html\n\n<p>{var int n = 1}{n}</p>\n' >site/ok.qib
printf '{if 1}open\n' >site/sub/open.qib
printf '{var x}{set x = "t"}\n' >site/deep/er/warn.qib
printf '{if 1\n' >site/notes.txt  # not a script: never read
expect "a tree: every *.qib below it, sorted, and status 1 for an error" 1 \
'site/deep/er/warn.qib:1:6: warning: `var x` has no type and no value, so it holds a bool: the text given at site/deep/er/warn.qib:1 becomes True or False; declare it `var string x`
site/sub/open.qib:1:2: error: `{if}` block is not closed: no `{end}` for it' --check site
expect "warnings only: status 0" 0 \
'site/deep/er/warn.qib:1:6: warning: `var x` has no type and no value, so it holds a bool: the text given at site/deep/er/warn.qib:1 becomes True or False; declare it `var string x`' \
  --check site/ok.qib site/deep
expect "a clean script prints nothing" 0 '' --check site/ok.qib
# A link to a script is a script; a link to a directory is not followed (so
# a loop of links ends); a link to nothing is passed over; a trailing slash
# names the same files.
ln -s ../deep/er/warn.qib site/sub/warnlink.qib
ln -s .. site/deep/loop
ln -s nowhere.qib site/sub/gone.qib
expect "a tree given with a slash, a link to a script, a loop of links" 1 \
'site/deep/er/warn.qib:1:6: warning: `var x` has no type and no value, so it holds a bool: the text given at site/deep/er/warn.qib:1 becomes True or False; declare it `var string x`
site/sub/open.qib:1:2: error: `{if}` block is not closed: no `{end}` for it
site/sub/warnlink.qib:1:6: warning: `var x` has no type and no value, so it holds a bool: the text given at site/sub/warnlink.qib:1 becomes True or False; declare it `var string x`' --check site/
rm site/sub/warnlink.qib site/deep/loop site/sub/gone.qib

printf '{ var s = "a\\b\t }\n' >'site/we"ird.qib'
expect "JSON: one array, texts escaped" 1 \
'[
  {"file": "site/we\"ird.qib", "line": 1, "column": 11, "severity": "error", "message": "text in quotes is not closed on its line"}
]' --check --json 'site/we"ird.qib'
expect "JSON of no finding" 0 '[]' --check --json site/ok.qib
rm 'site/we"ird.qib'

# Include names open relative to the working directory by default, to
# --include-dir, or to each script's own directory with --script-dir; never
# relative to the including file.
mkdir -p app/lib
printf '{include "lib/menu.qib"}{call menu}\n' >app/page.qib
printf '{proc menu}<nav/>{end}\n' >app/lib/menu.qib
missing='app/page.qib:1:10: warning: include file `lib/menu.qib` does not open (names are opened relative to the working directory, not to the including file)
app/page.qib:1:31: warning: procedure `menu` is never defined (in this file or its includes)'
expect "includes open in the working directory" 0 "$missing" --check app/page.qib
expect "--include-dir names another" 0 '' --check --include-dir app app/page.qib
expect "--script-dir: each script's directory, as handler mode runs it" 0 '' --check --script-dir app/page.qib
printf '{include "menu.qib"}\n' >app/lib/inner.qib
expect "an include inside an include is not relative to its file" 0 \
'app/lib/inner.qib:1:10: warning: include file `menu.qib` does not open (names are opened relative to app, not to the including file)' \
  --check --include-dir app app/lib/inner.qib

expect "no path is a usage error" 2 '' --check
expect "an unknown option is a usage error" 2 '' --check --fast site/ok.qib
printf '{end}\n' >./--json
expect "after --, every argument is a path" 1 '--json:1:2: error: `{end}` closes no block (a block closed twice?)' --check -- --json
expect "a missing script is an error" 1 'absent.qib:1:1: error: the script does not open' --check absent.qib

# Inside a CGI request arguments are never options: no checker runs.
got=$(env REQUEST_METHOD=GET QUERY_STRING= "$quib" --check site/sub/open.qib 2>/dev/null)
if [[ $got == *open.qib* ]]; then
  echo "FAIL: a CGI request ran the checker: $got"
  failures=$((failures + 1))
fi

# Checking runs nothing: the statements that act are only read.
mkdir -p run
cat >run/acts.qib <<'QIB'
{shell "touch run/shell-ran"}{output "run/written.html"}page{output}
{connect "DRIVER=SQLite3;Database=run/opened.db"}{sql create table t (a integer)}{end}
{keep_upload "run/acts.qib", "kept.qib"}
QIB
expect "a script that acts is only read" 0 '' --check run/acts.qib
left=$(ls run)
if [[ $left != acts.qib ]]; then
  echo "FAIL: checking wrote files: $left"
  failures=$((failures + 1))
fi

[[ $failures -eq 0 ]] && echo "quib --check: all cases pass"
exit $((failures > 0))
