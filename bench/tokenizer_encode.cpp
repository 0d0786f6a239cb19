// What encoding a text of 512 tokens costs with each model kind (the
// WordPiece, Unigram and BPE test tokenizers): one encode call per
// iteration, special tokens and the cut included. The aim is well under a
// millisecond. Not a test; run by hand on an optimised build:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF
//   cmake --build build/release --target bench && build/release/orv-core/bench_tokenizer_encode
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tokenizer/tokenizer.h"

namespace {

orv::tokenizer::Tokenizer load(const char* name) {
  auto t = orv::tokenizer::Tokenizer::from_file(std::filesystem::path(ORV_BENCH_FIXTURES_DIR) /
                                                "tokenizers" / name);
  if (!t) {
    std::fprintf(stderr, "%s\n", t.error().chain().c_str());
    std::exit(1);
  }
  return std::move(*t);
}

// Words of `phrase` repeated until the text holds at least `tokens` tokens,
// so that the cut at 512 has work to do and every stage runs on all of it.
std::string text_of(const orv::tokenizer::Tokenizer& t, const std::string& phrase, std::size_t tokens) {
  std::string text;
  while (t.encode(text, 0)->ids.size() < tokens) text += phrase;
  return text;
}

void encode(benchmark::State& state, const char* file, const char* phrase) {
  const auto t = load(file);
  const std::string text = text_of(t, phrase, 520);
  std::size_t n = 0;
  for (auto _ : state) {
    auto e = t.encode(text, 512);
    n = e->ids.size();
    benchmark::DoNotOptimize(e);
  }
  state.counters["tokens"] = static_cast<double>(n);
  state.counters["bytes"] = static_cast<double>(text.size());
}

BENCHMARK_CAPTURE(encode, wordpiece, "bert.json", "Hello, the unwanted CAFÉ! 中国 aaaa wantx ")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(encode, unigram, "xlm-roberta.json", "hello the café <mask>, \u2603 cafe\u0301 ")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(encode, bpe, "gemma-bpe.json", "hello hel ello lll \U0001F600 ")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
