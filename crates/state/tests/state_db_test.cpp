#include "vantro/state/state_db.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "vantro/testing/state_fixture.hpp"

namespace vantro::state {
namespace {

using test_support::DbTest;

TEST_F(DbTest, UnknownSessionIsAnErrorForGetAndAbsentForFind) {
  const auto id = common::SessionId::generate();
  auto got = db.session_get(id);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "no such session: " + id.to_string());
  auto found = db.session_find(id);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);

  const auto ws = workspace();
  const auto s = session(ws.workspace_id);
  EXPECT_EQ(db.session_get(s.session_id).value(), s);
}

TEST_F(DbTest, TaskSessionNeedsAKnownWorkspaceAndWritesNothingOtherwise) {
  const auto unknown = common::WorkspaceId::generate();
  auto failed = db.task_session_create(unknown);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<store::StoreError::NotFound>());
  EXPECT_EQ(count("SELECT COUNT(*) FROM session"), 0);

  const auto ws = workspace();
  auto made = db.task_session_create(ws.workspace_id);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->workspace, ws);
  EXPECT_EQ(made->session.kind, store::SessionKind::task);
  EXPECT_FALSE(made->session.parent_session_id);
  EXPECT_EQ(made->session.workspace_id, ws.workspace_id);
}

TEST_F(DbTest, AFailedOperationLeavesNeitherLockNorTransactionBehind) {
  // An operation that throws half-way through its own transaction.
  EXPECT_THROW(db.with([&](auto& conn, auto&) {
    (void)conn.execute_batch("BEGIN IMMEDIATE; INSERT INTO maintenance VALUES ('x', 'y')");
    throw std::runtime_error("boom");
  }),
               std::runtime_error);

  // The next operation, from another thread, runs normally and does not see the abandoned write.
  std::int64_t rows = -1;
  std::thread other([&] { rows = count("SELECT COUNT(*) FROM maintenance"); });
  other.join();
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(db.claim_object_gc(std::chrono::hours{1}).value(), true);
}

TEST_F(DbTest, OperationsOfTwoThreadsNeverInterleave) {
  sql("CREATE TABLE pair (n INTEGER)");
  std::atomic<bool> odd_seen{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i)
      db.with([&](auto& conn, auto&) {
        // Two statements of one operation, without a transaction: only the lock keeps them together.
        (void)conn.execute_batch("INSERT INTO pair VALUES (1)");
        std::this_thread::yield();
        (void)conn.execute_batch("INSERT INTO pair VALUES (1)");
      });
  });
  std::thread reader([&] {
    for (int i = 0; i < 300; ++i)
      if (count("SELECT COUNT(*) FROM pair") % 2 != 0) odd_seen = true;
  });
  writer.join();
  reader.join();
  EXPECT_FALSE(odd_seen);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pair"), 600);
}

TEST_F(DbTest, ResourceLabelAndProviderAreStoredTrimmed) {
  store::NewManagedResource r{.resource_id = common::ResourceId::generate(),
                              .label = " \u3000Prod DB\t",
                              .provider = "  postgres ",
                              .fingerprint = "f"};
  auto stored = db.resource_upsert(r);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->label, "Prod DB");
  EXPECT_EQ(stored->provider, "postgres");
}

}  // namespace
}  // namespace vantro::state
