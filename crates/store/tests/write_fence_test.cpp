#include "vantro/store/write_fence.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fixture.hpp"
#include "vantro/store/entry.hpp"
#include "vantro/store/lock.hpp"
#include "vantro/store/mailbox.hpp"
#include "vantro/store/usage.hpp"

using namespace vantro::store;
using vantro::common::TurnId;
using vantro::testing::must;

namespace {

class WriteFenceTest : public test_support::StoreTest {
 protected:
  std::int64_t count(const std::string& sql) {
    auto stmt = must(conn->prepare(sql));
    EXPECT_TRUE(must(stmt.step()));
    return must(stmt.int64(0));
  }
  NewEntry entry(const SessionRow& s, const TurnId& turn) {
    return NewEntry{.session_id = s.session_id, .turn_seq = 1, .turn_id = turn, .data = R"("words")"};
  }
  UsageEvent usage(const SessionRow& s, const TurnId& turn) {
    return UsageEvent{.session_id = s.session_id, .turn_id = turn, .model_ref = "p:m", .input = 1, .output = 1};
  }
};

}  // namespace

// The lock leaves its holder by a takeover or by a release (the taker's turn ended): either way the holder's
// entry, usage and taking of a mailbox row write nothing, the turn is told to stop, and what others write goes on.
TEST_F(WriteFenceTest, WritesOfAHolderWhoseLockWentStoreNothing) {
  const std::vector<std::pair<const char*, std::function<void(LockStore&, const SessionLock&)>>> ways{
      {"taken over",
       [](LockStore& locks, const SessionLock& row) {
         EXPECT_TRUE(must(locks.steal(row.session_id, row.holder_id, TurnId::generate(), std::nullopt)));
       }},
      {"released by the taker",
       [](LockStore& locks, const SessionLock& row) {
         EXPECT_TRUE(must(locks.steal(row.session_id, row.holder_id, TurnId::generate(), std::nullopt)));
         EXPECT_TRUE(must(locks.release(row.session_id, must(locks.holder(row.session_id)).value())));
       }},
  };
  for (const auto& [why, go] : ways) {
    SCOPED_TRACE(why);
    const SessionRow s = new_session();
    const TurnId turn = TurnId::generate();
    LockStore locks(*conn, clock);
    const SessionLock row = std::get<Acquired>(must(locks.acquire(s.session_id, turn, std::nullopt))).lock;
    std::stop_source turn_stop;
    const WriteFence fence(s.session_id, row.holder_id, turn_stop);
    EntryStore entries(*conn, clock);
    MailboxStore mailbox(*conn, clock);
    const MailboxRow waiting = must(mailbox.enqueue(s.session_id, "r1", R"(["hi"])", std::nullopt, Delivery::queue));
    const std::string of_session = " WHERE session_id = '" + s.session_id.to_string() + "'";

    conn->set_write_fence(&fence);
    ASSERT_TRUE(entries.insert(entry(s, turn), false));
    ASSERT_TRUE(UsageStore(*conn, clock).record(usage(s, turn)));
    go(locks, row);
    for (int twice = 0; twice < 2; ++twice) {  // the second finds the fence lost already
      auto refused = entries.insert(entry(s, turn), false);
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().is<StoreError::NotFound>()) << refused.error().debug();
      EXPECT_FALSE(UsageStore(*conn, clock).record(usage(s, turn)));
      EXPECT_FALSE(mailbox.consume(waiting.submission_id, entry(s, turn), {}));
    }
    EXPECT_TRUE(turn_stop.stop_requested());
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry" + of_session), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_event" + of_session), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox" + of_session), 1);

    conn->set_write_fence(nullptr);  // the taker's writes are nobody's fence
    EXPECT_TRUE(mailbox.consume(waiting.submission_id, entry(s, TurnId::generate()), {}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox" + of_session), 0);
  }
}

// Inside a caller's transaction the refused entry takes the whole transaction's work down with it.
TEST_F(WriteFenceTest, ARefusedEntryInACallersTransactionKeepsNothingOfIt) {
  const SessionRow s = new_session();
  const TurnId turn = TurnId::generate();
  LockStore locks(*conn, clock);
  const SessionLock row = std::get<Acquired>(must(locks.acquire(s.session_id, turn, std::nullopt))).lock;
  const WriteFence fence(s.session_id, row.holder_id, std::stop_source{});
  conn->set_write_fence(&fence);
  {
    auto tx = must(sqlite::Transaction::begin(*conn));
    EntryStore entries(*conn, clock);
    ASSERT_TRUE(entries.insert(entry(s, turn), false));
    ASSERT_TRUE(must(locks.release(s.session_id, row.holder_id)));
    ASSERT_FALSE(entries.insert(entry(s, turn), false));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry"), 0);
}
