// A call the policy decides without a wait: its start entry goes in with the answer's entry and usage
// row. Every event still finds the rows it names committed, in the order a waiting decision gives.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "loop_fixture.hpp"
#include "vantro/agent/round.hpp"
#include "vantro/llm/provider.hpp"
#include "vantro/state/small_objects.hpp"
#include "vantro/tool_api/start_gate.hpp"

namespace vantro::agent {
namespace {
namespace decided_call {

using testing::must;

// One answer: a call of `echo`, its usage, the end.
class CallProvider : public llm::ModelProvider {
 public:
  std::expected<llm::ProviderStreamPtr, llm::LlmError> stream(llm::ChatRequest, std::stop_token) override {
    struct Stream : llm::ProviderStream {
      std::size_t at = 0;
      std::optional<std::expected<llm::ProviderEvent, llm::LlmError>> next() override {
        switch (at++) {
          case 0: return llm::BlockStart{0, llm::BlockKind::ToolCall};
          case 1: return llm::BlockEnd{0, llm::ToolCallsBlock{{transcript::ToolCall{"c1", "echo", "{}", {}}}}, false};
          case 2: return llm::Usage{llm::UsageReport{90, 3, {}, {}, {}, {}, {}}};
          case 3: return llm::Finish{llm::StopReason::ToolCalls};
          default: return std::nullopt;
        }
      }
      // The end too: a provider waited for would have the usage stored first.
      bool at_hand() override { return at <= 4; }
    };
    return std::make_unique<Stream>();
  }
};

// Each event with what a reader of its own connection sees when it arrives.
class PeekingSink : public EventSink {
 public:
  explicit PeekingSink(std::function<std::string()> look) : look_(std::move(look)) {}
  void emit(StreamEvent event) override {
    if (std::holds_alternative<payload::BlockDelta>(event.payload)) return;
    seen.push_back(fmt::format("{}: {}", payload_type(event.payload), look_()));
  }
  std::vector<std::string> seen;

 private:
  std::function<std::string()> look_;
};

class DecidedCallTest : public testing::LoopTest {
 protected:
  // Entry kinds and usage rows, read on a connection of its own.
  std::string look() {
    state::StateDb reader = testing::open_db(dir.path());
    std::vector<std::string> rows;
    std::int64_t usages = 0;
    must(reader.with([&](auto& conn, auto& clock) -> std::expected<void, store::StoreError> {
      for (const auto& e : must(store::EntryStore(conn, clock).list(session))) rows.emplace_back(as_str(e.kind));
      auto stmt = must(conn.prepare("SELECT count(*) FROM usage_event WHERE session_id = :s"));
      must(stmt.bind(":s", session.to_string()));
      must(stmt.step());
      usages = must(stmt.int64(0));
      return {};
    }));
    return fmt::format("{}|usage×{}", fmt::join(rows, ","), usages);
  }

  // Runs the round; `seen` gets what a reader saw at each event and inside the policy's wait.
  std::vector<std::string> run(bool at_once, bool with_hooks, std::shared_ptr<tool_api::Tool> tool = nullptr) {
    auto ws = must(db.workspace_open_path(dir.path() / "ws", std::nullopt, std::nullopt));
    session =
        must(db.with([&](auto& conn, auto& clock) {
          return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = ws.workspace.workspace_id});
        })).session_id;
    turn = common::TurnId::generate();
    auto peeking = std::make_shared<PeekingSink>([this] { return look(); });
    peeking_ = peeking;
    hooks = with_hooks ? std::make_shared<testing::ScriptedHooks>() : nullptr;
    policy->at_once.clear();
    if (at_once) policy->at_once["echo"] = policy_verdict::Allow{};
    policy->during_evaluate = [&] { peeking->seen.push_back("evaluate: " + look()); };
    tool_api::ToolSet set;
    set.insert(tool ? tool : testing::echo_tool("echo"));
    auto svc = services();
    if (store_objects) svc->objects = store_objects;
    RoundInput input = round_input(svc, set);
    auto run = std::make_shared<AgentRun>(*input.run);
    run->sink = peeking;
    input.run = run;
    input.ids = IdTriple{session, session, turn};
    input.turn_id = turn;
    input.context = std::make_shared<TurnContext>(session, turn, AgentRef{}, peeking, StoreAttachment{db, objects}, 1);
    auto options = std::make_shared<TurnOptions>(*input.options);
    options->provider = std::make_shared<CallProvider>();
    input.options = options;
    auto result = must(run_round(input));
    EXPECT_EQ(result.outcome, RoundOutcome::ToolCalls);
    return peeking->seen;
  }

  // An `echo` that starts held: it tells what a reader sees once it is readied and once its gate let it go on.
  // Without `pass` it ends before the gate.
  std::shared_ptr<tool_api::Tool> held_echo(bool pass) {
    struct Held : testing::FakeTool {
      using FakeTool::FakeTool;
      bool starts_held() const override { return true; }
    };
    return std::make_shared<Held>(
        "echo", "{}", tool_api::ToolEffect::ReadOnly,
        [this, pass](const tool_api::ToolContext& context, std::string_view) -> tool_api::ToolResult {
          if (!context.start_gate) return tool_api::ToolOutput::failed_text("no gate");
          peeking_->seen.push_back("readied: " + look());
          if (!pass) return tool_api::ToolOutput::failed_text("ended before its gate");
          if (!context.start_gate->pass()) {
            peeking_->seen.push_back("not let go");
            return tool_api::ToolOutput::failed_text("not started");
          }
          peeking_->seen.push_back("let go: " + look());
          return tool_api::ToolOutput::text("ran");
        });
  }

  // Rows of `small_object`, read on a connection of its own.
  std::int64_t small_objects() {
    state::StateDb reader = testing::open_db(dir.path());
    return must(reader.with([&](auto& conn, auto&) -> std::expected<std::int64_t, store::StoreError> {
      auto stmt = must(conn.prepare("SELECT count(*) FROM small_object"));
      must(stmt.step());
      return must(stmt.int64(0));
    }));
  }

  // An `echo` that stores its output as an object, tells what a reader sees once it is stored and whether it
  // reads back through the call's store, and names it in its result.
  std::shared_ptr<tool_api::Tool> storing_echo() {
    return std::make_shared<testing::FakeTool>(
        "echo", "{}", tool_api::ToolEffect::ReadOnly,
        [this](const tool_api::ToolContext& context, std::string_view) -> tool_api::ToolResult {
          auto id = must(context.objects->put("the output"));
          stored_id = id;
          std::string back(16, '\0');
          back.resize(must(must(context.objects->open(id))->read(back)));
          peeking_->seen.push_back(fmt::format("put: {} rows, reads back '{}'", small_objects(), back));
          return tool_api::ToolOutput::text("ran").push_object(
              tool_api::ObjectRef{id, std::nullopt, tool_api::ObjectRole::Output});
        });
  }

  std::shared_ptr<PeekingSink> peeking_;
  std::shared_ptr<const objects::ObjectStore> store_objects;
  std::optional<objects::ObjectId> stored_id;
};

// The block's entry waits for what follows it, and so does the block's end.
TEST_F(DecidedCallTest, StartEntryJoinsTheAnswerCommitAndEveryEventFindsItsRows) {
  const std::string all = "tool_call,event|usage×1";
  EXPECT_EQ(run(true, false), (std::vector<std::string>{"round_start: |usage×0", "block_start: |usage×0",
                                                        "block_end: " + all, "usage: " + all, "tool_exec_start: " + all,
                                                        "tool_exec_end: tool_call,event,tool_result|usage×1",
                                                        "round_end: tool_call,event,tool_result|usage×1"}));
}

// A decision that waits, or a hook before the call, sees the answer's rows stored and announced without
// the start entry: the two commits of old.
TEST_F(DecidedCallTest, AWaitOrAHookStoresTheAnswerFirst) {
  for (const auto& [at_once, with_hooks] : {std::pair{false, false}, std::pair{true, true}}) {
    SCOPED_TRACE(fmt::format("at once {}, hooks {}", at_once, with_hooks));
    const std::vector<std::string> seen = run(at_once, with_hooks);
    ASSERT_GE(seen.size(), 6U);
    EXPECT_EQ(seen[3], "usage: tool_call|usage×1");
    EXPECT_EQ(seen[4], "tool_exec_start: tool_call|usage×1");
    if (!at_once) {
      EXPECT_EQ(seen[5], "evaluate: tool_call|usage×1");
    }
    EXPECT_EQ(seen.back(), "round_end: tool_call,event,tool_result|usage×1");
  }
}

// A tool that starts held readies its work before anything of the call is stored, and goes on only once the
// answer's rows and the start are; one that ends first has its start stored before its result.
TEST_F(DecidedCallTest, AHeldToolGoesOnOnlyOnceItsStartIsStored) {
  const std::string all = "tool_call,event|usage×1";
  const std::string ended = "tool_call,event,tool_result|usage×1";
  EXPECT_EQ(run(true, false, held_echo(true)),
            (std::vector<std::string>{"round_start: |usage×0", "block_start: |usage×0", "readied: |usage×0",
                                      "block_end: " + all, "usage: " + all, "tool_exec_start: " + all, "let go: " + all,
                                      "tool_exec_end: " + ended, "round_end: " + ended}));
  EXPECT_EQ(run(true, false, held_echo(false)),
            (std::vector<std::string>{"round_start: |usage×0", "block_start: |usage×0", "readied: |usage×0",
                                      "block_end: " + all, "usage: " + all, "tool_exec_start: " + all,
                                      "tool_exec_end: " + ended, "round_end: " + ended}));
}

// A start that cannot be stored lets nothing of the call go on, and the round fails.
TEST_F(DecidedCallTest, AHeldToolWhoseStartCannotBeStoredIsNotLetGo) {
  must(db.with([](auto& conn, auto&) {
    return conn.execute_batch(
        "CREATE TEMP TRIGGER no_usage BEFORE INSERT ON usage_event BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }));
  EXPECT_ANY_THROW(run(true, false, held_echo(true)));
  const std::vector<std::string>& seen = peeking_->seen;
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
            (std::vector<std::string>{"readied: |usage×0", "not let go"}))
      << fmt::format("{}", fmt::join(seen, "\n"));
}

// A call's output object is committed with the result that names it: a reader sees neither before, and when
// the result cannot be stored the object is not stored either.
TEST_F(DecidedCallTest, ACallsOutputObjectIsStoredInItsResultsCommit) {
  store_objects = std::make_shared<state::SmallObjectStore>(db, objects);
  const std::vector<std::string> seen = run(true, false, storing_echo());
  const std::string ended = "tool_call,event,tool_result|usage×1";
  EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()),
            (std::vector<std::string>{"put: 0 rows, reads back 'the output'", "tool_exec_end: " + ended,
                                      "round_end: " + ended}))
      << fmt::format("{}", fmt::join(seen, "\n"));
  EXPECT_EQ(small_objects(), 1);
  ASSERT_TRUE(stored_id);
  std::int64_t named = must(db.with([&](auto& conn, auto&) -> std::expected<std::int64_t, store::StoreError> {
    auto stmt =
        must(conn.prepare("SELECT count(*) FROM entry_object JOIN session_entry USING (entry_id)"
                          " WHERE kind = 'tool_result' AND object_id = :id"));
    must(stmt.bind(":id", stored_id->to_string()));
    must(stmt.step());
    return must(stmt.int64(0));
  }));
  EXPECT_EQ(named, 1);
  std::string back(16, '\0');
  back.resize(must(must(store_objects->open(*stored_id))->read(back)));
  EXPECT_EQ(back, "the output");
}

TEST_F(DecidedCallTest, AResultThatCannotBeStoredLeavesNoOutputObject) {
  store_objects = std::make_shared<state::SmallObjectStore>(db, objects);
  must(db.with([](auto& conn, auto&) {
    return conn.execute_batch(
        "CREATE TEMP TRIGGER no_result BEFORE INSERT ON session_entry WHEN NEW.kind = 'tool_result'"
        " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }));
  EXPECT_ANY_THROW(run(true, false, storing_echo()));
  EXPECT_EQ(small_objects(), 0);
}

// What a call leaves to end after its result (a command's supervisor) goes once the result is stored.
TEST_F(DecidedCallTest, WhatACallLeavesToEndGoesOnceItsResultIsStored) {
  auto tool = std::make_shared<testing::FakeTool>(
      "echo", "{}", tool_api::ToolEffect::ReadOnly,
      [this](const tool_api::ToolContext&, std::string_view) -> tool_api::ToolResult {
        tool_api::ToolOutput output = tool_api::ToolOutput::text("ran");
        output.ends_after_result =
            std::shared_ptr<void>(nullptr, [this](void*) { peeking_->seen.push_back("ended: " + look()); });
        return output;
      });
  const std::vector<std::string> seen = run(true, false, tool);
  const std::string ended = "tool_call,event,tool_result|usage×1";
  EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()),
            (std::vector<std::string>{"ended: " + ended, "tool_exec_end: " + ended, "round_end: " + ended}))
      << fmt::format("{}", fmt::join(seen, "\n"));
}

}  // namespace decided_call
}  // namespace
}  // namespace vantro::agent
