#!/usr/bin/env bash
# Installs the Debian packages the project needs, in two sets:
#
#   tools/install-deps.sh           building (the engine, its unit tests and
#                                   benchmarks), SQLite and the demo, which
#                                   lighttpd serves
#   tools/install-deps.sh --tests   all of that, and what only the test
#                                   suite uses: PostgreSQL, faketime, Apache,
#                                   nginx with fcgiwrap, Chromium, Node.js,
#                                   Vim (the editor support's tests),
#                                   and what bench/fastcgi compares against
#                                   (wrk, PHP-FPM with PostgreSQL)
#
# Does nothing when every package is already installed; otherwise runs
# apt-get update and then apt-get install, non-interactively and without
# reading standard input. Uses sudo only when not root and sudo exists.
# Services that a package would start on installation (the web servers,
# PostgreSQL) are kept from starting: the tests start their own on free
# ports, and nothing may hold port 80 or 5432 afterwards.
set -euo pipefail

build_packages=(
  build-essential cmake g++
  libgtest-dev libgmock-dev libbenchmark-dev
  unixodbc-dev libsqliteodbc sqlite3
  lighttpd curl
  libcrypt-dev
)
test_packages=(
  postgresql odbc-postgresql
  mariadb-server mariadb-client odbc-mariadb
  faketime
  apache2 nginx fcgiwrap
  chromium fonts-dejavu-core
  vim  # the Vim syntax file's test (editors/)
  wrk php8.2-fpm php8.2-pgsql
  clang-14 libclang-rt-14-dev  # the clang build and the fuzz targets; the runtime is only a recommended package of clang
)

case ${1-} in
  "") packages=("${build_packages[@]}") ;;
  --tests) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: tools/install-deps.sh [--tests]" >&2; exit 2 ;;
esac
# The browser test drives Chromium from Node.js, and the editor support's
# tests run the grammar test runner from npm; a Node.js from elsewhere
# (with its own npm) is used as it is.
if [[ ${1-} == --tests ]] && ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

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

# invoke-rc.d and deb-systemd-invoke ask policy-rc.d before starting a
# service; exit status 101 says "do not". One already in place is kept.
policy=/usr/sbin/policy-rc.d
own_policy=
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\n# Placed by quib tools/install-deps.sh while installing.\nexit 101\n' |
    "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
  own_policy=1
fi
cleanup() { if [[ -n $own_policy ]]; then "${as_root[@]}" rm -f "$policy"; fi; }
trap cleanup EXIT

apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
"${as_root[@]}" "${apt[@]}" update </dev/null
"${as_root[@]}" "${apt[@]}" install -y "${missing[@]}" </dev/null
