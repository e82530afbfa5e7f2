// The turn event stream as the desktop and the daemon read and write it: one JSON event per line, about
// 1 MB, mostly block deltas. Typed reading of each line against the value-tree parse of the same bytes,
// and writing the events back. The remote client reads each event inside its stream envelope, as the data
// of a server-sent event: that read is measured too, beside the tree parse of the same envelopes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/agent/stream_event.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/daemon_wire/stream_envelope.hpp"

namespace {

namespace codec = vantro::codec;
using vantro::agent::StreamEvent;
using SessionEnvelope = vantro::daemon_wire::StreamEnvelope<StreamEvent>;

// Payloads of every kind but the block deltas, which are made in between.
constexpr const char* kPayloads[] = {
    R"({"type":"turn_start","model":{"provider_id":"p","model_id":"m","display_name":"Model M"}})",
    R"({"type":"round_start","round_id":"r1","round_seq":1,"model":{"provider_id":"p","model_id":"m","display_name":"M"}})",
    R"({"type":"block_start","block_id":"r1:0","index":0,"kind":"text"})",
    R"({"type":"block_end","block_id":"r1:0","block":{"type":"text","text":"The answer is below.\nIt has two lines."}})",
    R"({"type":"block_end","block_id":"r1:1","block":{"type":"reasoning","text":"thinking","truncated":true}})",
    R"({"type":"tool_detected","block_id":"r1:2","call_index":0,"name":"read_file"})",
    R"({"type":"tool_exec_start","call_id":"c1","name":"read_file"})",
    R"({"type":"tool_output_delta","call_id":"c1","stream":"stdout","chunk":"line 1\nline 2\tcol\n"})",
    R"({"type":"tool_exec_end","call_id":"c1","status":"completed","display":[{"kind":"agent","agent":"a","session_id":"s"}],"summary":"read 2 lines","duration_ms":12})",
    R"({"type":"usage","round_id":"r1","round":{"input":5120,"output":310,"cache_read":4096},"turn":{"input":6,"output":2},"session":{"input":7,"output":3},"context":{"used":5430,"window":200000},"cost":{"amount":0.0123,"currency":"USD","source":"local_pricing"}})",
    R"({"type":"round_end","round_id":"r1","outcome":"tool_calls","stats":{"tools":{"total":3,"succeeded":1,"failed":1,"denied":1,"timed_out":0,"cancelled":0},"usage":{"input":10,"output":2},"duration_ms":7}})",
    R"({"type":"compaction_start","reason":"threshold"})",
    R"({"type":"compaction_end","replaces":[1,6],"summary":"earlier work","summary_tokens":42})",
    R"({"type":"mailbox_consumed","submission_ids":["a","b"],"via":"steer"})",
    R"({"type":"steering_injected","entry_id":"e","submission_id":"s","content":{"kind":"user","text":"also check the tests"}})",
    R"({"type":"interaction_required","interaction_id":"i","body":{"type":"permission","tool":"bash","args_preview":"ls -la","reason":"lists files","offered_scopes":["once"]}})",
    R"({"type":"interaction_resolved","interaction_id":"i","decision":{"type":"cancelled"}})",
    R"({"type":"notice","level":"warn","code":"budget","message":{"key":"notice.budget","args":{"spent":"3"},"fallback":"spent"}})",
    R"({"type":"error","error":{"code":"core_invalid_state","category":"invalid_argument","message":{"key":"error.core_invalid_state","args":{},"fallback":"bad"},"retry":{"kind":"never"},"details":{}}})",
    R"({"type":"turn_end","status":"completed","stats":{"rounds":2,"tools":{"total":0,"succeeded":0,"failed":0,"denied":0,"timed_out":0,"cancelled":0},"usage":{"input":1,"output":1},"duration_ms":9,"interaction_wait_ms":3,"interactions":1,"compactions":0}})",
};

constexpr std::string_view kWords[] = {"the ",         "function ", "returns ", "a ",    "value; ", "\"quoted\" ",
                                       "caf\xC3\xA9 ", "\\path\\ ", "line\n",   "tab\t", "x = 1 ",  "and "};

const std::string& stream() {
  static const std::string text = [] {
    std::mt19937_64 rng(7);
    std::string out;
    uint64_t seq = 0;
    std::size_t next_other = 0;
    while (out.size() < 1024 * 1024) {
      std::string payload;
      if (rng() % 8 == 0) {
        payload = kPayloads[next_other++ % std::size(kPayloads)];
      } else {
        std::string delta;
        for (uint64_t n = 2 + rng() % 6; n > 0; --n) delta += kWords[rng() % std::size(kWords)];
        std::string escaped;
        codec::write_json(escaped, delta);
        payload = R"({"type":"block_delta","block_id":"r1:0","delta":)" + escaped + "}";
      }
      out += R"({"seq":)" + std::to_string(++seq) +
             R"(,"session_id":"0193f1c2-7a4b-7c3d-9e8f-0123456789ab","turn_id":"0193f1c2-7a4b-7c3d-9e8f-0123456789ac",)"
             R"("agent":{"name":"main"},"payload":)" +
             payload + "}\n";
    }
    return out;
  }();
  return text;
}

std::vector<std::string_view> lines() {
  std::vector<std::string_view> out;
  std::string_view rest = stream();
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    out.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return out;
}

// Each line as the data of one server-sent event of a session stream.
const std::vector<std::string>& envelopes() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (std::string_view line : lines()) out.push_back(vantro::daemon_wire::event_envelope(line));
    return out;
  }();
  return all;
}

std::int64_t envelope_bytes() {
  std::int64_t total = 0;
  for (const auto& e : envelopes()) total += static_cast<std::int64_t>(e.size());
  return total;
}

void BM_ReadTyped(benchmark::State& state) {
  const auto all = lines();
  for (auto _ : state) {
    for (std::string_view line : all) {
      auto event = codec::read_json<StreamEvent>(line);
      if (!event) {
        state.SkipWithError(event.error().message().c_str());
        return;
      }
      benchmark::DoNotOptimize(event->seq);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream().size()));
}
BENCHMARK(BM_ReadTyped)->Unit(benchmark::kMillisecond);

void BM_ParseTree(benchmark::State& state) {
  const auto all = lines();
  for (auto _ : state) {
    for (std::string_view line : all) {
      auto doc = codec::parse_json(line);
      if (!doc) {
        state.SkipWithError(doc.error().message().c_str());
        return;
      }
      benchmark::DoNotOptimize(doc->kind());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream().size()));
}
BENCHMARK(BM_ParseTree)->Unit(benchmark::kMillisecond);

void BM_ReadEnvelopeTyped(benchmark::State& state) {
  const auto& all = envelopes();
  for (auto _ : state) {
    for (const std::string& data : all) {
      auto envelope = codec::read_json<SessionEnvelope>(data);
      if (!envelope) {
        state.SkipWithError(envelope.error().message().c_str());
        return;
      }
      benchmark::DoNotOptimize(std::get<SessionEnvelope::Event>(*envelope).event.seq);
    }
  }
  state.SetBytesProcessed(state.iterations() * envelope_bytes());
}
BENCHMARK(BM_ReadEnvelopeTyped)->Unit(benchmark::kMillisecond);

void BM_ParseEnvelopeTree(benchmark::State& state) {
  const auto& all = envelopes();
  for (auto _ : state) {
    for (const std::string& data : all) {
      auto doc = codec::parse_json(data);
      if (!doc) {
        state.SkipWithError(doc.error().message().c_str());
        return;
      }
      benchmark::DoNotOptimize(doc->kind());
    }
  }
  state.SetBytesProcessed(state.iterations() * envelope_bytes());
}
BENCHMARK(BM_ParseEnvelopeTree)->Unit(benchmark::kMillisecond);

void BM_Write(benchmark::State& state) {
  std::vector<StreamEvent> events;
  for (std::string_view line : lines()) {
    auto event = codec::read_json<StreamEvent>(line);
    if (!event) {
      state.SkipWithError(event.error().message().c_str());
      return;
    }
    events.push_back(std::move(*event));
  }
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const StreamEvent& e : events) {
      codec::write_json(out, e);
      out += '\n';
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
