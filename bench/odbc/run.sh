#!/usr/bin/env bash
# The ODBC row-loop benchmark: quib rendering a 10,000-row HTML table from
# SQLite through ODBC (page.qib) against odbc_baseline, a C program making
# the same ODBC calls and printf'ing the same bytes, in the same run, several
# times each. Prints the mean time per page, the ratio (target: within 1.5
# times the C program) and the peak memory of a run.
#
#   bench/odbc/run.sh [BUILD-DIR]     (default: build; RUNS=20, ROWS=10000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
runs=${RUNS:-20}
rows=${ROWS:-10000}
quib=$build/quib
baseline=$build/bench/odbc/odbc_baseline
timer=$build/bench/bench_timer
for f in "$quib" "$baseline" "$timer"; do
  [[ -x $f ]] || { echo "missing $f: build with -DQUIB_BENCH=ON first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/page.qib" "$work/"
cd "$work"
sqlite3 bench.db <<SQL
create table emp (id integer primary key, name varchar(20), dept integer, pay numeric(8,2));
with recursive n(i) as (select 1 union all select i + 1 from n where i < $rows)
insert into emp select i, 'employee ' || i, i % 17, 1000 + (i % 500) * 2.5 from n;
SQL

# The two programs must write the same page, or the comparison means nothing.
QUERY_STRING=page.qib "$quib" >quib.html </dev/null
"$baseline" >baseline.html
if ! cmp -s quib.html baseline.html; then
  echo "quib and the baseline write different pages:" >&2
  diff baseline.html quib.html | head -20 >&2 || true
  exit 1
fi

echo "odbc: a $rows-row table from SQLite, $runs runs each ($(wc -c <quib.html) bytes a page)"
"$timer" 2 "$work" "$baseline" >/dev/null  # warm the file cache
q=$("$timer" "$runs" "$work" "$quib")
b=$("$timer" "$runs" "$work" "$baseline")
echo "  quib      $q"
echo "  baseline  $b"
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
awk -v q="$(field mean_ms "$q")" -v b="$(field mean_ms "$b")" \
    -v qm="$(field maxrss_kb "$q")" -v bm="$(field maxrss_kb "$b")" 'BEGIN {
  printf "  ratio     %.2fx the time of the baseline (target: at most 1.50x)\n", q / b
  printf "  memory    peak %d KiB (baseline %d KiB)\n", qm, bm
}'
