// Declared records read from JSON text, from a buffered tree and from a document, and written: the record
// machinery itself rather than the parser (codec_bench).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantro/codec/codec.hpp"

namespace bench {

enum class Level { Info, Warn };
constexpr auto describe(vantro::codec::tag_t<Level>) {
  return vantro::codec::unit_enum<Level>("Level", "info", "warn");
}

struct Address {
  std::string street;
  std::string zip;
};
constexpr auto describe(vantro::codec::tag_t<Address>) {
  using namespace vantro::codec;
  return record<Address>("Address", required("street", &Address::street), required("zip", &Address::zip));
}

struct Person {
  uint64_t id = 0;
  std::string name;
  std::string email;
  double score = 0;
  int64_t delta = 0;
  bool active = false;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  Address address;
  Level level = Level::Info;
  std::optional<uint32_t> age;
  std::vector<uint64_t> history;
};
constexpr auto describe(vantro::codec::tag_t<Person>) {
  using namespace vantro::codec;
  return record<Person>(
      "Person", required("id", &Person::id), required("name", &Person::name), required("email", &Person::email),
      required("score", &Person::score), required("delta", &Person::delta), defaulted("active", &Person::active),
      nullable("note", &Person::note), omissible("tags", &Person::tags), required("address", &Person::address),
      defaulted("level", &Person::level), nullable("age", &Person::age), omissible("history", &Person::history));
}

}  // namespace bench

namespace {

using People = std::vector<bench::Person>;

const std::string& people_text() {
  static const std::string text = [] {
    People people;
    for (uint64_t i = 0; i < 20000; ++i) {
      bench::Person p;
      p.id = i;
      p.name = "user " + std::to_string(i * 7919 % 100000);
      p.email = "user" + std::to_string(i % 977) + "@example.com";
      p.score = static_cast<double>(i % 1000) / 7.0;
      p.delta = -static_cast<int64_t>(i % 5000);
      p.active = i % 2 == 0;
      if (i % 3 == 0) p.note = "a note";
      p.tags = {"alpha", "beta"};
      p.address = {"Main St " + std::to_string(i % 300), std::to_string(10000 + i % 90000)};
      p.level = i % 5 == 0 ? bench::Level::Warn : bench::Level::Info;
      if (i % 4 == 0) p.age = static_cast<uint32_t>(20 + i % 60);
      p.history = {1, 2, i % 1000};
      people.push_back(std::move(p));
    }
    return vantro::codec::write_json(people);
  }();
  return text;
}

void BM_ReadRecordsText(benchmark::State& state) {
  const std::string& text = people_text();
  for (auto _ : state) {
    auto read = vantro::codec::read_json<People>(text);
    if (!read) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRecordsText)->Unit(benchmark::kMillisecond);

void BM_ReadRecordsBuffered(benchmark::State& state) {
  auto tree = vantro::codec::buffer_json(people_text());
  for (auto _ : state) {
    auto read = vantro::codec::read_buffered<People>(*tree);
    if (!read) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * people_text().size()));
}
BENCHMARK(BM_ReadRecordsBuffered)->Unit(benchmark::kMillisecond);

void BM_ReadRecordsDocument(benchmark::State& state) {
  auto doc = vantro::codec::parse_json(people_text());
  for (auto _ : state) {
    auto read = vantro::codec::read_document<People>(*doc);
    if (!read) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * people_text().size()));
}
BENCHMARK(BM_ReadRecordsDocument)->Unit(benchmark::kMillisecond);

void BM_WriteRecords(benchmark::State& state) {
  auto people = vantro::codec::read_json<People>(people_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = vantro::codec::write_json(*people);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
