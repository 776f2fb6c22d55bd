// Times req_parse_pairs on bodies built to be expensive: one name nested by
// re-encoding as deep as the body allows (level k needs one more layer of
// %25, so a body of n bytes nests about sqrt(n) levels; uncapped, that cost
// grew with the cube of the depth), and a body of many pairs each nested
// just past the cap. Both must grow linearly from 1 MB to 8 MB: compare the
// bytes per second across the sizes.
#include <benchmark/benchmark.h>

#include <string>

#include "driver/request.h"
#include "text/symbols.h"

namespace {

std::string encode(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) out += c == '%' ? "%25" : (c == '=' ? "%3D" : (c == '&' ? "%26" : std::string(1, c)));
  return out;
}

// One name nested level after level until the text reaches `size` bytes.
std::string deep_body(size_t size) {
  std::string name = encode("v=1");
  while (name.size() < size) name = encode(name + "=y");
  return name + "=x";
}

// Pairs nested one level past the cap, repeated up to `size` bytes.
std::string wide_body(size_t size) {
  std::string name = encode("v=1");
  for (int level = 0; level < quib::MAX_NAME_NESTING; ++level) name = encode(name + "=y");
  std::string pair = name + "=x&", body;
  while (body.size() < size) body += pair;
  return body;
}

template <std::string (*Make)(size_t)>
void decode(benchmark::State& state) {
  const std::string body = Make(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    state.PauseTiming();
    std::string text = body;
    quib::SymbolTable* table = quib::sym_create(quib::VARIABLE_PAYLOAD);
    state.ResumeTiming();
    quib::req_parse_pairs(table, text.data());
    state.PauseTiming();
    quib::sym_destroy_variables(&table);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

}  // namespace

BENCHMARK(decode<deep_body>)->Name("request/deep_name_MB")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(decode<wide_body>)->Name("request/many_nested_pairs_MB")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
