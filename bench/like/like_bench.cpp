// Times expr_like against the plain recursive search that retries every
// split point of every % (the tests' reference matcher), on the pattern
// "%a%a%a%a%a%a%b" over a run of n a's: it never matches, so the recursive
// search tries every way of placing six a's among n before giving up, while
// expr_like retries only the latest % and stays within (n + 1) * (m + 1)
// steps. Also a long text against a short pattern, the usual case.
#include <benchmark/benchmark.h>

#include <string>

#include "expr/expr.h"
#include "tests/expr/like_reference.h"

namespace {

const std::string PATHOLOGICAL = "%a%a%a%a%a%a%b";

template <int16_t (*Match)(const char*, size_t, const char*, size_t, char)>
void pathological(benchmark::State& state) {
  std::string text(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    int16_t r = Match(text.data(), text.size(), PATHOLOGICAL.data(), PATHOLOGICAL.size(), '\\');
    benchmark::DoNotOptimize(r);
  }
}

template <int16_t (*Match)(const char*, size_t, const char*, size_t, char)>
void long_text(benchmark::State& state) {
  std::string text(static_cast<size_t>(state.range(0)), 'x');
  text += "needle";
  const std::string pattern = "%need_e";
  for (auto _ : state) {
    int16_t r = Match(text.data(), text.size(), pattern.data(), pattern.size(), '\\');
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

BENCHMARK(pathological<quib::expr_like>)->Name("like/pathological")->Arg(16)->Arg(24)->Arg(32)->Arg(40)->Arg(4000);
BENCHMARK(pathological<quib::like_reference>)->Name("recursive/pathological")->Arg(16)->Arg(24)->Arg(32)->Arg(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(long_text<quib::expr_like>)->Name("like/long_text")->Arg(256)->Arg(65536);
BENCHMARK(long_text<quib::like_reference>)->Name("recursive/long_text")->Arg(256)->Arg(65536);

BENCHMARK_MAIN();
