// The pattern "^(a+)+$" over n a's and a closing "!": it never matches, and
// a backtracking engine tries every way of splitting the a's between the
// two loops before giving up, 2^n ways (n = 30 takes minutes, n = 40 days).
// match_search runs an automaton: time grows with n, not 2^n, so n = 100,000
// costs about a thousand times n = 100. std::regex, which backtracks, runs
// on the short texts only, to show the doubling per added character.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>
#include <vector>

#include "expr/lib_match.h"

namespace {

const char* const HOSTILE = "^(a+)+$";

std::string hostile_text(int64_t n) { return std::string(static_cast<size_t>(n), 'a') + "!"; }

void linear(benchmark::State& state) {
  std::string text = hostile_text(state.range(0));
  std::vector<std::string> groups;
  std::vector<bool> present;
  for (auto _ : state) {
    auto r = quib::match_search(text.c_str(), HOSTILE, false, &groups, &present);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void backtracking(benchmark::State& state) {
  std::string text = hostile_text(state.range(0));
  std::regex re(HOSTILE);
  for (auto _ : state) {
    bool r = std::regex_search(text, re);
    benchmark::DoNotOptimize(r);
  }
}

// The usual case: a date pattern with groups over a line of text.
void groups(benchmark::State& state) {
  std::string text(static_cast<size_t>(state.range(0)), 'x');
  text += " on 2026-12-22";
  std::vector<std::string> g;
  std::vector<bool> present;
  for (auto _ : state) {
    auto r = quib::match_search(text.c_str(), "(\\d{4})-(\\d\\d)-(\\d\\d)", false, &g, &present);
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

BENCHMARK(linear)->Name("match/hostile")->Arg(16)->Arg(20)->Arg(24)->Arg(30)->Arg(40)->Arg(100)->Arg(100000);
BENCHMARK(backtracking)->Name("std_regex/hostile")->Arg(12)->Arg(16)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(groups)->Name("match/groups")->Arg(100)->Arg(10000);

BENCHMARK_MAIN();
