#!/usr/bin/env bash
# Runs the whole test suite twice: a normal build in build/ and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/. Installs any
# missing Debian packages first. Exits non-zero when a build fails, a test
# fails, or a sanitizer reports anything.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-deps.sh --tests

jobs=$(nproc)
started=$SECONDS
failed=()

# suite DIR CMAKE-OPTIONS...: configure and build DIR, then run ctest there
# (also after a failed build, so that everything that did build is tested);
# fails when any step fails.
suite() {
  local dir=$1 ok=0
  shift
  echo "=== $dir: configure and build"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" || return 1
  cmake --build "$dir" -j"$jobs" || ok=1
  echo "=== $dir: tests"
  (cd "$dir" && ctest --output-on-failure -j"$jobs") || ok=1
  return $ok
}

if ! suite build; then
  failed+=("build")
fi

log=build-asan/Testing/Temporary/LastTest.log
rm -f "$log"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if ! suite build-asan -DQUIB_SANITIZE=ON -DQUIB_BENCH=OFF; then
  failed+=("build-asan")
fi
# A report that slipped past a test's own status still fails the run.
if [[ -f $log ]] && grep -E -q 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log"; then
  echo "=== sanitizer reports in $log:"
  grep -E -n 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log" | head -20
  failed+=("sanitizer reports")
fi

elapsed=$((SECONDS - started))
printf '=== total time %dm%02ds\n' $((elapsed / 60)) $((elapsed % 60))
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "=== FAILED: ${failed[*]}"
  exit 1
fi
echo "=== all tests passed (normal and sanitizer builds)"
