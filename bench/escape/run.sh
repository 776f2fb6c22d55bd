#!/usr/bin/env bash
# What auto-escaping costs on a 10,000-row report: the same page written
# three ways, with every value escaped by hand (html(), url()), under
# `autoescape html` (the URL part still by url()) and under `autoescape
# context` (no escaping function at all). It first checks that the three
# write the same bytes (exit 1 when not), then prints for each the
# instruction count of a whole run (callgrind, when valgrind is installed)
# and the wall time of alternating runs pinned to one core, both as ratios
# to the hand-escaped page. The goal: each automatic page at most 1.10x.
# Exits 3 when an instruction ratio is over the goal.
#
#   bench/escape/run.sh [BUILD-DIR]     (default: build; PAIRS=30, CPU=1, ROWS=10000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
pairs=${PAIRS:-30}
cpu=${CPU:-1}
rows=${ROWS:-10000}
quib=$build/quib
timer=$build/bench/pages/pages_pair_timer
for f in "$quib" "$timer"; do
  [[ -x $f ]] || { echo "missing $f: build with -DQUIB_BENCH=ON first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/report_*.qib "$work/"
cd "$work"
# Every tenth name holds & " < >, every note a quote: there is work for
# each escaping path.
sqlite3 bench.db <<SQL
create table emp (id integer primary key, name varchar(40), note varchar(40), pay numeric(8,2));
with recursive n(i) as (select 1 union all select i + 1 from n where i < $rows)
insert into emp select i, 'employee ' || i || case when i % 10 = 0 then ' & "Sons" <Ltd>' else '' end,
  case when i % 7 = 0 then 'on leave; back in 2 weeks' else 'O''Brien''s team' end, 1000 + (i % 500) * 2.5 from n;
SQL

instructions() {
  command -v valgrind >/dev/null 2>&1 || { echo -; return; }
  QUERY_STRING=$1 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$quib" \
    </dev/null 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

query() { echo "report_$1.qib&rows=$rows"; }
QUERY_STRING=$(query hand) "$quib" >hand.out </dev/null
for mode in html context; do
  QUERY_STRING=$(query "$mode") "$quib" >"$mode.out" </dev/null
  if ! cmp -s hand.out "$mode.out"; then
    echo "autoescape $mode writes another page than the hand-escaped one:" >&2
    diff hand.out "$mode.out" | head -10 >&2 || true
    exit 1
  fi
done

status=0
hand_instr=$(instructions "$(query hand)")
printf '%-8s %12s %7s %8s\n' page instr ratio wall
printf '%-8s %12s %7s %8s\n' hand "$hand_instr" 1.00x 1.00x
for mode in html context; do
  instr=$(instructions "$(query "$mode")")
  # pair_timer gives both the same query text: env sets each one's own.
  line=$(taskset -c "$cpu" "$timer" "$pairs" "$work" - /usr/bin/env "QUERY_STRING=$(query "$mode")" "$quib" -- \
         /usr/bin/env "QUERY_STRING=$(query hand)" "$quib")
  wall=$(sed -n 's/.*ratio=\([0-9.]*\).*/\1/p' <<<"$line")
  awk -v m="$mode" -v i="$instr" -v h="$hand_instr" -v w="$wall" 'BEGIN {
    r = (i != "-" && h > 0) ? sprintf("%.3fx", i / h) : "-"
    printf "%-8s %12s %7s %7.3fx\n", m, i, r, w
    exit (i != "-" && h > 0 && i / h > 1.10) ? 3 : 0
  }' || status=3
done
exit $status
