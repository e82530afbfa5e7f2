// The router: one shadow repository per workspace, disabled checkpoints, and the workspace-open
// snapshot with its statuses.
#include "vantro/checkpoint/router.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "fixture.hpp"
#include "vantro/config/sections.hpp"
#include "vantro/common/overloaded.hpp"

namespace vantro::checkpoint {
namespace {

using test_support::must;
namespace fs = std::filesystem;

// Records statuses and lets a test wait for the end of a snapshot.
struct Recorder final : SnapshotStatusSink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;
  void set_workspace_status(const std::string&, const std::string&, const WorkspaceSnapshotStatus& s) override {
    std::string name = std::visit(
        common::Overloaded{
            [](const snapshot_status::Started&) { return std::string("Started"); },
            [](const snapshot_status::Progress&) { return std::string("Progress"); },
            [](const snapshot_status::Ready& r) { return std::string(r.unchanged ? "Ready(unchanged)" : "Ready"); },
            [](const snapshot_status::Cancelled&) { return std::string("Cancelled"); },
            [](const snapshot_status::Failed& f) { return "Failed: " + f.message; },
            [](const snapshot_status::Disabled&) { return std::string("Disabled"); }},
        s);
    std::lock_guard lock(m);
    seen.push_back(std::move(name));
    cv.notify_all();
  }
  std::vector<std::string> wait_for_end(std::size_t ends) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] {
      std::size_t n = 0;
      for (const auto& s : seen) n += s != "Started" && s != "Progress";
      return n >= ends;
    });
    std::vector<std::string> out;
    for (const auto& s : seen)
      if (s != "Progress") out.push_back(s);
    return out;
  }
};

class RouterTest : public test_support::CheckpointTest {
 protected:
  RouterTest() : hub(std::make_shared<Recorder>()) {
    router = std::make_shared<CheckpointRouter>(tmp.path(), db, SnapshotRules::defaults(), hub);
  }
  std::shared_ptr<Recorder> hub;
};

TEST_F(RouterTest, FoldersOfOneWorkspaceShareTheShadowRepositoryWithTheirOwnServices) {
  fs::create_directories(root() / "sub");
  auto a = must(router->service_for(workspace.workspace_id, root()));
  auto b = must(router->service_for(workspace.workspace_id, root() / "sub"));
  EXPECT_NE(a, b);
  EXPECT_EQ(a, must(router->service_for(workspace.workspace_id, root())));
  EXPECT_TRUE(fs::exists(shadow() / "HEAD"));
  EXPECT_TRUE(fs::exists(shadow() / "info" / "exclude"));
}

// What the snapshots leave out (ignored names, a file holding one below it, dependency folders) is named;
// what they keep and what is not there is not.
TEST_F(RouterTest, WhatNoSnapshotHoldsIsNamed) {
  for (const char* f : {".gitignore", "build/out.o", "src/a.c", "src/debug.log", "node_modules/x/index.js"})
    write(f, std::string(f) == ".gitignore" ? "build/\n*.log\n" : "x");
  auto first = [&](std::vector<std::string> rel) {
    for (auto& r : rel) r = (root() / r).string();
    return must(router->first_uncaptured(workspace.workspace_id, root(), rel));
  };
  EXPECT_EQ(first({"src/a.c"}), std::nullopt);
  EXPECT_EQ(first({"missing", "src/new.c"}), std::nullopt);
  EXPECT_EQ(first({"src/a.c", "build"}), (root() / "build").string());
  EXPECT_EQ(first({"build/out.o"}), (root() / "build/out.o").string());
  EXPECT_EQ(first({"src"}), (root() / "src").string());
  EXPECT_EQ(first({"src/debug.log"}), (root() / "src/debug.log").string());
  EXPECT_EQ(first({"node_modules/x"}), (root() / "node_modules/x").string());
  // The folder itself (find . -delete, a write of everything in it).
  const std::vector<std::string> whole{root().string()};
  EXPECT_EQ(must(router->first_uncaptured(workspace.workspace_id, root(), whole)), root().string());
  config::CheckpointConfig off;
  off.enabled = false;
  router->apply_checkpoint_settings(off);
  EXPECT_EQ(first({"build"}), std::nullopt);
}

// An object write of a killed process leaves libgit2's temporary file in the objects folder; the start removes
// it once it is old enough that no live write can own it, and nothing else.
TEST_F(RouterTest, KilledObjectWritesLeaveNoFilesBehindOnceOld) {
  const auto objects =
      tmp.path() / "workspaces" / common::WorkspaceId::generate().to_string() / "checkpoints.git" / "objects";
  std::filesystem::create_directories(objects / "ab");
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {"tmp_object_git2_a1B2c3", "tmp_object_git2_fresh", "ab/cdef", "packed-refs"}) {
    std::ofstream(objects / name) << "x";
    if (std::string_view(name) != "tmp_object_git2_fresh") std::filesystem::last_write_time(objects / name, old_time);
  }
  EXPECT_EQ(router->remove_killed_object_writes(std::chrono::system_clock::now() - std::chrono::hours(1)), 1u);
  EXPECT_FALSE(std::filesystem::exists(objects / "tmp_object_git2_a1B2c3"));
  for (const char* kept : {"tmp_object_git2_fresh", "ab/cdef", "packed-refs"})
    EXPECT_TRUE(std::filesystem::exists(objects / kept)) << kept;
  // No repository yet: nothing to do, and no failure.
  EXPECT_EQ(CheckpointRouter(tmp.path() / "none", db, SnapshotRules::defaults())
                .remove_killed_object_writes(std::chrono::system_clock::now()),
            0u);
}

TEST_F(RouterTest, DisabledCheckpointsGiveNoHookAndNoRepository) {
  config::CheckpointConfig off;
  off.enabled = false;
  router->apply_checkpoint_settings(off);
  EXPECT_FALSE(checkpoints_for_workspace(*router, workspace.workspace_id, root()));
  EXPECT_FALSE(router->start_workspace_snapshot(workspace.workspace_id, root()));
  EXPECT_EQ(hub->seen, std::vector<std::string>{"Disabled"});
  EXPECT_FALSE(fs::exists(shadow()));
}

TEST_F(RouterTest, WorkspaceOpenSnapshotReportsReadyThenUnchanged) {
  write("a", "1");
  ASSERT_TRUE(router->start_workspace_snapshot(workspace.workspace_id, root()));
  EXPECT_EQ(hub->wait_for_end(1), (std::vector<std::string>{"Started", "Ready"}));
  while (router->workspace_snapshot_running(root())) std::this_thread::yield();
  ASSERT_TRUE(router->start_workspace_snapshot(workspace.workspace_id, root()));
  EXPECT_EQ(hub->wait_for_end(2), (std::vector<std::string>{"Started", "Ready", "Started", "Ready(unchanged)"}));
  while (router->workspace_snapshot_running(root())) std::this_thread::yield();
}

TEST_F(RouterTest, ACancelledWorkspaceSnapshotEndsCancelledAndCanStartAgain) {
  for (int i = 0; i < 50; ++i) write('f' + std::to_string(i), "x");
  auto token = router->start_workspace_snapshot(workspace.workspace_id, root());
  ASSERT_TRUE(token);
  token->request_stop();
  auto seen = hub->wait_for_end(1);
  // The walk may have ended before the stop was seen; either end is one status.
  EXPECT_TRUE(seen.back() == "Cancelled" || seen.back() == "Ready") << seen.back();
  while (router->workspace_snapshot_running(root())) std::this_thread::yield();
  EXPECT_TRUE(router->start_workspace_snapshot(workspace.workspace_id, root()));
  hub->wait_for_end(2);
  while (router->workspace_snapshot_running(root())) std::this_thread::yield();
}

// What the engine does as it stops: the running snapshot is told to stop and has ended when shutdown
// returns (its thread would otherwise use libgit2 and the state db while the process exits), and no
// snapshot starts after it.
TEST_F(RouterTest, ShutdownEndsTheRunningSnapshotAndStartsNoOther) {
  for (int i = 0; i < 200; ++i) write('f' + std::to_string(i), "x");
  ASSERT_TRUE(router->start_workspace_snapshot(workspace.workspace_id, root()));
  router->shutdown();
  EXPECT_FALSE(router->workspace_snapshot_running(root()));
  const auto seen = hub->wait_for_end(1);
  EXPECT_TRUE(seen.back() == "Cancelled" || seen.back() == "Ready") << seen.back();
  EXPECT_FALSE(router->start_workspace_snapshot(workspace.workspace_id, root()));
  router->shutdown();
}

}  // namespace
}  // namespace vantro::checkpoint
