// enter_worktree and exit_worktree over a small in-memory host that records what it was asked.
#include <gtest/gtest.h>

#include "vantro/session_tools/tools.hpp"
#include "vantro/testing/tool_fixture.hpp"
#include "vantro/tool_api/ask_user.hpp"
#include "vantro/session_tools/worktree.hpp"

namespace vantro::session_tools::testing {
namespace {

using SessionToolFixture = tool_api::testing::ToolFixture<session_tools>;

class FakeHost : public tool_api::WorktreeHost {
 public:
  std::optional<tool_api::WorktreeInfo> current() override { return in; }
  std::expected<tool_api::WorktreeInfo, std::string> create(std::optional<std::string> name) override {
    created_with.push_back(name.value_or("<generated>"));
    if (create_error) return std::unexpected(*create_error);
    in = tool_api::WorktreeInfo{name.value_or("wt-1"), "/repo/.worktrees/" + name.value_or("wt-1"), "/repo", notes,
                                branch};
    return *in;
  }
  std::optional<tool_api::PendingWork> pending_work() override { return pending; }
  std::expected<tool_api::LeaveOutcome, std::string> leave(bool remove) override {
    left.push_back(remove);
    tool_api::LeaveOutcome out{in->path, in->user_dir, in->branch, remove};
    in.reset();
    return out;
  }
  std::optional<tool_api::WorktreeInfo> in;
  std::optional<std::string> create_error;
  std::vector<std::string> notes;
  std::optional<std::string> branch;
  std::optional<tool_api::PendingWork> pending = tool_api::PendingWork{};
  std::vector<std::string> created_with;
  std::vector<bool> left;
};

class WorktreeTools : public SessionToolFixture {
 protected:
  void SetUp() override {
    SessionToolFixture::SetUp();
    ctx_.worktrees = host_;
  }
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
};

TEST(WorktreeNames, Validation) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"feature/login", std::nullopt},
      {"-dash.dots.ok", std::nullopt},
      {std::string(64, 'a'), std::nullopt},
      {std::string(65, 'a'), "a worktree name may be at most 64 characters"},
      {"a//b", "a worktree name cannot contain an empty path segment"},
      {"/a", "a worktree name cannot start or end with `/`"},
      {"a/", "a worktree name cannot start or end with `/`"},
      {"a/../b", "`.` and `..` are not usable as name segments"},
      {"a b", "\"a b\" is not usable: each segment may contain only letters, digits, dots, underscores and dashes"},
      {"", "a worktree name cannot be empty"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(session_tools::validate_worktree_name(name), expected) << name;
  EXPECT_EQ(session_tools::describe_pending_work({3, 1}), "3 uncommitted files and 1 unmerged commit");
  EXPECT_EQ(session_tools::describe_pending_work({0, 2}), "2 unmerged commits");
  EXPECT_EQ(session_tools::describe_pending_work({0, 0}), "");
}

TEST_F(WorktreeTools, EnterCreatesOnceWithTrimmedOrGeneratedNames) {
  host_->branch = "wt/login-retry";
  host_->notes = {"copied .env"};
  EXPECT_EQ(
      text_of(call("enter_worktree", R"({"name":"  login-retry "})")),
      "Created the worktree login-retry at /repo/.worktrees/login-retry on branch wt/login-retry.\nEvery tool call "
      "from here on runs in that directory, and relative paths resolve against it. The user's working directory "
      "/repo is untouched.\ncopied .env\nCall exit_worktree with action \"keep\" to leave the work there, or "
      "\"remove\" to discard it.");
  EXPECT_EQ(text_of(call("enter_worktree", "{}")),
            "this session is already in the worktree login-retry (/repo/.worktrees/login-retry). Leave it with "
            "exit_worktree before creating another.");
  host_->in.reset();
  call("enter_worktree", R"({"name":"   "})");
  EXPECT_EQ(host_->created_with, (std::vector<std::string>{"login-retry", "<generated>"}));
  host_->in.reset();
  host_->create_error = "branch exists";
  EXPECT_EQ(text_of(call("enter_worktree", "{}")), "could not create the worktree: branch exists");
  EXPECT_EQ(text_of(call("enter_worktree", R"({"name":"a b"})")),
            "\"a b\" is not usable: each segment may contain only letters, digits, dots, underscores and dashes");
}

TEST_F(WorktreeTools, ExitKeepsOrRemovesOnlyWhenWorkIsSafe) {
  EXPECT_EQ(text_of(call("exit_worktree", R"({"action":"Keep"})")),
            "action must be \"keep\" or \"remove\", not \"Keep\"");
  EXPECT_TRUE(text_of(call("exit_worktree", R"({"action":"keep"})")).starts_with("this session is not in a worktree"));
  call("enter_worktree", R"({"name":"w"})");
  host_->pending = tool_api::PendingWork{1, 0};
  EXPECT_EQ(text_of(call("exit_worktree", R"({"action":"remove"})")),
            "/repo/.worktrees/w has 1 uncommitted file \u2014 removing it destroys that work permanently. Ask the user "
            "first: to go ahead re-run with discard_changes: true, to preserve it use action \"keep\".");
  host_->pending.reset();
  EXPECT_TRUE(text_of(call("exit_worktree", R"({"action":"remove"})")).starts_with("could not determine whether"));
  EXPECT_TRUE(host_->left.empty());
  host_->pending = tool_api::PendingWork{1, 0};
  host_->in->branch = "wt/w";
  EXPECT_EQ(text_of(call("exit_worktree", R"({"action":"keep","discard_changes":true})")),
            "Left the worktree. The work is still at /repo/.worktrees/w on branch wt/w for the user to review or "
            "merge. Tool calls run in /repo again.");
  EXPECT_EQ(host_->left, std::vector<bool>{false});
}

class Answer : public tool_api::InteractionHandle {
 public:
  explicit Answer(bool yes) : yes_(yes) {}
  std::expected<transcript::InteractionDecision, std::string> request(const tool_api::InteractionRequest&) override {
    return common::FormAnswer{{{"confirm", common::FieldValue::Bool{yes_}}}};
  }

 private:
  bool yes_;
};

TEST_F(WorktreeTools, DiscardingWorkNeedsTheUser) {
  call("enter_worktree", R"({"name":"w"})");
  host_->pending = tool_api::PendingWork{1, 0};
  auto refused = call("exit_worktree", R"({"action":"remove","discard_changes":true})");
  EXPECT_EQ(refused.outcome, transcript::ToolOutcome::Refused);
  ctx_.interaction = std::make_shared<Answer>(false);
  EXPECT_EQ(text_of(call("exit_worktree", R"({"action":"remove","discard_changes":true})")),
            "the user declined to discard 1 uncommitted file; the worktree was not removed");
  EXPECT_TRUE(host_->left.empty());
  ctx_.interaction = std::make_shared<Answer>(true);
  EXPECT_EQ(text_of(call("exit_worktree", R"({"action":"remove","discard_changes":true})")),
            "Removed the worktree at /repo/.worktrees/w. Discarded 1 uncommitted file. Tool calls run in /repo again.");
}

TEST_F(WorktreeTools, WithoutAHostBothAreUnavailable) {
  ctx_.worktrees.reset();
  EXPECT_EQ(error_of("enter_worktree", "{}"), "not available in this run: worktrees need a host to create them");
  EXPECT_EQ(error_of("exit_worktree", R"({"action":"keep"})"),
            "not available in this run: worktrees need a host to manage them");
}

}  // namespace
}  // namespace vantro::session_tools::testing
