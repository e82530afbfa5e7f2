// Parse and write a 10 MB JSON document: our tree against nlohmann-json (a typical peer) and
// simdjson's DOM parser (near the practical limit), with a memcpy of the same bytes for scale.

#include <benchmark/benchmark.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <simdjson.h>
#include <string>

#include "vantro/codec/codec.hpp"
#include "vantro/codec/text_reader.hpp"

namespace {

// Nested objects, strings with escapes and non-ASCII text, integers and floats.
const std::string& document() {
  static const std::string text = [] {
    std::mt19937_64 rng(42);
    std::string out = "[";
    int n = 0;
    while (out.size() < 10 * 1024 * 1024) {
      if (n) out += ',';
      uint64_t r = rng();
      out += "{\"id\":" + std::to_string(n) + ",\"name\":\"user \\\"" + std::to_string(r % 100000) +
             "\\\"\\n\",\"email\":\"user" + std::to_string(r % 977) + "@example.com\"" +
             ",\"score\":" + std::to_string(static_cast<double>(r % 100000) / 7.0) + ",\"delta\":-" +
             std::to_string(r % 5000) + ",\"active\":" + ((r & 1) ? "true" : "false") +
             ",\"note\":null,\"text\":\"Line one\\tand two\\r\\nwith caf\xC3\xA9 and \\u00e9 and a slash / here\"" +
             ",\"tags\":[\"alpha\",\"beta\",\"gamma\"],\"profile\":{\"address\":{\"street\":\"Main St " +
             std::to_string(r % 300) + "\",\"zip\":\"" + std::to_string(10000 + r % 90000) +
             "\",\"geo\":{\"lat\":" + std::to_string(static_cast<double>(r % 18000) / 100.0 - 90.0) +
             ",\"lon\":" + std::to_string(static_cast<double>(r % 36000) / 100.0 - 180.0) + "}},\"history\":[1,2,3," +
             std::to_string(r % 1000) + "]}}";
      ++n;
    }
    out += "]";
    return out;
  }();
  return text;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& text = document();
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_ParseVantro(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto doc = vantro::codec::parse_json(text);
    if (!doc) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseVantro)->Unit(benchmark::kMillisecond);

// Stepping over the same document unbuilt, as a record read does for the members it does not know.
void BM_SkipVantro(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    vantro::codec::TextReader reader(text);
    if (!reader.skip_value() || !reader.finish()) state.SkipWithError("skip failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipVantro)->Unit(benchmark::kMillisecond);

// A record that keeps the keys it does not know, given a reply of many of them (a peer's metadata): the time
// should grow with the keys, not with their square.
struct KeptRecord {
  std::string endpoint;
  vantro::codec::JsonDocument rest;
};
constexpr auto describe(vantro::codec::tag_t<KeptRecord>) {
  using namespace vantro::codec;
  return record<KeptRecord>("KeptRecord", required("endpoint", &KeptRecord::endpoint))
      .keep_unknown_keys(&KeptRecord::rest);
}

void BM_KeepUnknownKeys(benchmark::State& state) {
  std::string text = R"({"endpoint":"e")";
  for (int64_t i = 0; i < state.range(0); ++i) text += ",\"key" + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  for (auto _ : state) {
    auto read = vantro::codec::read_json<KeptRecord>(text);
    if (!read) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeepUnknownKeys)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ParseNlohmann(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNlohmann)->Unit(benchmark::kMillisecond);

void BM_ParseSimdjsonDom(benchmark::State& state) {
  const std::string& text = document();
  simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSimdjsonDom)->Unit(benchmark::kMillisecond);

void BM_WriteVantro(benchmark::State& state) {
  auto doc = vantro::codec::parse_json(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = vantro::codec::to_json(*doc);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteVantro)->Unit(benchmark::kMillisecond);

void BM_WriteNlohmann(benchmark::State& state) {
  auto doc = nlohmann::json::parse(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = doc.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
