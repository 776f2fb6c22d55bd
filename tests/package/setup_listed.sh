#!/usr/bin/env bash
# The README's table of what each set-up command installs names every
# package of tools/install-deps.sh, each in its own row: the build set in
# the row of `tools/install-deps.sh`, the test-only set in the row of
# `tools/install-deps.sh --tests`.
#
#   tests/package/setup_listed.sh SOURCE-DIR
set -uo pipefail
source_dir=$1
script=$source_dir/tools/install-deps.sh
failed=0

# packages NAME: the words of the array NAME=( ... ) in the set-up script.
packages() {
  awk -v name="$1" '$0 ~ "^" name "=\\(" { inside = 1; next } inside && /^\)/ { exit }
    inside { sub(/#.*/, ""); print }' "$script" | tr -s ' \t' '\n' | sed '/^$/d'
}
# row COMMAND: the README's table row of that command.
row() { grep -F "| \`$1\` (run by" "$source_dir/README.md"; }

for set in build:tools/install-deps.sh test:'tools/install-deps.sh --tests'; do
  name=${set%%:*}_packages command=${set#*:}
  line=$(row "$command")
  [[ -n $line ]] || { echo "FAIL: no README row for $command"; failed=$((failed + 1)); continue; }
  count=0
  for package in $(packages "$name"); do
    count=$((count + 1))
    if ! grep -qF "\`$package\`" <<<"$line"; then
      echo "FAIL: the README's row for \`$command\` does not name $package"
      failed=$((failed + 1))
    fi
  done
  [[ $count -gt 0 ]] || { echo "FAIL: no packages read from $name"; failed=$((failed + 1)); }
done
# The browser's Node.js, added only when no npm is installed.
grep -qF '`nodejs` with `npm`' <<<"$(row 'tools/install-deps.sh --tests')" ||
  { echo "FAIL: the README does not name nodejs and npm"; failed=$((failed + 1)); }
[[ $failed -eq 0 ]] && echo "every package of the set-up is named in the README"
[[ $failed -eq 0 ]]
