#!/usr/bin/env bash
# Times quib's start-up: quib rendering page.qib against startup_baseline,
# a C program that writes the same page, in the same run, many times each.
# Reports the mean time per request, the ratio and the peak memory of a run.
# With hyperfine installed it also prints hyperfine's statistics.
#
#   bench/startup/run.sh [BUILD-DIR]     (default: build; RUNS=2000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
runs=${RUNS:-2000}
quib=$build/quib
baseline=$build/bench/startup/startup_baseline
timer=$build/bench/bench_timer
for f in "$quib" "$baseline" "$timer"; do
  [[ -x $f ]] || { echo "missing $f: build with -DQUIB_BENCH=ON first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/page.qib" "$work/"
cd "$work"

# The two programs must write the same page, or the comparison means nothing.
QUERY_STRING=page.qib "$quib" >quib.html </dev/null
"$baseline" >baseline.html
if ! cmp -s quib.html baseline.html; then
  echo "quib and the baseline write different pages:" >&2
  diff baseline.html quib.html >&2 || true
  exit 1
fi

echo "start-up: $runs runs each"
q=$("$timer" "$runs" "$work" "$quib")
b=$("$timer" "$runs" "$work" "$baseline")
echo "  quib      $q"
echo "  baseline  $b"
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
awk -v q="$(field mean_us "$q")" -v b="$(field mean_us "$b")" \
    -v qm="$(field maxrss_kb "$q")" -v bm="$(field maxrss_kb "$b")" 'BEGIN {
  printf "  ratio     %.2fx the time of the baseline (%.1f us more per request)\n", q / b, q - b
  printf "  memory    peak %d KiB (baseline %d KiB)\n", qm, bm
}'

if command -v hyperfine >/dev/null 2>&1; then
  export QUERY_STRING=page.qib
  unset quibdebug CONTENT_LENGTH
  hyperfine -N --warmup 50 --runs "$runs" --output null \
    -n quib "$quib" -n baseline "$baseline"
fi
