#!/usr/bin/env bash
# Builds quib in build/ (installing any missing Debian packages first) and
# renders the demo pages against SQLite with demo/run.sh.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target quib

exec bash demo/run.sh "$@"
