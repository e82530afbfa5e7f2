#include "vantro/store/checkpoint.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"
#include "vantro/testing/expected.hpp"

using namespace vantro::store;
using vantro::common::CheckpointId;
using vantro::common::WorkspaceId;
using vantro::objects::ObjectId;
using vantro::testing::must;

namespace {

class CheckpointTest : public test_support::StoreTest {
 protected:
  CheckpointStore checkpoints{*conn, clock};
  WorkspaceId ws = WorkspaceId::generate();

  CheckpointRow add(std::string target = "/w", Trigger trigger = Trigger::turn_end,
                    std::optional<std::string> branch = std::nullopt,
                    std::optional<CheckpointId> parent = std::nullopt) {
    NewCheckpoint c{.workspace_id = ws,
                    .target_dir = std::move(target),
                    .tree_hash = must(ObjectId::from_str("git-sha1:" + std::string(40, 'a'))),
                    .parent_id = parent,
                    .trigger = trigger};
    c.with_user_checkout(branch, branch ? std::optional<std::string>("abc") : std::nullopt);
    return vantro::testing::must(checkpoints.insert(c));
  }
  std::vector<CheckpointId> ids(CheckpointQuery q) {
    q.workspace_id = ws;
    if (q.target_dir.empty()) q.target_dir = "/w";
    auto rows = must(checkpoints.list(q));
    std::vector<CheckpointId> out;
    for (const auto& r : rows) out.push_back(r.checkpoint_id);
    return out;
  }
};

}  // namespace

TEST_F(CheckpointTest, ParentIsDerivedPerTimeline) {
  auto first = add();
  auto second = add();
  auto other_dir = add("/w/sub");
  auto explicit_parent = add("/w", Trigger::manual, std::nullopt, first.checkpoint_id);
  EXPECT_EQ(first.parent_id, std::nullopt);
  EXPECT_EQ(second.parent_id, first.checkpoint_id);
  EXPECT_EQ(other_dir.parent_id, std::nullopt);
  EXPECT_EQ(explicit_parent.parent_id, first.checkpoint_id);
  EXPECT_EQ(must(checkpoints.latest(ws, "/w")), explicit_parent);
  EXPECT_EQ(must(checkpoints.latest(WorkspaceId::generate(), "/w")), std::nullopt);
  EXPECT_EQ(must(checkpoints.get(second.checkpoint_id)), second);
}

TEST_F(CheckpointTest, ListPagesNewestFirst) {
  std::vector<CheckpointId> newest_first;
  for (int i = 0; i < 70; ++i) newest_first.insert(newest_first.begin(), add().checkpoint_id);
  auto slice = [&](std::size_t from, std::size_t to) {
    return std::vector<CheckpointId>(newest_first.begin() + from, newest_first.begin() + to);
  };
  EXPECT_EQ(ids({.limit = 20, .offset = 40}), slice(40, 60));
  EXPECT_EQ(ids({.offset = 5}), slice(5, 70));
  EXPECT_EQ(ids({.limit = 3}), slice(0, 3));
  EXPECT_EQ(ids({}), newest_first);
}

TEST_F(CheckpointTest, BranchFilterAndTurnLevel) {
  auto m1 = add("/w", Trigger::turn_start, "main");
  auto n1 = add("/w", Trigger::turn_end);
  auto d1 = add("/w", Trigger::manual, "dev");
  auto m2 = add("/w", Trigger::restore, "main");
  auto n2 = add("/w", Trigger::pre_restore);
  auto m3 = add("/w", Trigger::pre_tool, "main");
  auto n3 = add("/w", Trigger::post_tool);
  EXPECT_EQ(ids({.branch = "main"}), (std::vector{n3.checkpoint_id, m3.checkpoint_id, n2.checkpoint_id,
                                                  m2.checkpoint_id, n1.checkpoint_id, m1.checkpoint_id}));
  EXPECT_EQ(ids({.branch = "dev", .turn_level_only = true}),
            (std::vector{n2.checkpoint_id, d1.checkpoint_id, n1.checkpoint_id}));
  EXPECT_EQ(ids({}).size(), 7u);
}

TEST_F(CheckpointTest, BranchCountsLargestFirst) {
  for (int i = 0; i < 3; ++i) add("/w", Trigger::turn_end, "main");
  add("/w", Trigger::manual, "dev");
  add("/w", Trigger::turn_end);
  add("/w", Trigger::turn_start);
  add("/w", Trigger::pre_tool);
  add("/w", Trigger::post_tool, "dev");
  add("/w", Trigger::post_tool, "dev");
  add("/other", Trigger::turn_end, "dev");
  using Counts = std::vector<std::pair<std::optional<std::string>, std::int64_t>>;
  EXPECT_EQ(must(checkpoints.branch_counts(ws, "/w", true)), (Counts{{"main", 3}, {std::nullopt, 2}, {"dev", 1}}));
  // Tool-level rows count when not filtered out.
  auto all = must(checkpoints.branch_counts(ws, "/w", false));
  EXPECT_NE(std::find(all.begin(), all.end(), std::pair<std::optional<std::string>, std::int64_t>{"dev", 3}),
            all.end());
}

TEST_F(CheckpointTest, ChangeCountAndUnreadableTrigger) {
  auto row = add();
  ASSERT_TRUE(checkpoints.set_change_count(row.checkpoint_id, 4));
  EXPECT_TRUE(checkpoints.set_change_count(CheckpointId::generate(), 9));
  EXPECT_EQ(must(checkpoints.get(row.checkpoint_id)).value().change_count, 4);

  sql("UPDATE checkpoints SET trigger = 'Turn_End'");
  auto read = checkpoints.get(row.checkpoint_id);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message().find("malformed Trigger: \"Turn_End\""), std::string::npos)
      << read.error().message();
}
