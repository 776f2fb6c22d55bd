#!/bin/sh
# Every keyword of the lexer and every built-in and statement of the library
# appears in at least one runnable example (a `qib` block) of docs/*.md, so a
# new built-in cannot ship without a documented, tested example.
#   tests/docs/coverage.sh SOURCE-DIR
src=$1
examples=$(mktemp)
trap 'rm -f "$examples"' EXIT
# The lines of every ```qib block.
awk '/^```qib[ \t]*$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$src"/docs/*.md >"$examples"
names=$( (grep -o '{"[a-z_]*", [A-Z]*_[A-Z]*' "$src/text/keywords.cpp" | sed 's/{"\([a-z_]*\)".*/\1/'
  grep -o 'Library\(Function\|Statement\){"[a-z_]*"' "$src/expr/library.cpp" | sed 's/.*{"\([a-z_]*\)"/\1/') |
  grep -v '^$' | sort -u)
count=$(printf '%s\n' "$names" | wc -l)
if [ "$count" -lt 60 ]; then
  echo "only $count names read from text/keywords.cpp and expr/library.cpp"
  exit 1
fi
missing=0
for name in $names; do
  if ! grep -q "\\(^\\|[^A-Za-z0-9_]\\)$name\\([^A-Za-z0-9_]\\|\$\\)" "$examples"; then
    echo "no example in docs/*.md uses $name"
    missing=$((missing + 1))
  fi
done
[ "$missing" -eq 0 ] && echo "$count names, each in an example"
[ "$missing" -eq 0 ]
