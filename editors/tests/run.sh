#!/usr/bin/env bash
# The editor support's tests. The npm packages (the grammar test runner and
# the TextMate engine, at the versions of editors/package-lock.json) are
# installed into BUILD-DIR/editors, once per lock file.
#
#   editors/tests/run.sh SOURCE-DIR BUILD-DIR install     npm ci
#   editors/tests/run.sh SOURCE-DIR BUILD-DIR grammar     the assertions of tests/*.test.qib
#   editors/tests/run.sh SOURCE-DIR BUILD-DIR reference   the docs' examples and the engine's names
#   editors/tests/run.sh SOURCE-DIR BUILD-DIR vim         the Vim syntax file
#
# Exits 77 (skipped) only when Node.js and npm (or, for vim, Vim) are not
# installed.
set -uo pipefail
source_dir=$(cd "$1" && pwd) build_dir=$2 part=$3
editors=$source_dir/editors
need() {
  for program in "$@"; do
    if ! command -v "$program" >/dev/null 2>&1; then
      echo "SKIP: $program is not installed (tools/install-deps.sh --tests installs it)"
      exit 77
    fi
  done
}

if [[ $part == vim ]]; then
  need vim
  # The scripts of demo/ and tests/scripts/ that pass the checker: those
  # under a directory holding `check.broken` are broken on purpose.
  list=$(mktemp)
  trap 'rm -f "$list"' EXIT
  find "$source_dir/demo" "$source_dir/tests/scripts" -name '*.qib' -type f | sort | while read -r f; do
    d=$(dirname "$f") skip=no
    while [[ $d == "$source_dir"/* ]]; do
      [[ -e $d/check.broken ]] && { skip=yes; break; }
      d=${d%/*}
    done
    [[ $skip == no ]] && printf '%s\n' "$f"
  done >"$list"
  # And every well-formed example of docs/*.md: a qib block whose page is
  # not followed by a log block, one file each.
  examples=$(mktemp -d)
  trap 'rm -f "$list"; rm -rf "$examples"' EXIT
  for page in "$source_dir"/docs/*.md; do
    awk -v out="$examples/$(basename "$page" .md)" '
      /^```/ && !inside { inside = 1; info[++n] = substr($0, 4); text[n] = ""; next }
      /^```/ && inside { inside = 0; next }
      inside { text[n] = text[n] $0 "\n" }
      END {
        for (i = 1; i <= n; i++)
          if (info[i] == "qib" && info[i + 1] == "page" && info[i + 2] != "log") {
            file = out "-" i ".qib"; printf "%s", text[i] > file; close(file)
          }
      }' "$page"
  done
  ls "$examples"/*.qib >>"$list"
  # -n: no swap files beside the scripts, which the script tests copy meanwhile
  vim -n -Nu NONE -i NONE -es -S "$editors/tests/vim_syntax.vim" -- "$editors" "$list"
  exit
fi

need node npm
work=$build_dir/editors
mkdir -p "$work"
case $part in
  install)
    if ! cmp -s "$editors/package-lock.json" "$work/package-lock.json" || [[ ! -d $work/node_modules ]]; then
      cp "$editors/package.json" "$editors/package-lock.json" "$work/"
      (cd "$work" && npm ci --prefer-offline --no-audit --no-fund --ignore-scripts --loglevel=error) ||
        { echo "npm could not install the grammar test runner"; exit 1; }
    fi
    ;;
  grammar)
    # The runner takes a glob relative to the working directory.
    cd "$editors" && "$work/node_modules/.bin/vscode-tmgrammar-test" --compact \
      -g qib.tmLanguage.json 'tests/*.test.qib'
    ;;
  reference)
    # Copied beside node_modules so that its imports resolve there.
    cp "$editors/tests/reference.mjs" "$work/" && node "$work/reference.mjs" "$source_dir"
    ;;
  *)
    echo "unknown part: $part"
    exit 2
    ;;
esac
