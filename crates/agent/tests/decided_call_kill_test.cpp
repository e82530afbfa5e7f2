// A process killed around the one commit of an answer and its first call's start: every event it sent
// names rows that are stored, the start is never stored without the answer, and the session takes the
// next round.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "loop_fixture.hpp"
#include "vantro/agent/round.hpp"
#include "vantro/llm/provider.hpp"
#include "vantro/testing/processes.hpp"

namespace vantro::agent {
namespace {
namespace decided_call_kill {

using testing::must;

constexpr std::size_t kItems = 4;

// One answer: a call of `echo`, its usage, the end; the process kills itself when asked for item `kill_at`.
class CallProvider : public llm::ModelProvider {
 public:
  explicit CallProvider(std::optional<std::size_t> kill_at) : kill_at_(kill_at) {}
  std::expected<llm::ProviderStreamPtr, llm::LlmError> stream(llm::ChatRequest, std::stop_token) override {
    struct Stream : llm::ProviderStream {
      std::optional<std::size_t> kill_at;
      std::size_t at = 0;
      explicit Stream(std::optional<std::size_t> k) : kill_at(k) {}
      std::optional<std::expected<llm::ProviderEvent, llm::LlmError>> next() override {
        if (kill_at == at) ::kill(::getpid(), SIGKILL);
        switch (at++) {
          case 0: return llm::BlockStart{0, llm::BlockKind::ToolCall};
          case 1: return llm::BlockEnd{0, llm::ToolCallsBlock{{transcript::ToolCall{"c1", "echo", "{}", {}}}}, false};
          case 2: return llm::Usage{llm::UsageReport{90, 3, {}, {}, {}, {}, {}}};
          case 3: return llm::Finish{llm::StopReason::ToolCalls};
          default: return std::nullopt;
        }
      }
      bool at_hand() override { return at < kItems; }
    };
    return std::make_unique<Stream>(kill_at_);
  }

 private:
  std::optional<std::size_t> kill_at_;
};

// Writes each event's type to a file as it comes, so the events a killed process sent can be read.
class FileSink : public EventSink {
 public:
  explicit FileSink(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
  ~FileSink() override { ::close(fd_); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  void emit(StreamEvent event) override {
    if (std::holds_alternative<payload::BlockDelta>(event.payload)) return;
    const std::string line = std::string(payload_type(event.payload)) + "\n";
    EXPECT_EQ(::write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

 private:
  int fd_;
};

enum class Kill { StreamItem, InEvaluate, InTool };

struct KillPoint {
  std::string name;
  Kill where;
  std::size_t item = 0;
};

class DecidedCallKillTest : public testing::LoopTest {
 protected:
  // Runs round `turn_seq` of the session; the tool runs `tool_body`.
  bool run(std::int64_t turn_seq, std::optional<std::size_t> kill_item, bool at_once, testing::FakeTool::Body body,
           std::shared_ptr<EventSink> events) {
    tool_api::ToolSet set;
    set.insert(std::make_shared<testing::FakeTool>("echo", "{}", tool_api::ToolEffect::SideEffect, std::move(body)));
    hooks = nullptr;
    policy->at_once.clear();
    if (at_once) policy->at_once["echo"] = policy_verdict::Allow{};
    turn = common::TurnId::generate();
    RoundInput input = round_input(services(), set);
    auto agent_run = std::make_shared<AgentRun>(*input.run);
    agent_run->sink = events;
    input.run = agent_run;
    input.turn_seq = turn_seq;
    input.context =
        std::make_shared<TurnContext>(session, turn, AgentRef{}, events, StoreAttachment{db, objects}, turn_seq);
    auto options = std::make_shared<TurnOptions>(*input.options);
    options->provider = std::make_shared<CallProvider>(kill_item);
    input.options = options;
    return run_round(input).has_value();
  }

  std::int64_t usage_rows() {
    std::int64_t n = 0;
    must(db.with([&](auto& conn, auto&) -> std::expected<void, store::StoreError> {
      auto stmt = must(conn.prepare("SELECT count(*) FROM usage_event WHERE session_id = :s"));
      must(stmt.bind(":s", session.to_string()));
      must(stmt.step());
      n = must(stmt.int64(0));
      return {};
    }));
    return n;
  }

  // The events a child sent before it was killed at `point`.
  std::vector<std::string> events_until_killed(const KillPoint& point) {
    const auto path = dir.path() / "events";
    const std::int64_t turn_seq = next_turn++;
    std::filesystem::remove(path);
    const auto out = vantro::testing::run_in_processes(1, [&](int) {
      db = testing::open_db(dir.path());
      auto kill_self = [](const tool_api::ToolContext&, std::string_view) -> tool_api::ToolResult {
        ::kill(::getpid(), SIGKILL);
        return tool_api::ToolOutput::text("never");
      };
      if (point.where == Kill::InEvaluate) policy->during_evaluate = [] { ::kill(::getpid(), SIGKILL); };
      const auto kill_item = point.where == Kill::StreamItem ? std::optional(point.item) : std::nullopt;
      (void)run(turn_seq, kill_item, point.where != Kill::InEvaluate, kill_self, std::make_shared<FileSink>(path));
      return std::string("finished");
    });
    EXPECT_EQ(out.at(0), "");
    std::vector<std::string> events;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) events.push_back(line);
    return events;
  }

  std::int64_t next_turn = 1;
};

TEST_F(DecidedCallKillTest, AKillAroundTheCommitLeavesEveryReportedRowAndTheSessionGoesOn) {
  std::vector<KillPoint> points;
  for (std::size_t k = 0; k <= kItems; ++k) points.push_back({fmt::format("stream item {}", k), Kill::StreamItem, k});
  points.push_back({"in the policy's wait", Kill::InEvaluate});
  points.push_back({"in the allowed tool", Kill::InTool});
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    const std::int64_t rows_before = usage_rows();
    const std::size_t entries_before = entries().size();
    const auto events = events_until_killed(point);
    std::vector<std::string> kinds;
    for (const auto& e : entries()) kinds.emplace_back(as_str(e.kind));
    kinds.erase(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(entries_before));
    const bool has_usage = usage_rows() > rows_before;
    const auto has = [](const std::vector<std::string>& v, std::string_view s) {
      return std::find(v.begin(), v.end(), s) != v.end();
    };
    const std::string left =
        fmt::format("events {} | stored {} usage {}", fmt::join(events, ","), fmt::join(kinds, ","), has_usage);
    if (has(events, "usage")) {
      EXPECT_TRUE(has_usage && has(kinds, "tool_call")) << left;
    }
    // A decision that waits announces the start before it is stored, as before the start joined the commit.
    if (has(events, "tool_exec_start") && point.where != Kill::InEvaluate) {
      EXPECT_TRUE(has(kinds, "event")) << left;
    }
    // The answer and its usage come together, and the start only with them.
    EXPECT_EQ(has(kinds, "tool_call"), has_usage) << left;
    if (has(kinds, "event")) {
      EXPECT_TRUE(has(kinds, "tool_call")) << left;
    }
    if (point.where != Kill::StreamItem) {
      EXPECT_TRUE(has(events, "tool_exec_start")) << left;
    }

    // The next round of the session runs and stores its answer, start and result.
    const std::size_t entries_now = entries().size();
    auto sink_now = std::make_shared<testing::RecordingSink>();
    EXPECT_TRUE(run(
        next_turn++, std::nullopt, true,
        [](const tool_api::ToolContext&, std::string_view) -> tool_api::ToolResult {
          return tool_api::ToolOutput::text("ran");
        },
        sink_now));
    std::vector<std::string> next;
    const auto all = entries();
    for (std::size_t i = entries_now; i < all.size(); ++i) next.emplace_back(as_str(all[i].kind));
    EXPECT_EQ(next, (std::vector<std::string>{"tool_call", "event", "tool_result"})) << left;
  }
}

}  // namespace decided_call_kill
}  // namespace
}  // namespace vantro::agent
