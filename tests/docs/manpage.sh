#!/bin/sh
# docs/quib.1 renders without a warning, and names every option that
# `quib --help` lists and every setting that the README and docs name. Skips (status 77) where groff is not installed.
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
# Every run setting the README or a docs page names (QUIB_*, but the build
# options of CMake) is in the man page.
settings=$(grep -ho 'QUIB_[A-Z_]*[A-Z]' "$2/README.md" "$2"/docs/*.md | sort -u |
  grep -v -x -e QUIB_BENCH -e QUIB_SANITIZE -e QUIB_TESTS -e QUIB_SCRIPT_TESTS -e QUIB_FUZZ)
for setting in $settings; do
  escaped=$(printf '%s' "$setting" | sed 's/_/\\_/g')
  if ! grep -q -e "$setting" -e "$escaped" "$page"; then
    echo "the man page does not name the setting $setting (add it under .SH ENVIRONMENT)"
    status=1
  fi
done
exit $status
