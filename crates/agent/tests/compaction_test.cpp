// Compaction over a real state database with a scripted provider: the range, the request, the stored
// summary and what the next projection shows, the vision switch, empty answers, usage and cancellation.

#include "vantro/agent/compaction.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "loop_fixture.hpp"
#include "vantro/context/compaction_input.hpp"

namespace vantro::agent {
namespace {

using testing::must;

// Answers every call with the same events and keeps the requests it was given.
class ScriptedProvider : public llm::ModelProvider {
 public:
  explicit ScriptedProvider(std::vector<llm::ProviderEvent> events, std::function<void()> on_next = {})
      : events_(std::move(events)), on_next_(std::move(on_next)) {}

  std::expected<llm::ProviderStreamPtr, llm::LlmError> stream(llm::ChatRequest request, std::stop_token) override {
    requests.push_back(std::move(request));
    if (fail) return std::unexpected(*fail);
    return std::make_unique<Stream>(events_, on_next_);
  }

  std::vector<llm::ChatRequest> requests;
  std::optional<llm::LlmError> fail;

 private:
  struct Stream : llm::ProviderStream {
    Stream(std::vector<llm::ProviderEvent> e, std::function<void()> n) : events(std::move(e)), on_next(std::move(n)) {}
    std::optional<std::expected<llm::ProviderEvent, llm::LlmError>> next() override {
      if (on_next) on_next();
      if (at == events.size()) return std::nullopt;
      return events[at++];
    }
    std::vector<llm::ProviderEvent> events;
    std::function<void()> on_next;
    std::size_t at = 0;
  };
  std::vector<llm::ProviderEvent> events_;
  std::function<void()> on_next_;
};

llm::ProviderEvent text(std::string t) { return llm::BlockEnd{0, llm::TextBlock{std::move(t), std::nullopt}, false}; }
llm::ProviderEvent usage(std::uint64_t input, std::uint64_t output) {
  llm::UsageReport report;
  report.input = input;
  report.output = output;
  return llm::Usage{report};
}

class CompactionTest : public testing::LoopTest {
 protected:
  CompactionTest() {
    svc = services();
    svc->tail_turns = 2;
    run = std::make_shared<AgentRun>(AgentRun::make(svc, session, dir.path() / "ws", sink));
    options.cost_meter = meter;
  }

  void entry(std::int64_t seq, transcript::EntryKind kind, std::string data,
             std::optional<common::RoundId> round = {}) {
    store::NewEntry e{.session_id = session,
                      .turn_seq = seq,
                      .turn_id = common::TurnId::generate(),
                      .round_id = round,
                      .kind = kind,
                      .data = std::move(data)};
    if (round && kind != transcript::EntryKind::ToolResult) e.source = R"({"provider_id":"p","model_id":"m"})";
    must(db.entry_append(e, *objects));
  }
  void user(std::int64_t seq, std::string_view t) {
    entry(seq, transcript::EntryKind::User, fmt::format(R"({{"type":"text","text":"{}"}})", t));
  }
  // A round with one tool call and its result.
  void tool_round(std::int64_t seq) {
    const auto round = common::RoundId::generate();
    entry(seq, transcript::EntryKind::ToolCall,
          R"({"type":"tool_call","calls":[{"id":"c1","name":"read","args":"{}"}]})", round);
    entry(seq, transcript::EntryKind::ToolResult,
          R"({"type":"tool_result","call_id":"c1","name":"read","content":"42"})", round);
  }

  static config::ResolvedModel model(std::string id, bool vision) {
    config::ResolvedModel m{};
    m.model_ref = {"p", id};
    m.wire_model = id + "-wire";
    m.vision = vision;
    m.pricing = config::Pricing{1.0, {}, {}, 2.0, "USD"};
    return m;
  }
  void conversation(std::shared_ptr<ScriptedProvider> provider, bool vision = false) {
    options.model = model("m", vision);
    options.provider = std::move(provider);
  }
  void compaction_model(std::shared_ptr<ScriptedProvider> provider, bool vision = false) {
    options.compaction = CompactionModel{model("small", vision), std::move(provider)};
  }

  std::expected<CompactionResult, LoopError> compact(std::stop_token token = {}) {
    const TurnContext context(session, turn, AgentRef{}, sink, StoreAttachment{db, objects}, 20);
    return compact_context(*run, options, context, transcript::CompactionReason::Manual, token);
  }

  // Event types, with the code of each notice.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const StreamEvent& e : sink->events()) {
      const auto* notice = std::get_if<payload::Notice>(&e.payload);
      out.push_back(notice ? "notice " + notice->code : std::string(payload_type(e.payload)));
    }
    return out;
  }

  std::vector<std::string> projected_texts() {
    auto messages = must(db.project_turn(session, state::ProjectionInputs{{"p", "m"}, *objects}));
    std::vector<std::string> out;
    for (const auto& m : *messages)
      for (const auto& p : m.parts)
        if (const auto* t = std::get_if<transcript::TextPart>(&p)) out.push_back(t->text);
    return out;
  }

  std::int64_t count(const char* sql) {
    return db.with([&](auto& conn, auto&) {
      auto s = must(conn.prepare(sql));
      (void)s.step();
      return must(s.int64(0));
    });
  }

  std::shared_ptr<RunServices> svc;
  std::shared_ptr<AgentRun> run;
  TurnOptions options;
  std::shared_ptr<CostMeter> meter = std::make_shared<CostMeter>();
};

TEST_F(CompactionTest, SummaryReplacesTheRangeAndKeepsTheTail) {
  user(1, "first");
  tool_round(1);
  user(2, "second");
  user(3, "third");
  user(4, "fourth");
  auto provider = std::make_shared<ScriptedProvider>(
      std::vector<llm::ProviderEvent>{llm::BlockEnd{0, llm::ReasoningBlock{"thinking aloud", std::nullopt}, false},
                                      text("  the gist "), usage(100, 5), text("\n"), usage(120, 7)});
  conversation(provider);

  EXPECT_EQ(must(compact()), CompactionResult::Written);
  EXPECT_EQ(events(), (std::vector<std::string>{"compaction_start", "compaction_end"}));
  const auto end = sink->of<payload::CompactionEnd>().at(0);
  EXPECT_EQ(end.replaces, (std::pair<std::uint32_t, std::uint32_t>{1, 2}));
  EXPECT_EQ(end.summary, "the gist");
  EXPECT_EQ(end.summary_tokens, 7u);

  ASSERT_EQ(provider->requests.size(), 1u);
  const llm::ChatRequest& req = provider->requests[0];
  EXPECT_EQ(req.model, "m-wire");
  ASSERT_EQ(req.system.size(), 1u);
  EXPECT_EQ(req.system[0].text, context::kCompactionInstructions);
  EXPECT_TRUE(req.tools.empty());
  EXPECT_EQ(req.meta.purpose.as_str(), "compaction");
  EXPECT_EQ(req.cache.prompt_key, session.to_string());
  EXPECT_EQ(req.thinking.mode, llm::ThinkingMode::Off);
  // Tool blocks go as text: a request without tools may not carry them.
  for (const auto& m : req.messages)
    for (const auto& p : m.parts)
      EXPECT_TRUE(std::holds_alternative<transcript::TextPart>(p)) << "a tool block reached the summary request";

  EXPECT_EQ(projected_texts(),
            (std::vector<std::string>{"<conversation_summary turns=\"1-2\">\nthe gist\n</conversation_summary>",
                                      "third", "fourth"}));
  auto stored = db.with([&](auto& conn, auto& clock) {
    return must(store::EntryStore(conn, clock).list_by_kind(session, transcript::EntryKind::Compaction));
  });
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].turn_seq, 20);
  EXPECT_EQ(stored[0].data, R"({"from_turn":1,"to_turn":2,"content":"the gist","reason":"manual","model_ref":"p:m",)"
                            R"("summary_tokens":7})");
  // One usage row: the later report replaced the earlier one; the meter counts the call once.
  EXPECT_EQ(count("SELECT COUNT(*) FROM usage_event WHERE purpose = 'compaction'"), 1);
  EXPECT_EQ(count("SELECT output_tokens FROM usage_event WHERE purpose = 'compaction'"), 7);
  EXPECT_DOUBLE_EQ(meter->turn_spend().amounts().at("USD"), (120 * 1.0 + 7 * 2.0) / 1e6);

  // The next compaction starts after the summary; turns 3 and 4 are the tail now.
  EXPECT_EQ(must(compact()), CompactionResult::NotWritten);
  EXPECT_EQ(provider->requests.size(), 1u);
}

TEST_F(CompactionTest, EmptyAnswerAndFailuresStoreNothing) {
  for (int t = 1; t <= 4; ++t) user(t, "x");
  conversation(std::make_shared<ScriptedProvider>(std::vector<llm::ProviderEvent>{text(" \n\t ")}));
  EXPECT_EQ(must(compact()), CompactionResult::NotWritten);
  EXPECT_EQ(events(), (std::vector<std::string>{"compaction_start", "notice compaction_empty"}));

  auto failing = std::make_shared<ScriptedProvider>(std::vector<llm::ProviderEvent>{});
  failing->fail = llm::LlmError::server("down");
  conversation(failing);
  auto r = compact();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().get<LoopError::Llm>(), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE kind = 'compaction'"), 0);
}

TEST_F(CompactionTest, ConversationModelWritesWhenOnlyItCanSeeTheImages) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0\0\0\0\0", 33);
  const auto picture = must(objects->put(png));
  const auto round = common::RoundId::generate();
  entry(1, transcript::EntryKind::ToolCall, R"({"type":"tool_call","calls":[{"id":"c1","name":"shot","args":"{}"}]})",
        round);
  entry(1, transcript::EntryKind::ToolResult,
        fmt::format(R"({{"type":"tool_result","call_id":"c1","name":"shot","content":"","files":[{{"name":"a.png",)"
                    R"("mime_type":"image/png","object_id":"{}","bytes":{}}}]}})",
                    picture.to_string(), png.size()),
        round);
  for (int t = 2; t <= 3; ++t) user(t, "x");

  auto seeing = std::make_shared<ScriptedProvider>(std::vector<llm::ProviderEvent>{text("saw it")});
  auto blind = std::make_shared<ScriptedProvider>(std::vector<llm::ProviderEvent>{text("no idea")});
  conversation(seeing, true);
  compaction_model(blind);
  EXPECT_EQ(must(compact()), CompactionResult::Written);
  EXPECT_EQ(events(), (std::vector<std::string>{"notice compaction_model_requires_vision", "compaction_start",
                                                "compaction_end"}));
  EXPECT_TRUE(blind->requests.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE kind = 'compaction' AND data LIKE '%\"p:m\"%'"), 1);
}

TEST_F(CompactionTest, BlindConversationModelLeavesTheConfiguredOneAndCancellingStoresNoSummary) {
  const auto round = common::RoundId::generate();
  const auto picture = must(objects->put(std::string("\xff\xd8\xff\xe0", 4)));
  entry(1, transcript::EntryKind::ToolCall, R"({"type":"tool_call","calls":[{"id":"c1","name":"shot","args":"{}"}]})",
        round);
  entry(1, transcript::EntryKind::ToolResult,
        fmt::format(R"({{"type":"tool_result","call_id":"c1","name":"shot","content":"","files":[{{"name":"a.jpg",)"
                    R"("mime_type":"image/jpeg","object_id":"{}","bytes":4}}]}})",
                    picture.to_string()),
        round);
  for (int t = 2; t <= 3; ++t) user(t, "x");
  std::stop_source cancel;
  auto slow = std::make_shared<ScriptedProvider>(std::vector<llm::ProviderEvent>{text("partial"), text("more")},
                                                 [&] { cancel.request_stop(); });
  conversation(std::make_shared<ScriptedProvider>(std::vector<llm::ProviderEvent>{}));
  compaction_model(slow);
  EXPECT_EQ(must(compact(cancel.get_token())), CompactionResult::Cancelled);
  EXPECT_EQ(events(), (std::vector<std::string>{"compaction_start"}));
  EXPECT_EQ(slow->requests.size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE kind = 'compaction'"), 0);
}

TEST_F(CompactionTest, RoundStepRunsTheHooksAroundTheCompaction) {
  for (int t = 1; t <= 3; ++t) user(t, "x");
  auto provider = std::make_shared<ScriptedProvider>(std::vector<llm::ProviderEvent>{text("sum")});
  conversation(provider);
  RoundInput input = round_input(svc, tool_api::ToolSet{});
  input.options = std::make_shared<TurnOptions>(options);

  hooks->answer = [](const HookCall&) { return HookOutcome{.block_reason = "not now"}; };
  EXPECT_FALSE(must(round_compaction_step(input, transcript::CompactionReason::Threshold)));
  EXPECT_TRUE(provider->requests.empty());

  hooks->calls.clear();
  hooks->answer = [](const HookCall&) { return HookOutcome{}; };
  EXPECT_TRUE(must(round_compaction_step(input, transcript::CompactionReason::Threshold)));
  EXPECT_EQ(hooks->calls, (std::vector<std::pair<std::string, std::string>>{
                              {"context.compact.before", R"({"reason":"threshold"})"},
                              {"context.compact.after", R"({"reason":"threshold","written":true})"}}));
}

TEST(CompactionRange, ContinuesAfterTheLastSummaryAndSparesTheTail) {
  struct Case {
    std::vector<std::int64_t> turns;
    std::vector<std::pair<std::int64_t, std::int64_t>> summaries;
    std::optional<context::TurnRange> expected;
  };
  const std::vector<Case> cases = {
      {{}, {}, std::nullopt},
      {{1, 2, 3, 4}, {}, std::nullopt},
      {{1, 2, 3, 4, 5}, {}, context::TurnRange{1, 1}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, context::TurnRange{1, 6}},
      {{7, 8, 9, 10}, {{1, 6}}, std::nullopt},
      {{7, 8, 9, 10, 11, 12}, {{1, 6}}, context::TurnRange{7, 8}},
  };
  for (const Case& c : cases) {
    std::vector<store::StoredEntry> entries;
    auto add = [&](std::int64_t turn, transcript::EntryKind kind) {
      store::StoredEntry e{};
      e.turn_seq = turn;
      e.kind = kind;
      entries.push_back(std::move(e));
    };
    for (std::int64_t t : c.turns) add(t, transcript::EntryKind::User);
    std::vector<transcript::Summary> summaries;
    for (auto [from, to] : c.summaries) {
      summaries.push_back(transcript::Summary{from, to, "s", transcript::CompactionReason::Threshold});
      // A compaction entry counts neither as the earliest nor as the latest turn.
      add(99, transcript::EntryKind::Compaction);
    }
    SCOPED_TRACE(c.turns.size());
    EXPECT_EQ(context::select_compaction_range(entries, summaries, 4), c.expected);
  }
  EXPECT_EQ(context::kCompactionInstructions.size(), 1227u);
}

TEST(CompactionRange, SummarisedPrefixStopsAtTheFirstGap) {
  auto prefix = [](std::vector<std::pair<std::int64_t, std::int64_t>> ranges) {
    std::vector<transcript::Summary> s;
    for (auto [from, to] : ranges) s.push_back(transcript::Summary{from, to, "", transcript::CompactionReason::Manual});
    return context::summarised_prefix(s);
  };
  EXPECT_EQ(prefix({}), 0);
  EXPECT_EQ(prefix({{1, 3}, {4, 6}}), 6);
  EXPECT_EQ(prefix({{2, 3}}), 0);
  EXPECT_EQ(prefix({{1, 3}, {5, 6}}), 3);
}

}  // namespace
}  // namespace vantro::agent
