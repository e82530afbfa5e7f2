#pragma once
// A real state database and object store, a session in it, and scripted stand-ins for the services
// a run talks to (policy, hooks, the user's screen, checkpoints), with a sink that keeps every event.

#include <gtest/gtest.h>

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <vantro/testing/expected.hpp>
#include <vantro/testing/temp_dir.hpp>
#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/agent/run.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/store/open.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::agent::testing {

using vantro::testing::must;

class RecordingSink : public EventSink {
 public:
  void emit(StreamEvent event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<StreamEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const StreamEvent& e : events()) out.emplace_back(payload_type(e.payload));
    return out;
  }
  template <class P>
  std::vector<P> of() const {
    std::vector<P> out;
    for (const StreamEvent& e : events())
      if (const auto* p = std::get_if<P>(&e.payload)) out.push_back(*p);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<StreamEvent> events_;
};

// Counts, as each block_end comes out, the block entries a reader of the transcript finds by then.
class ReadingSink : public RecordingSink {
 public:
  explicit ReadingSink(std::function<std::size_t()> stored_blocks) : stored_blocks_(std::move(stored_blocks)) {}
  void emit(StreamEvent event) override {
    if (std::holds_alternative<payload::BlockEnd>(event.payload)) found_at_end.push_back(stored_blocks_());
    RecordingSink::emit(std::move(event));
  }
  std::vector<std::size_t> found_at_end;

 private:
  std::function<std::size_t()> stored_blocks_;
};

// Answers by tool name from a table; unlisted tools are allowed.
class ScriptedPolicy : public PolicyEvaluator {
 public:
  std::map<std::string, PolicyVerdict> verdicts;
  // Tools decided without a wait; the others go to `evaluate`.
  std::map<std::string, PolicyVerdict> at_once;
  std::vector<std::pair<std::string, transcript::GrantScope>> grants;
  std::function<void()> during_evaluate;

  FirstVerdict evaluate_at_once(const PolicyRequest& request) override {
    auto it = at_once.find(request.tool_name);
    if (it == at_once.end()) return PolicyEvaluator::evaluate_at_once(request);
    return it->second;
  }

  PolicyVerdict evaluate(const PolicyRequest& request, std::stop_token) override {
    if (during_evaluate) during_evaluate();
    auto it = verdicts.find(request.tool_name);
    return it == verdicts.end() ? PolicyVerdict{policy_verdict::Allow{}} : it->second;
  }
  void grant(const PolicyRequest& request, transcript::GrantScope scope) override {
    grants.emplace_back(request.args, scope);
  }
};

class ScriptedHooks : public HookRunner {
 public:
  std::function<HookOutcome(const HookCall&)> answer = [](const HookCall&) { return HookOutcome{}; };
  std::vector<std::pair<std::string, std::string>> calls;  // event name, payload JSON

  HookOutcome run(const HookCall& call, std::stop_token) override {
    calls.emplace_back(std::string(hook_event_name(call.event)), codec::to_json(call.payload));
    return answer(call);
  }
};

// Gives queued answers in order; `on_request` may act first (a cancel, for instance).
class ScriptedHost : public InteractionHost {
 public:
  std::deque<std::expected<transcript::InteractionDecision, std::string>> answers;
  std::vector<InteractionRequest> requests;
  std::function<void()> on_request;

  std::expected<transcript::InteractionDecision, std::string> request(const InteractionRequest& request,
                                                                      std::stop_token,
                                                                      const Announce& announce) override {
    if (announce) {
      if (auto shown = announce(); !shown) return std::unexpected(std::move(shown.error()));
    }
    requests.push_back(request);
    if (on_request) on_request();
    if (answers.empty()) return std::unexpected("no answer scripted");
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

class RecordingCheckpoints : public CheckpointHook {
 public:
  std::vector<std::string> taken;  // "pre_tool:<call id>", "post_tool:<call id>"
  // The same, " behind" after those that may be, "walk ahead:<call id>", "settle", "store behind".
  std::vector<std::string> calls;
  bool fail = false;
  bool fail_behind = false;  // one taken behind fails, found by the next settle() or take()

  std::expected<void, std::string> take(const CheckpointTrigger& trigger, const IdTriple& ids) override {
    const char* names[] = {"turn_start", "turn_end", "pre_tool", "post_tool"};
    taken.push_back(std::string(names[static_cast<int>(trigger.occasion)]) + ":" + trigger.call_id);
    calls.push_back(taken.back() + (trigger.behind ? " behind" : ""));
    find_behind();
    if (trigger.behind && fail_behind)
      behind_ = LateCheckpointFailure{ids.session, trigger.call_id, trigger.tool_name, "disk full"};
    if (fail) return std::unexpected("disk full");
    return {};
  }
  void walk_ahead(const CheckpointTrigger& trigger, const IdTriple&) override {
    calls.push_back("walk ahead:" + trigger.call_id);
  }
  void settle() override {
    calls.emplace_back("settle");
    find_behind();
  }
  void store_behind() override {
    calls.emplace_back("store behind");
    if (on_store_behind) on_store_behind();
    find_behind();
  }
  std::function<void()> on_store_behind;
  void store_walked_behind() override {
    if (on_store_walked) on_store_walked();
  }
  std::function<void()> on_store_walked;
  std::vector<LateCheckpointFailure> late_failures(const common::SessionId&) override {
    return std::exchange(late_, {});
  }

 private:
  void find_behind() {
    if (behind_) late_.push_back(*std::exchange(behind_, std::nullopt));
  }
  std::optional<LateCheckpointFailure> behind_;
  std::vector<LateCheckpointFailure> late_;
};

// A tool whose behaviour is a function of its argument text.
class FakeTool : public tool_api::Tool {
 public:
  using Body = std::function<tool_api::ToolResult(const tool_api::ToolContext&, std::string_view)>;
  FakeTool(std::string name, std::string schema, tool_api::ToolEffect effect, Body body)
      : name_(std::move(name)), schema_(std::move(schema)), effect_(effect), body_(std::move(body)) {}

  tool_api::ToolIdentity identity() const override { return {name_, tool_api::kBuiltinSource, effect_}; }
  tool_api::ToolDefinition definition() const override {
    auto schema = codec::parse_json(schema_);
    return {name_, "fake " + name_, schema ? *schema : codec::JsonDocument(schema_)};
  }
  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view args) const override {
    return body_(context, args);
  }

 private:
  std::string name_;
  std::string schema_;
  tool_api::ToolEffect effect_;
  Body body_;
};

inline std::shared_ptr<FakeTool> echo_tool(std::string name,
                                           tool_api::ToolEffect effect = tool_api::ToolEffect::ReadOnly,
                                           std::string schema = "{}") {
  return std::make_shared<FakeTool>(std::move(name), std::move(schema), effect,
                                    [](const tool_api::ToolContext&, std::string_view args) -> tool_api::ToolResult {
                                      return tool_api::ToolOutput::text("ran with " + std::string(args));
                                    });
}

inline state::StateDb open_db(const std::filesystem::path& dir) {
  auto conn = store::open_state_db(dir / "state.db");
  if (!conn) throw std::runtime_error(conn.error().message());
  return state::StateDb(std::move(*conn));
}

// One session of a fresh database, with a run over it and the pieces of a round input.
class LoopTest : public ::testing::Test {
 protected:
  LoopTest() : db(open_db(dir.path())) {
    auto store = objects::FsObjectStore::create(dir.path() / "objects");
    if (!store) throw std::runtime_error(store.error().message());
    objects = std::make_shared<objects::FsObjectStore>(std::move(*store));
    auto ws = db.workspace_open_path(dir.path() / "ws", std::nullopt, std::nullopt);
    if (!ws) throw std::runtime_error(ws.error().message());
    auto row = db.with([&](auto& conn, auto& clock) {
      return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = ws->workspace.workspace_id});
    });
    if (!row) throw std::runtime_error(row.error().message());
    session = row->session_id;
  }

  std::shared_ptr<RunServices> services() {
    auto s = std::make_shared<RunServices>(db);
    s->objects = objects;
    s->policy = policy;
    return s;
  }

  // A round input over `set`; options use model p/m with a 1000-token window.
  RoundInput round_input(std::shared_ptr<RunServices> svc, const tool_api::ToolSet& set) {
    auto run = std::make_shared<AgentRun>(AgentRun::make(svc, session, dir.path() / "ws", sink));
    run->hooks = hooks;
    run->checkpoint_hook = checkpoints;
    auto options = std::make_shared<TurnOptions>();
    options->model.model_ref = {"p", "m"};
    options->model.display_name = "M";
    options->model.context_window = 1000;
    RoundInput input;
    input.run = run;
    input.options = options;
    input.context = std::make_shared<TurnContext>(session, turn, AgentRef{}, sink, StoreAttachment{db, objects}, 1);
    input.registry = std::make_shared<tool_api::ToolRegistry>(tool_api::ToolRegistry::create(set, std::nullopt, true));
    input.approved = std::make_shared<ApprovedCalls>();
    input.ids = IdTriple{session, session, turn};
    input.cancel = stop.get_token();
    input.turn_id = turn;
    input.turn_seq = 1;
    return input;
  }

  std::vector<store::StoredEntry> entries() const {
    return must(db.with([&](auto& conn, auto& clock) { return store::EntryStore(conn, clock).list(session); }));
  }
  std::vector<std::string> entry_kinds() const {
    std::vector<std::string> kinds;
    for (const auto& e : entries()) kinds.emplace_back(as_str(e.kind));
    return kinds;
  }

  vantro::testing::TempDir dir;
  state::StateDb db;
  std::shared_ptr<objects::FsObjectStore> objects;
  common::SessionId session{};
  common::TurnId turn = common::TurnId::generate();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<ScriptedPolicy> policy = std::make_shared<ScriptedPolicy>();
  std::shared_ptr<ScriptedHooks> hooks = std::make_shared<ScriptedHooks>();
  std::shared_ptr<RecordingCheckpoints> checkpoints = std::make_shared<RecordingCheckpoints>();
  std::stop_source stop;
};

}  // namespace vantro::agent::testing
