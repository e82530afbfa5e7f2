// A 20-round turn against a chat-completions provider on loopback, each round one small file read.
// Reported per round: the engine's own time (from the end of a model answer to the next request's head
// at the provider) and the provider's time (from a request's head to the end of its answer, reading the
// body included), in a session of 10 and of 10,000 stored entries. Beside them, the engine's time up to
// the moment the provider had read the whole body: the loopback server's own reading of it runs on the
// same cores. Beside them, the parts of the engine's time that grow with the session whatever the
// engine keeps: copying the projected messages into a request, and writing its chat-completions body;
// and that body written over the messages the client wrote for the request before (all of them kept).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/agent/turn.hpp"
#include "vantro/llm/chat/body.hpp"
#include "vantro/llm/chat/client.hpp"
#include "vantro/llm/chat/written_messages.hpp"
#include "vantro/context/projection_state.hpp"
#include "vantro/llm/transport.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/store/open.hpp"
#include "vantro/store/session.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include <vantro/testing/chat_server.hpp>
#include <vantro/testing/temp_dir.hpp>

#include "../support/timed_chat_server.hpp"

namespace {

using namespace vantro;
using Clock = std::chrono::steady_clock;
namespace sse = testing::chat_sse;
constexpr int kRounds = 20;

using bench::AllowAll;
using bench::NullSink;

class ReadTool : public tool_api::Tool {
 public:
  tool_api::ToolIdentity identity() const override {
    return {"read", tool_api::kBuiltinSource, tool_api::ToolEffect::ReadOnly};
  }
  tool_api::ToolDefinition definition() const override {
    return {"read", "reads a file", *codec::parse_json(R"({"type":"object"})")};
  }
  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view) const override {
    std::ifstream in(context.cwd / "notes.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return tool_api::ToolOutput::text(text);
  }
};

// Each request gets one call of `read`, the last of a turn the final text.
std::string answer_of(int n) {
  return n % kRounds == kRounds - 1 ? sse::answer("done", 100, 5)
                                    : sse::call("c" + std::to_string(n), "read", R"({"path":"notes.txt"})", 100, 5);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

common::SessionId new_session(const state::StateDb& db, const common::WorkspaceId& ws) {
  return db
      .with([&](auto& conn, auto& clock) {
        return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = ws});
      })
      ->session_id;
}

// `count` entries of earlier turns: a user message and an answer per turn.
void fill(const state::StateDb& db, const objects::ObjectStore& objects, const common::SessionId& session, int count) {
  const std::string source = R"({"provider_id":"p","model_id":"m"})";
  for (int i = 0; i < count; ++i) {
    const std::int64_t turn_seq = i / 2 + 1;
    store::NewEntry entry;
    entry.session_id = session;
    entry.turn_id = common::TurnId::generate();
    entry.turn_seq = turn_seq;
    const bool user = i % 2 == 0;
    entry.kind = user ? transcript::EntryKind::User : transcript::EntryKind::AssistantText;
    entry.data = codec::to_json(
        transcript::ContentPart{transcript::TextPart{(user ? "question " : "answer ") + std::to_string(i)}}
            .serialize());
    if (!user) {
      entry.round_id = common::RoundId::generate();
      entry.round_seq = 1;
      entry.source = source;
    }
    (void)db.entry_append(entry, objects);
  }
}

struct RequestCosts {
  double copy_ms = 0, body_ms = 0, kept_body_ms = 0;
};

// The medians of a few runs of: the messages of the session's next request copied into a request (and
// freed), that request's body built and written (and freed), and the same over the written record.
RequestCosts request_costs_ms(const state::StateDb& db, const objects::ObjectStore& objects,
                              const common::SessionId& session) {
  const auto projected = *db.project_turn_revised(session, state::ProjectionInputs{{"p", "m"}, objects});
  const auto& messages = projected.messages;
  const auto* dialect = llm::chat::chat_dialect(llm::ProviderKind::OpenAiChat);
  const llm::chat::DialectData data;
  const llm::ClientSettings settings;
  auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  std::vector<double> copies, bodies, kept;
  llm::chat::WrittenMessages written;
  for (int i = 0; i < 7; ++i) {
    auto start = Clock::now();
    auto request = std::make_unique<llm::ChatRequest>();
    request->model = "m";
    request->messages = llm::MessageList(messages, projected.revisions);
    copies.push_back(ms_since(start));
    start = Clock::now();
    {
      std::vector<std::string> warnings;
      benchmark::DoNotOptimize(llm::chat::write_chat_body(*request, *dialect, data, settings, warnings));
    }
    bodies.push_back(ms_since(start));
    {
      std::vector<std::string> warnings;
      if (i == 0) (void)llm::chat::write_chat_body(*request, *dialect, data, settings, warnings, &written);
      start = Clock::now();
      benchmark::DoNotOptimize(llm::chat::write_chat_body(*request, *dialect, data, settings, warnings, &written));
      kept.push_back(ms_since(start));
    }
    start = Clock::now();
    request.reset();
    copies.back() += ms_since(start);
  }
  return {median(copies), median(bodies), median(kept)};
}

void BM_TwentyRoundTurn(benchmark::State& state) {
  const int stored = static_cast<int>(state.range(0));
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "ws");
  std::ofstream(dir.path() / "ws" / "notes.txt") << "a small file\nwith two lines\n";
  state::StateDb db(std::move(*store::open_state_db(dir.path() / "state.db")));
  auto objects = std::make_shared<objects::FsObjectStore>(std::move(*objects::FsObjectStore::create(dir.path() / "o")));
  const auto ws = db.workspace_open_path(dir.path() / "ws", std::nullopt, std::nullopt)->workspace.workspace_id;
  auto services = std::make_shared<agent::RunServices>(db);
  services->objects = objects;
  services->policy = std::make_shared<AllowAll>();
  services->tools.insert(std::make_shared<ReadTool>());
  bench::TimedChatServer server(answer_of);
  llm::ClientSettings settings;
  settings.base_url = server.base_url();
  auto provider = *llm::chat::ChatClient::make(llm::ProviderKind::OpenAiChat, settings, llm::make_curl_transport());
  auto sink = std::make_shared<NullSink>();

  common::SessionId session = new_session(db, ws);
  fill(db, *objects, session, stored);
  std::vector<double> engine_ms, provider_ms, to_body_ms;
  for (auto _ : state) {
    auto run = std::make_shared<agent::AgentRun>(agent::AgentRun::make(services, session, dir.path() / "ws", sink));
    agent::TurnOptions options;
    options.model.model_ref = {"p", "m"};
    options.model.wire_model = "m";
    options.model.context_window = 100'000'000;
    options.provider = provider;
    auto outcome = agent::run_turn(run, std::move(options), {transcript::ContentPart{transcript::TextPart{"go"}}},
                                   common::TurnId::generate(), {});
    if (!outcome || outcome->stats.rounds != kRounds) state.SkipWithError("the turn did not run 20 rounds");
    const auto timings = server.take_timings();
    auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
    for (std::size_t i = 0; i < timings.size(); ++i) {
      provider_ms.push_back(ms(timings[i].head, timings[i].end));
      if (i == 0) continue;
      engine_ms.push_back(ms(timings[i - 1].end, timings[i].head));
      to_body_ms.push_back(ms(timings[i - 1].end, timings[i].body));
    }
    if (stored < 100) {
      // A small session stays small: every iteration starts a fresh one.
      state.PauseTiming();
      session = new_session(db, ws);
      fill(db, *objects, session, stored);
      state.ResumeTiming();
    }
  }
  state.counters["engine_ms_per_round"] = median(engine_ms);
  state.counters["provider_ms_per_round"] = median(provider_ms);
  state.counters["engine_to_body_read_ms"] = median(to_body_ms);
  const RequestCosts costs = request_costs_ms(db, *objects, session);
  state.counters["request_copy_ms"] = costs.copy_ms;
  state.counters["request_body_ms"] = costs.body_ms;
  state.counters["request_body_kept_ms"] = costs.kept_body_ms;
}
BENCHMARK(BM_TwentyRoundTurn)->Arg(10)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
