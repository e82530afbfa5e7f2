// End-to-end decoding of a recorded chat-completions stream: server-sent events, the chunk JSON and
// the emitter, as a DeepSeek-style answer arrives (reasoning, answer text, a tool call split over
// chunks, usage, [DONE]). Beside it, the event reader alone over the same bytes.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "chunked_body.hpp"
#include "vantro/llm/chat/client.hpp"
#include "vantro/llm/sse.hpp"
#include "vantro/llm/tool_ids.hpp"

namespace {

using namespace vantro::llm;

constexpr std::size_t kStreamBytes = 20 * 1000 * 1000;
constexpr std::size_t kChunksPerAnswer = 2000;

std::string chunk_line(const std::string& delta, const char* finish = "null") {
  return R"(data: {"id":"chatcmpl-5f1c","object":"chat.completion.chunk","created":1765900000,)"
         R"("model":"deepseek-reasoner","system_fingerprint":"fp_7e0991cad4","choices":[{"index":0,"delta":)" +
         delta + R"(,"logprobs":null,"finish_reason":)" + finish + "}]}\n\n";
}

// One answer: reasoning for the first quarter of its chunks, then text, then a tool call whose
// arguments arrive in pieces, the finish, usage and [DONE].
std::string recorded_answer() {
  static const char* words[] = {"The",  " quick", " brown", " fox", " jumps", " over",
                                " the", " lazy",  " dog",   ".",    " 你好",  " world"};
  std::string s;
  for (std::size_t i = 0; i < kChunksPerAnswer - 8; ++i) {
    const std::string key = i < kChunksPerAnswer / 4 ? "reasoning_content" : "content";
    s += chunk_line(R"({")" + key + R"(":")" + words[i % 12] + "\"}");
  }
  s += chunk_line(R"({"tool_calls":[{"index":0,"id":"call_0","type":"function","function":{"name":"read",)"
                  R"("arguments":""}}]})");
  for (const char* piece : {R"({\"pa)", R"(th\":)", R"( \"src/)", R"(main.cpp)", R"(\"})"}) {
    s += chunk_line(R"({"tool_calls":[{"index":0,"function":{"arguments":")" + std::string(piece) + "\"}}]}");
  }
  s += chunk_line("{}", R"("tool_calls")");
  s += R"(data: {"choices":[],"usage":{"prompt_tokens":1200,"completion_tokens":2000,"prompt_cache_hit_tokens":1024}})"
       "\n\ndata: [DONE]\n\n";
  return s;
}

struct Recording {
  std::string answer;
  std::size_t answers = 0;
};

const Recording& recording() {
  static const Recording r = [] {
    Recording out{recorded_answer(), 0};
    out.answers = kStreamBytes / out.answer.size() + 1;
    return out;
  }();
  return r;
}

void BM_ChatStream20MBEndToEnd(benchmark::State& state) {
  const Recording& rec = recording();
  const auto& dialect = *chat::chat_dialect(ProviderKind::DeepSeek);
  const auto data = std::make_shared<const chat::DialectData>();
  std::size_t events = 0;
  for (auto _ : state) {
    for (std::size_t a = 0; a < rec.answers; ++a) {
      auto stream = chat::chat_event_stream(dialect, data, {}, std::make_unique<vantro::bench::ChunkedBody>(rec.answer),
                                            ToolIdGuard("bench", {}));
      while (auto item = stream->next()) {
        benchmark::DoNotOptimize(item->has_value());
        ++events;
      }
    }
  }
  const double chunks = static_cast<double>(state.iterations() * rec.answers * (kChunksPerAnswer + 1));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rec.answers * rec.answer.size()));
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["ns/chunk"] = benchmark::Counter(chunks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChatStream20MBEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// The event reader alone over the same answers: the share of the figure above that is not the
// chunk JSON and the emitter.
void BM_ChatStream20MBSseOnly(benchmark::State& state) {
  const Recording& rec = recording();
  std::size_t chunks = 0;
  for (auto _ : state) {
    for (std::size_t a = 0; a < rec.answers; ++a) {
      SseStream sse = sse_events(std::make_unique<vantro::bench::ChunkedBody>(rec.answer));
      while (auto item = sse.next()) {
        benchmark::DoNotOptimize(item->value().data.data());
        ++chunks;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rec.answers * rec.answer.size()));
  state.counters["ns/chunk"] =
      benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChatStream20MBSseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
