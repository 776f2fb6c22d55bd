#!/usr/bin/env bash
# Times `quib --check` on a generated tree: 1,000 scripts of 200 lines each
# (text, if/else blocks, loops, procedures, queries with markers, includes),
# pinned to one core. Prints the best and the mean of RUNS runs and the
# lines checked per second; exits 1 when the generated tree is not clean.
#
#   bench/check/run.sh [BUILD-DIR]     (default: build; RUNS=10, SCRIPTS=1000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
runs=${RUNS:-10}
scripts=${SCRIPTS:-1000}
quib=$build/quib
[[ -x $quib ]] || { echo "missing $quib" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One script: a header, then 49 groups of four lines, then three closing lines.
awk -v n="$scripts" -v dir="$work" 'BEGIN {
  for (s = 0; s < n; s++) {
    sub_dir = dir "/d" int(s / 100); system("mkdir -p " sub_dir)
    f = sub_dir "/page" s ".qib"
    print "Content-Type: text/html" > f
    print "" > f
    print "{include \"common.qib\"}{var int n = " s ", i = 0}{var string name = \"x\"}\\" > f
    for (g = 0; g < 49; g++) {
      print "<tr><td>{format(n * 1.5, \"$$,$$9.99\")}</td><td>{upper(name) \"-\" i}</td></tr>" > f
      print "{if n > " g " and name like \"x%\"}big {n}{else}small{end} {call row(\"t\", n)}" > f
      print "{while i < 3}[{i}]{set i = i + 1}{end}{set i = 0}{* a comment *}" > f
      print "{select id, title from t where id = :n and d = 12/25/2026}{id}: {title}{end}" > f
    }
    print "{proc row(label, v)}<td>{label}</td><td>{v}</td>{end}\\" > f
    print "{q: select count(*) as c from t}{q.c}{end}" > f
    print "</table>" > f
    close(f)
    c = sub_dir "/common.qib"
    print "{proc row(label, v)}<td>{label}</td><td>{v}</td>{end}\\" > c
    close(c)
  }
}'
lines=$(cat "$work"/d*/page*.qib | wc -l)
echo "tree: $scripts scripts, $lines lines"
pin=()
command -v taskset >/dev/null && pin=(taskset -c 0)
if ! "${pin[@]}" "$quib" --check --script-dir "$work" >"$work/out"; then
  echo "the generated tree is not clean:" >&2
  head "$work/out" >&2
  exit 1
fi
best=0 total=0
for ((r = 0; r < runs; r++)); do
  t0=$(date +%s%N)
  "${pin[@]}" "$quib" --check --script-dir "$work" >/dev/null
  t=$(( ($(date +%s%N) - t0) / 1000 ))
  total=$((total + t))
  if ((best == 0 || t < best)); then best=$t; fi
done
awk -v b="$best" -v m="$((total / runs))" -v l="$lines" 'BEGIN {
  printf "quib --check: best %.1f ms, mean %.1f ms over the tree (%.0f lines/s)\n", b / 1000, m / 1000, l / (b / 1e6)
}'
