#!/usr/bin/env bash
# The page benchmarks: each page of quib against a C program that writes the
# same bytes with the least work, in one go. For each page it checks that
# both write the same bytes (exit 1 when not), then prints
#   - the instruction counts of whole processes from exec (callgrind, when
#     valgrind is installed) and their ratio,
#   - the wall-time ratio: both pinned to one core, run alternately, the
#     median of PAIRS per-pair ratios,
#   - each program's peak resident memory.
#
#   bench/pages/run.sh [BUILD-DIR]     (default: build; PAIRS=100, CPU=1)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
pairs=${PAIRS:-100}
cpu=${CPU:-1}
quib=$build/quib
timer=$build/bench/pages/pages_pair_timer
for f in "$quib" "$timer"; do
  [[ -x $f ]] || { echo "missing $f: build with -DQUIB_BENCH=ON first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/*.qib "$work/"
cd "$work"
"$here"/make_db.sh bench.db 10000

# Instructions of one whole run (callgrind's "Collected" total), or "-".
instructions() {
  command -v valgrind >/dev/null 2>&1 || { echo -; return; }
  QUERY_STRING=$1 valgrind --tool=callgrind --callgrind-out-file=/dev/null "${@:2}" \
    </dev/null 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

status=0
printf '%-10s %12s %12s %7s %8s %9s %9s\n' page quib_instr c_instr ratio wall quib_kib c_kib
# name  script  query  C program
while read -r name script query program; do
  QUERY_STRING=$query "$quib" >quib.out </dev/null
  QUERY_STRING=$query "$build/bench/pages/$program" >c.out </dev/null
  if ! cmp -s quib.out c.out; then
    echo "$name: quib and $program write different pages:" >&2
    diff c.out quib.out | head -10 >&2 || true
    status=1
    continue
  fi
  qi=$(instructions "$query" "$quib")
  ci=$(instructions "$query" "$build/bench/pages/$program")
  line=$(taskset -c "$cpu" "$timer" "$pairs" "$work" "$query" "$quib" -- "$build/bench/pages/$program")
  field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$line"; }
  awk -v n="$name" -v qi="$qi" -v ci="$ci" -v w="$(field ratio)" -v qm="$(field a_maxrss_kb)" \
      -v cm="$(field b_maxrss_kb)" 'BEGIN {
    r = (qi != "-" && ci > 0) ? sprintf("%.2fx", qi / ci) : "-"
    printf "%-10s %12s %12s %7s %7.2fx %9d %9d\n", n, qi, ci, r, w, qm, cm
  }'
done <<'PAGES'
loop      loop.qib    loop.qib                             pages_loop
proc      proc.qib    proc.qib                             pages_proc
small     small.qib   small.qib&name=Ann&city=Oslo&lang=en&age=42&items=7&flag=on pages_small
report1k  report.qib  report.qib&rows=1000                 pages_report
report10k report.qib  report.qib&rows=10000                pages_report
PAGES
exit $status
