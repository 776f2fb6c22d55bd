#!/bin/sh
# Every script under demo/, docs/ and tests/scripts/ passes quib --check with
# no error. A case that is broken on purpose holds a file `check.broken`
# (saying why); every script below that directory is left out.
# usage: tree_clean.sh QUIB SOURCE_DIR
set -eu
quib=$1
cd "$2"
list=$(mktemp)
trap 'rm -f "$list"' EXIT
for tree in demo docs tests/scripts; do
  [ -d "$tree" ] || continue
  find "$tree" -name '*.qib' -type f | sort | while read -r f; do
    d=$(dirname "$f")
    skip=no
    while :; do
      [ -e "$d/check.broken" ] && { skip=yes; break; }
      case "$d" in */*) d=${d%/*} ;; *) break ;; esac
    done
    if [ "$skip" = no ]; then printf '%s\n' "$f"; fi
  done
done >"$list"
count=$(wc -l <"$list")
[ "$count" -gt 0 ] || { echo "no scripts found"; exit 1; }
# Relative include names open where the run opens them: each script's directory.
if ! xargs "$quib" --check --script-dir <"$list" >"$list.out"; then
  grep ': error:' "$list.out" || cat "$list.out"
  rm -f "$list.out"
  exit 1
fi
echo "$count scripts checked, no error"
rm -f "$list.out"
