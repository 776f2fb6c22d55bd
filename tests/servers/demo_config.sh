#!/usr/bin/env bash
# demo/lighttpd.conf holds every line of the guide's lighttpd handler block
# (docs/deploy.md, the block the server tests run), with the demo's fields
# in place of the stock paths: the demo is served as the guide says.
#
#   tests/servers/demo_config.sh
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
block=$(awk '/^```lighttpd lighttpd.handler$/ { inside = 1; next } inside && /^```/ { exit } inside { print }' \
  "$source_dir/docs/deploy.md")
[[ -n $block ]] || { echo "FAIL: no lighttpd.handler block in docs/deploy.md"; exit 1; }
missing=0
while IFS= read -r line; do
  line=${line//\/var\/log\/lighttpd/@WORK@/logs}
  line=${line//\/usr\/lib\/cgi-bin\/quib/@QUIB@}
  if ! grep -qxF -- "$line" "$source_dir/demo/lighttpd.conf"; then
    echo "FAIL: demo/lighttpd.conf lacks the guide's line: $line"
    missing=$((missing + 1))
  fi
done <<<"$block"
[[ $missing -eq 0 ]] && echo "demo/lighttpd.conf has every line of the guide's handler block"
[[ $missing -eq 0 ]]
