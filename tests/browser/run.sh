#!/usr/bin/env bash
# The browser test: serves the demo (demo/serve.sh) on a free port and walks
# it in the system's headless Chromium with puppeteer-core, installed from
# npm into BUILD-DIR/browser. Screenshots stay in BUILD-DIR/browser/artefacts.
#
#   tests/browser/run.sh QUIB BUILD-DIR install    puppeteer-core from npm
#   tests/browser/run.sh QUIB BUILD-DIR walk|hostile
#
# Exits 77 (skipped) only when Chromium, Node.js or npm is not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quib=$1 build_dir=$2 part=$3
chromium=${CHROMIUM:-/usr/bin/chromium}
for program in "$chromium" node npm; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "SKIP: $program is not installed (tools/install-deps.sh --tests installs it)"
    exit 77
  fi
done

work=$build_dir/browser
mkdir -p "$work/artefacts"
# puppeteer-core at the version of the lock file, once per build directory;
# it never downloads a browser of its own.
if [[ $part == install ]]; then
  if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [[ ! -d $work/node_modules ]]; then
    cp "$here/package.json" "$here/package-lock.json" "$work/"
    (cd "$work" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error) ||
      { echo "npm could not install puppeteer-core"; exit 1; }
  fi
  exit 0
fi
cp "$here/walk.mjs" "$work/walk-$part.mjs"

log=$(mktemp)
bash "$here/../../demo/serve.sh" "$quib" --any-port >"$log" 2>&1 &
demo_pid=$!
trap 'kill "$demo_pid" 2>/dev/null; wait "$demo_pid" 2>/dev/null; rm -f "$log"' EXIT
# serve.sh waits up to 5 s for lighttpd after its own set-up: wait longer here.
for _ in $(seq 300); do grep -q '^The demo is at' "$log" && break; sleep 0.1; done
url=$(sed -n 's/^The demo is at \([^ ]*\).*/\1/p' "$log")
[[ -n $url ]] || { echo "the demo did not start:"; cat "$log"; exit 1; }

CHROMIUM=$chromium timeout 90 node "$work/walk-$part.mjs" "$url" "$work/artefacts" "$part"
