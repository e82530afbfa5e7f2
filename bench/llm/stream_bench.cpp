// Decoding cost of streamed answers: server-sent event throughput on a 50 MB recorded stream of
// small data events, and the per-event cost of the event reader plus the emitter.

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "vantro/llm/emitter.hpp"
#include "vantro/llm/sse.hpp"

#include "chunked_body.hpp"

namespace {

using namespace vantro::llm;

constexpr std::size_t kStreamBytes = 50 * 1000 * 1000;

// A chat-completions answer as a server streams it: one small chunk object per event.
const std::string& recorded_stream() {
  static const std::string stream = [] {
    static const char* words[] = {"The",  " quick", " brown", " fox", " jumps", " over",
                                  " the", " lazy",  " dog",   ".",    " 你好",  " world"};
    std::string s;
    s.reserve(kStreamBytes + 256);
    for (std::size_t i = 0; s.size() < kStreamBytes; ++i) {
      s += "data: {\"id\":\"chatcmpl-9\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
           "\"delta\":{\"content\":\"";
      s += words[i % 12];
      s += "\"},\"finish_reason\":null}]}\n\n";
    }
    return s;
  }();
  return stream;
}

void BM_SseDecode50MB(benchmark::State& state) {
  const std::string& stream = recorded_stream();
  std::size_t events = 0;
  for (auto _ : state) {
    SseStream sse = sse_events(std::make_unique<vantro::bench::ChunkedBody>(stream));
    while (auto item = sse.next()) {
      benchmark::DoNotOptimize(item->value().data.data());
      ++events;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["ns/event"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SseDecode50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each event's content text goes to the emitter and its events are taken, as a stream generator
// does after every payload. The dialect's JSON parsing is not part of this figure: the content is
// cut out of the data with a plain search. The recorded stream is cut into answers of 2,000 events,
// one emitter per answer, as a real stream would be.
void BM_SseReaderPlusEmitterPerEvent(benchmark::State& state) {
  constexpr std::size_t kEventsPerAnswer = 2000;
  const std::string& stream = recorded_stream();
  std::size_t events = 0;
  for (auto _ : state) {
    SseStream sse = sse_events(std::make_unique<vantro::bench::ChunkedBody>(stream));
    std::optional<Emitter> emitter;
    std::size_t in_answer = 0;
    while (auto item = sse.next()) {
      if (!emitter) emitter.emplace();
      const std::string& data = item->value().data;
      const std::size_t start = data.find("\"content\":\"") + 11;
      emitter->text_delta(std::string_view(data).substr(start, data.find('"', start) - start));
      auto taken = emitter->take_events();
      benchmark::DoNotOptimize(taken.data());
      ++events;
      if (++in_answer == kEventsPerAnswer) {
        emitter->finish(StopReason::Stop);
        benchmark::DoNotOptimize(emitter->take_events());
        emitter.reset();
        in_answer = 0;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["ns/event"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SseReaderPlusEmitterPerEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: the same chunks copied and split at line feeds, the least any line reader must do.
void BM_PeerChunkCopyAndLineSplit(benchmark::State& state) {
  const std::string& stream = recorded_stream();
  for (auto _ : state) {
    vantro::bench::ChunkedBody body(stream);
    std::size_t lines = 0;
    while (auto chunk = body.next()) {
      const std::string& c = chunk->value();
      const char* p = c.data();
      const char* end = p + c.size();
      while (const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        p = static_cast<const char*>(hit) + 1;
        ++lines;
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_PeerChunkCopyAndLineSplit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
