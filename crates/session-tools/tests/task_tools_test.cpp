// task_list, task_stop and task_message over a small runtime that records what it was asked.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vantro/session_tools/tools.hpp"
#include "vantro/testing/tool_fixture.hpp"
#include "vantro/tool_api/task_runtime.hpp"

namespace vantro::session_tools::testing {
namespace {

using SessionToolFixture = tool_api::testing::ToolFixture<session_tools>;
constexpr std::string_view kId = "0190a8f2-7c1e-7abc-8def-0123456789ab";

class FakeRuntime final : public tool_api::TaskRuntime {
 public:
  std::expected<std::vector<tool_api::TaskSummary>, std::string> list_tasks(const common::SessionId& s) override {
    calls.push_back("list " + s.to_string());
    if (error) return std::unexpected(*error);
    return tasks;
  }
  std::expected<void, std::string> stop_task(const common::SessionId& s, const std::string& id) override {
    calls.push_back("stop " + s.to_string() + " " + id);
    if (error) return std::unexpected(*error);
    return {};
  }
  std::expected<void, std::string> send_message(const common::SessionId&, const std::string& id,
                                                const std::string& message) override {
    calls.push_back("message " + id + " " + message);
    if (error) return std::unexpected(*error);
    return {};
  }
  std::expected<std::string, std::string> start_process(tool_api::ProcessTaskRequest,
                                                        tool_api::ProcessHandoff) override {
    return std::unexpected("not here");
  }
  std::vector<tool_api::TaskSummary> tasks;
  std::optional<std::string> error;
  std::vector<std::string> calls;
};

class TaskTools : public SessionToolFixture {
 protected:
  void SetUp() override {
    SessionToolFixture::SetUp();
    ctx_.session_id = common::SessionId::generate();
    ctx_.tasks = runtime_;
  }
  std::shared_ptr<FakeRuntime> runtime_ = std::make_shared<FakeRuntime>();
};

TEST_F(TaskTools, ListShowsNewestFirstWithTheExecutorColumn) {
  EXPECT_EQ(text_of(call("task_list", R"({"unrelated":1})")), "No background tasks.");
  runtime_->tasks = {{.task_id = "b", .is_agent = true, .state = "running", .agent = "reviewer"},
                     {.task_id = "a", .program = "make", .args = {"test"}, .state = "succeeded"}};
  EXPECT_EQ(text_of(call("task_list", "")), "task_id  state  executor\nb  running  reviewer\na  succeeded  process");
  runtime_->error = "database is locked";
  EXPECT_EQ(error_of("task_list", "{}"), "database is locked");
}

TEST_F(TaskTools, StopAndMessageCheckTheirArgumentsInOrder) {
  EXPECT_EQ(text_of(call("task_stop", fmt::format(R"({{"task_id":"{}"}})", kId))),
            fmt::format("Stop requested for background task {}.", kId));
  EXPECT_EQ(runtime_->calls.back(), fmt::format("stop {} {}", ctx_.session_id.to_string(), kId));
  EXPECT_EQ(error_of("task_stop", fmt::format(R"({{"task_id":" {}"}})", kId)),
            fmt::format("invalid arguments: invalid task_id: \" {}\"", kId));

  const std::size_t before = runtime_->calls.size();
  auto blank = call("task_message", fmt::format(R"({{"task_id":"{}","message":"   "}})", kId));
  EXPECT_EQ(blank.outcome, tool_api::ToolOutcome::Failed);
  EXPECT_EQ(text_of(blank), "message is required");
  EXPECT_EQ(runtime_->calls.size(), before);
  EXPECT_EQ(error_of("task_message", R"({"task_id":"nope","message":"   "})"),
            "invalid arguments: invalid task_id: \"nope\"");

  EXPECT_EQ(text_of(call("task_message", fmt::format(R"({{"task_id":"{}","message":" go on "}})", kId))),
            fmt::format("Message queued for background agent task {}.", kId));
  EXPECT_EQ(runtime_->calls.back(), fmt::format("message {} go on", kId));
  runtime_->error = fmt::format("task {} is not an agent", kId);
  EXPECT_EQ(error_of("task_message", fmt::format(R"({{"task_id":"{}","message":"x"}})", kId)), *runtime_->error);
}

TEST_F(TaskTools, WithoutARuntimeEveryToolIsUnavailableAfterItsOwnChecks) {
  ctx_.tasks.reset();
  const std::string unavailable = error_of("task_list", "{}");
  EXPECT_NE(unavailable.find("background task runtime"), std::string::npos) << unavailable;
  EXPECT_EQ(error_of("task_stop", fmt::format(R"({{"task_id":"{}"}})", kId)), unavailable);
  EXPECT_EQ(error_of("task_stop", R"({"task_id":"x"})"), "invalid arguments: invalid task_id: \"x\"");
  EXPECT_EQ(text_of(call("task_message", fmt::format(R"({{"task_id":"{}","message":" "}})", kId))),
            "message is required");
}

}  // namespace
}  // namespace vantro::session_tools::testing
