#!/usr/bin/env bash
# Runs the whole test suite: a normal build in build/, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/, and a
# clang build in build-clang/ (sanitizers on) of the unit tests and the fuzz
# targets, each of which also fuzzes for a few seconds. Installs any missing
# Debian packages first. Exits non-zero when a build fails, a test fails, or
# a sanitizer reports anything; ends with a table of minutes per part.
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc)
started=$SECONDS
failed=()
parts=()

# timed NAME COMMAND...: runs the command as one part of the table; a
# failure is recorded under NAME and the suite goes on.
timed() {
  local name=$1 begin=$SECONDS
  shift
  if ! "$@"; then
    failed+=("$name")
  fi
  parts+=("$name $((SECONDS - begin))")
}

# build DIR CMAKE-OPTIONS...: configures and builds DIR.
build() {
  local dir=$1
  shift
  echo "=== $dir: configure and build"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" && cmake --build "$dir" -j"$jobs"
}

# tests DIR CTEST-OPTIONS...: runs ctest in DIR.
tests() {
  local dir=$1
  shift
  echo "=== $dir: tests"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" "$@")
}

# sanitizer_reports DIR: fails when the last ctest log of DIR holds a
# report that slipped past a test's own status.
sanitizer_reports() {
  local log=$1/Testing/Temporary/LastTest.log
  if [[ -f $log ]] && grep -E -q 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log"; then
    echo "=== sanitizer reports in $log:"
    grep -E -n 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log" | head -20
    return 1
  fi
}

# fuzz_briefly: each fuzz target for a few seconds from its seeds (under a
# minute in all); the long runs are tools/fuzz.sh.
fuzz_briefly() {
  local t work status=0 root
  root=$(pwd)
  for t in request multipart lexer picture script fcgi_record check; do
    work=$(mktemp -d)
    echo "=== fuzz $t"
    if ! (cd "$work" && "$root/build-clang/fuzz/${t}_fuzz" -max_total_time="${FUZZ_SECONDS:-6}" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$work/" "$work" "$root/fuzz/corpus/$t" 2>&1 | tail -3); then
      echo "=== fuzz $t FAILED; the input:"
      ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* 2>/dev/null || true
      status=1
    fi
    rm -rf "$work"
  done
  return $status
}

timed "install-deps" tools/install-deps.sh --tests

timed "build" build build
timed "build tests" tests build

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
rm -f build-asan/Testing/Temporary/LastTest.log
timed "build-asan" build build-asan -DQUIB_SANITIZE=ON -DQUIB_BENCH=OFF
# The web server, browser, editor grammar and FastCGI corpus tests, and those
# of the FastCGI worker pool (processes and signals, timed by the load), run
# once, in the plain build.
pool_tests='^Fcgi(Master|Inherited)\.'
timed "build-asan tests" tests build-asan -LE 'fastcgi|server|browser|editors' -E "$pool_tests"
timed "build-asan reports" sanitizer_reports build-asan

# The clang build: only the unit tests and the fuzz targets.
rm -f build-clang/Testing/Temporary/LastTest.log
timed "build-clang" build build-clang -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQUIB_SANITIZE=ON -DQUIB_FUZZ=ON -DQUIB_BENCH=OFF -DQUIB_SCRIPT_TESTS=OFF
timed "build-clang tests" tests build-clang -L 'unit|fuzz' -E "$pool_tests"
timed "build-clang reports" sanitizer_reports build-clang
timed "fuzz" fuzz_briefly

echo "=== minutes per part"
for p in "${parts[@]}"; do
  secs=${p##* }
  printf '  %-22s %3d:%02d\n' "${p% *}" $((secs / 60)) $((secs % 60))
done
elapsed=$((SECONDS - started))
printf '  %-22s %3d:%02d\n' "total" $((elapsed / 60)) $((elapsed % 60))
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "=== FAILED: ${failed[*]}"
  exit 1
fi
echo "=== all tests passed (normal, sanitizer and clang builds)"
