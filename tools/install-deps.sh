#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Does nothing when every package is already installed; otherwise runs
# apt-get update and then apt-get install, non-interactively and without
# reading standard input. Uses sudo only when not root and sudo exists.
set -euo pipefail

packages=(
  build-essential cmake g++
  libgtest-dev libgmock-dev libbenchmark-dev
  unixodbc-dev libsqliteodbc sqlite3
  postgresql odbc-postgresql
  mariadb-server mariadb-client odbc-mariadb
  faketime
  clang-14 libclang-rt-14-dev  # the clang build and the fuzz targets; the runtime is only a recommended package of clang
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: not root and no sudo; please install: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update </dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" </dev/null
