#!/usr/bin/env bash
# Runs the libFuzzer targets of fuzz/ for a while each: tools/fuzz.sh
# [SECONDS-PER-TARGET] [TARGET...] (default 600 seconds, every target).
# Builds them first in build-clang/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer). Each target keeps its growing corpus in
# build-clang/fuzz-corpus/<target> (the seeds in fuzz/corpus/<target> are
# read, never written); a crash leaves its input in build-clang/fuzz-crashes/
# and ends the script with a failure. Add each crash input to
# fuzz/regressions/<target>/ once it is fixed: CTest runs those (label fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-600}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(request multipart lexer picture script fcgi_record check)

cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DQUIB_SANITIZE=ON -DQUIB_FUZZ=ON -DQUIB_BENCH=OFF \
  -DQUIB_SCRIPT_TESTS=OFF >/dev/null
cmake --build build-clang -j"${JOBS:-4}" --target "${targets[@]/%/_fuzz}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build-clang/fuzz-crashes
status=0
for t in "${targets[@]}"; do
  mkdir -p "build-clang/fuzz-corpus/$t"
  echo "=== fuzz $t: ${seconds}s"
  # Runs in its own directory: a relative include reads nothing of the tree.
  work=$(mktemp -d)
  if ! (cd "$work" && "$root/build-clang/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$root/build-clang/fuzz-crashes/$t-" \
      "$root/build-clang/fuzz-corpus/$t" "$root/fuzz/corpus/$t"); then
    echo "=== fuzz $t: FAILED (inputs in build-clang/fuzz-crashes/)"
    status=1
  fi
  rm -rf "$work"
done
exit $status
