#!/usr/bin/env bash
# Builds quib in build/ (installing any missing Debian packages first) and
# serves the demo's employee directory through lighttpd in handler mode.
#
#   ./demo.sh           at http://127.0.0.1:8080/ (or a free port when 8080
#                       is taken) until Ctrl-C
#   ./demo.sh --check   on a free port: fetches every page, exits with a status
set -euo pipefail
cd "$(dirname "$0")"

case ${1-} in
  "" | --check) ;;
  *) echo "usage: ./demo.sh [--check]" >&2; exit 2 ;;
esac
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quib

exec bash demo/serve.sh build/quib "$@"
