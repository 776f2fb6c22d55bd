#!/usr/bin/env bash
# Builds quib in build/ (installing any missing Debian packages first) and
# renders the demo pages against SQLite with demo/run.sh.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target quib

if [[ -f demo/run.sh ]]; then
  exec bash demo/run.sh "$@"
fi

# Without the demo pages: render the bundled example page against a fresh
# SQLite database, from a sample request.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp demo/example/hello.qib "$work/"
sqlite3 "$work/demo.db" <demo/example/data.sql
(cd "$work" && QUERY_STRING='hello.qib&name=World' "$OLDPWD/build/quib" </dev/null)
echo
