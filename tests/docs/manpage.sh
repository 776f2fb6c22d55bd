#!/bin/sh
# docs/quib.1 renders without a warning, and names every option that
# `quib --help` lists. Skips (status 77) where groff is not installed.
# usage: manpage.sh QUIB SOURCE_DIR
set -eu
quib=$1
page=$2/docs/quib.1
if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed: skipped"
  exit 77
fi
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns about $page:"
  echo "$warnings"
  exit 1
fi
status=0
for option in $("$quib" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p'); do
  escaped=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
  if ! grep -q -- "$escaped" "$page"; then
    echo "the man page does not name $option"
    status=1
  fi
done
exit $status
