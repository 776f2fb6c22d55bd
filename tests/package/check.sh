#!/usr/bin/env bash
# The Debian package, built with CPack from BUILD-DIR and unpacked with
# dpkg-deb -x into a temporary root (never installed on the machine): its
# files and fields, and its quib run on a page and on the packaged demo.
#
#   tests/package/check.sh BUILD-DIR
#
# Exits 77 (skipped) only when dpkg-deb or cpack is missing.
set -uo pipefail
build_dir=$1
for program in dpkg-deb cpack sqlite3; do
  command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed"; exit 77; }
done
work=$build_dir/package-check
rm -rf "$work"
mkdir -p "$work/out" "$work/root" "$work/page"
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failed=$((failed + 1)); fi
}

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/quib_*.deb 2>/dev/null | head -1)
[[ -n $deb ]] || { echo "FAIL: no .deb in $work/out"; cat "$work/cpack.log"; exit 1; }
echo "package: $(basename "$deb")"
dpkg-deb -x "$deb" "$work/root"
root=$work/root

check "the program in /usr/lib/cgi-bin" test -x "$root/usr/lib/cgi-bin/quib"
check "the README and the operator's guide in /usr/share/doc/quib" \
  test -f "$root/usr/share/doc/quib/README.md" -a -f "$root/usr/share/doc/quib/deploy.md"
for f in input.qib search.qib results.qib detail.qib add.qib common.qib schema.sql lighttpd.conf; do
  check "demo file $f" test -f "$root/usr/share/quib/demo/$f"
done
check "the man page in /usr/share/man/man1" grep -q '^\.TH QUIB 1' "$root/usr/share/man/man1/quib.1"
check "the guides of docs/ beside the README" test -f "$root/usr/share/doc/quib/fastcgi.md" -a \
  -f "$root/usr/share/doc/quib/reference.md"
check "the demo's scripts are executable" test -x "$root/usr/share/quib/demo/serve.sh" -a \
  -x "$root/usr/share/quib/demo/run.sh"
check "nothing outside /usr" test "$(ls "$root")" = usr
depends=$(dpkg-deb -f "$deb" Depends)
check "depends on the C library and the ODBC driver manager ($depends)" \
  grep -q 'libc6.*libodbc2\|libodbc2.*libc6' <<<"$depends"
check "package name and version" test "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = \
  "Package: quib Version: 2.0.0 "

# The packaged program runs a page the CGI way.
printf 'Content-Type: text/plain\n\n{ input name }Hello, {name}!' >"$work/page/hello.qib"
page=$(cd "$work/page" && env -i PATH="$PATH" REQUEST_METHOD=GET QUERY_STRING='hello.qib&name=deb' \
  "$root/usr/lib/cgi-bin/quib")
check "the packaged quib runs a page" test "$page" = $'Content-Type: text/plain\n\nHello, deb!'
# And the packaged demo, on SQLite, with the packaged program.
demo=$(bash "$root/usr/share/quib/demo/run.sh" "$root/usr/lib/cgi-bin/quib" 2>&1)
check "the packaged demo renders with the packaged quib" grep -q 'Dora Almeida' <<<"$demo"

echo "package: $failed failed"
[[ $failed -eq 0 ]]
