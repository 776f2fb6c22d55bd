// Times html(), url(), json(), replaceall() and find() through the library
// seam, and the context-aware placement with the page reader, on texts of
// 1 KB to 1 MB (the 100 KB row is the one of interest). A text mixes plain
// characters, characters each function escapes and 2- to 4-byte UTF-8, so
// every path of the loops runs. Linear time shows as bytes per second that
// stay flat as the size grows by a factor of 1000.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "base/run.h"
#include "expr/lib_text.h"
#include "interp/autoescape.h"
#include "interp/html_context.h"
#include "values/value.h"

namespace {

using quib::ScriptValue;

std::string sample(size_t bytes) {
  const std::string piece = "plain text <b>&\"'</b> \xC4\x8C\xE2\x82\xAC\xF0\x90\x90\xA8 q=a&b / ";
  std::string s;
  while (s.size() < bytes) s += piece;
  s.resize(bytes);
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  return s;
}

ScriptValue text_arg(const std::string& text) {
  ScriptValue v;
  quib::val_set_null(&v);
  v.type = quib::VT_TEXT;
  v.indicator = 0;
  v.payload.text = strdup(text.c_str());
  return v;
}

template <void (*Fn)(quib::RunContext*, ScriptValue*, int, ScriptValue*)>
void one_arg(benchmark::State& state) {
  quib::RunContext ctx{};
  std::string text = sample(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    ScriptValue arg = text_arg(text), result;
    quib::val_set_null(&result);
    Fn(&ctx, &arg, 1, &result);
    benchmark::DoNotOptimize(result.payload.text);
    quib::val_free(&arg);
    quib::val_free(&result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void replace_all(benchmark::State& state) {
  quib::RunContext ctx{};
  std::string text = sample(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    ScriptValue args[3] = {text_arg(text), text_arg("&"), text_arg("&amp;")}, result;
    quib::val_set_null(&result);
    quib::lib_replaceall(&ctx, args, 3, &result);
    benchmark::DoNotOptimize(result.payload.text);
    for (ScriptValue& a : args) quib::val_free(&a);
    quib::val_free(&result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// A needle that never occurs after a text full of near misses.
void find_absent(benchmark::State& state) {
  quib::RunContext ctx{};
  std::string text(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    ScriptValue args[2] = {text_arg(text), text_arg("aaab")}, result;
    quib::val_set_null(&result);
    quib::lib_find(&ctx, args, 2, &result);
    benchmark::DoNotOptimize(result.indicator);
    for (ScriptValue& a : args) quib::val_free(&a);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The context mode in a script string: placement, then the reader over the
// bytes written, as the page write does.
void context_script(benchmark::State& state) {
  std::string text = sample(static_cast<size_t>(state.range(0)));
  quib::HtmlState at;
  quib::html_reset(&at);
  const char* page = "<script>var s = \"";
  quib::html_feed(&at, page, std::strlen(page));
  for (auto _ : state) {
    ScriptValue v = text_arg(text);
    std::string out;
    const char* why = nullptr;
    quib::HtmlState s = at;
    bool placed = quib::esc_place(nullptr, &s, &v, &out, &why);
    quib::html_feed(&s, out.data(), out.size());
    benchmark::DoNotOptimize(placed);
    quib::val_free(&v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(one_arg<quib::lib_html>)->Name("html")->Arg(1 << 10)->Arg(100 << 10)->Arg(1 << 20);
BENCHMARK(one_arg<quib::lib_url>)->Name("url")->Arg(1 << 10)->Arg(100 << 10)->Arg(1 << 20);
BENCHMARK(one_arg<quib::lib_json>)->Name("json")->Arg(1 << 10)->Arg(100 << 10)->Arg(1 << 20);
BENCHMARK(one_arg<quib::lib_uppercase>)->Name("uppercase")->Arg(1 << 10)->Arg(100 << 10)->Arg(1 << 20);
BENCHMARK(replace_all)->Name("replaceall")->Arg(1 << 10)->Arg(100 << 10)->Arg(1 << 20);
BENCHMARK(find_absent)->Name("find/absent")->Arg(1 << 10)->Arg(100 << 10)->Arg(1 << 20);
BENCHMARK(context_script)->Name("context/script_string")->Arg(1 << 10)->Arg(100 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
