#include "vantro/store/mailbox.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "fixture.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/store/sqlite.hpp"
#include "vantro/testing/processes.hpp"
#include "vantro/testing/expected.hpp"

using namespace vantro::store;
using vantro::common::SessionId;
using vantro::common::SubmissionId;
using vantro::common::TurnId;
using vantro::testing::must;

namespace {

class MailboxTest : public test_support::StoreTest {
 protected:
  MailboxStore mailbox{*conn, clock};
  EntryStore entries{*conn, clock};

  MailboxRow enqueue(const SessionRow& s, std::string request, Delivery d = Delivery::queue,
                     std::string parts = R"([{"type":"text","text":"hi"}])") {
    return vantro::testing::must(mailbox.enqueue(s.session_id, request, parts, std::string("p:m"), d));
  }
  NewEntry user_entry(const SessionRow& s, std::string data = R"({"text":"hi"})") {
    return NewEntry{
        .session_id = s.session_id, .turn_seq = 1, .turn_id = turn, .kind = EntryKind::User, .data = std::move(data)};
  }
  std::size_t entry_count(const SessionRow& s) { return must(entries.list(s.session_id)).size(); }
  std::vector<SessionId> pending() { return must(mailbox.sessions_with_pending()); }

  TurnId turn = TurnId::generate();
};

}  // namespace

TEST_F(MailboxTest, EnqueueIsIdempotentPerSessionWhilePending) {
  auto a = new_session();
  auto b = new_session();
  auto first = enqueue(a, "r1", Delivery::steer);
  clock.advance(std::chrono::seconds(5));
  auto again = enqueue(a, "r1", Delivery::queue, R"(["other"])");
  EXPECT_EQ(again, first);
  EXPECT_EQ(again.delivery, Delivery::steer);
  EXPECT_EQ(first.created_at, test_support::test_epoch());
  EXPECT_EQ(must(mailbox.list(a.session_id)).size(), 1u);

  auto other_session = enqueue(b, "r1");
  EXPECT_NE(other_session.submission_id, first.submission_id);

  ASSERT_TRUE(must(mailbox.remove(first.submission_id)));
  auto fresh = enqueue(a, "r1");
  EXPECT_NE(fresh.submission_id, first.submission_id);
}

TEST_F(MailboxTest, ModelRefMustBeProviderQualified) {
  auto s = new_session();
  for (const char* bad : {"model", ":model", "provider:"}) {
    EXPECT_FALSE(mailbox.enqueue(s.session_id, bad, "[]", std::string(bad), Delivery::queue)) << bad;
  }
  EXPECT_TRUE(must(mailbox.list(s.session_id)).empty());
  EXPECT_EQ(must(mailbox.enqueue(s.session_id, "ok", "[]", std::string("p:a:b"), Delivery::queue)).model_ref, "p:a:b");
  EXPECT_EQ(must(mailbox.enqueue(s.session_id, "none", "[]", std::nullopt, Delivery::queue)).model_ref, std::nullopt);
  EXPECT_FALSE(mailbox.enqueue(SessionId::generate(), "x", "[]", std::nullopt, Delivery::queue));
}

TEST_F(MailboxTest, OrderOfArrivalAndPendingSessions) {
  EXPECT_TRUE(pending().empty());
  auto a = new_session();
  auto b = new_session();
  auto a1 = enqueue(a, "1");
  enqueue(b, "2");
  auto a3 = enqueue(a, "3");
  EXPECT_EQ(pending(), (std::vector{a.session_id, b.session_id}));

  ASSERT_TRUE(must(mailbox.set_delivery(a1.submission_id, Delivery::steer)));
  auto list = must(mailbox.list(a.session_id));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].submission_id, a1.submission_id);
  EXPECT_EQ(list[0].delivery, Delivery::steer);
  EXPECT_EQ(list[1].submission_id, a3.submission_id);

  ASSERT_TRUE(must(mailbox.remove(a1.submission_id)));
  EXPECT_EQ(pending(), (std::vector{b.session_id, a.session_id}));

  auto unknown = SubmissionId::generate();
  EXPECT_FALSE(must(mailbox.remove(unknown)));
  EXPECT_FALSE(must(mailbox.set_delivery(unknown, Delivery::steer)));
  auto missing = mailbox.get(unknown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no such submission: " + unknown.to_string());
}

TEST_F(MailboxTest, ConsumeMovesTheSubmissionIntoTheTranscript) {
  auto s = new_session();
  auto row = enqueue(s, "r", Delivery::steer);
  auto stored = mailbox.consume(row.submission_id, user_entry(s), {user_entry(s, "2")});
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->data, R"({"text":"hi"})");
  EXPECT_EQ(entry_count(s), 2u);
  EXPECT_TRUE(must(mailbox.list(s.session_id)).empty());

  // Gone already: nothing is appended.
  auto again = mailbox.consume(row.submission_id, user_entry(s), {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "no such submission: " + row.submission_id.to_string());
  EXPECT_EQ(entry_count(s), 2u);

  // A failing further entry undoes the first one and keeps the row.
  auto kept = enqueue(s, "k", Delivery::steer);
  auto bad = user_entry(s);
  auto payload = must(vantro::objects::ObjectId::from_str("sha256:" + std::string(64, 'a')));
  bad.objects = {{payload, ObjectRole::Payload}, {payload, ObjectRole::Payload}};
  EXPECT_FALSE(mailbox.consume(kept.submission_id, user_entry(s), {bad}));
  EXPECT_EQ(entry_count(s), 2u);
  EXPECT_EQ(must(mailbox.list(s.session_id)).size(), 1u);
}

TEST_F(MailboxTest, ConsumeJoinsTheCallersTransaction) {
  auto s = new_session();
  auto row = enqueue(s, "r", Delivery::steer);
  {
    auto tx = sqlite::Transaction::begin(*conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(mailbox.consume(row.submission_id, user_entry(s), {}));
    EXPECT_TRUE(conn->in_transaction());
    tx->rollback();
  }
  EXPECT_EQ(entry_count(s), 0u);
  EXPECT_EQ(must(mailbox.get(row.submission_id)), row);
}

TEST_F(MailboxTest, UnreadableStoredRowsFailTheRead) {
  auto s = new_session();
  auto row = enqueue(s, "r");
  for (const char* fix : {"UPDATE mailbox SET delivery = 'later'", "UPDATE mailbox SET delivery = 'queue', parts = '{'",
                          "UPDATE mailbox SET parts = '[]', submission_id = 'nope'"}) {
    sql(fix);
    EXPECT_FALSE(mailbox.list(s.session_id)) << fix;
  }
  (void)row;
}

// Processes enqueueing the same requests at once all get the one stored row.
TEST_F(MailboxTest, ConcurrentEnqueueFromProcessesReturnsTheExistingRow) {
  auto s = new_session();
  constexpr int kProcesses = 4;
  constexpr int kRequests = 40;
  const auto outputs = vantro::testing::run_in_processes(kProcesses, [&](int) {
    auto c = open_state_db(dir / "state.db");
    if (!c) return std::string("error: open failed\n");
    MailboxStore m(*c, clock);
    std::string out;
    for (int r = 0; r < kRequests; ++r) {
      auto row = m.enqueue(s.session_id, "req" + std::to_string(r), "[]", std::nullopt, Delivery::queue);
      out += row ? row->submission_id.to_string() : "error:" + row.error().message();
      out += '\n';
    }
    return out;
  });
  std::string all;
  for (const auto& out : outputs) all += out;
  EXPECT_EQ(all.find("error"), std::string::npos) << all;
  auto rows = must(mailbox.list(s.session_id));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRequests));
  std::set<std::string> stored;
  for (const auto& r : rows) stored.insert(r.submission_id.to_string());
  std::size_t lines = 0;
  for (std::size_t pos = 0; (pos = all.find('\n', pos)) != std::string::npos; ++pos) ++lines;
  EXPECT_EQ(lines, static_cast<std::size_t>(kProcesses * kRequests));
  for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_TRUE(stored.count(all.substr(start, end - start)));
}

// Another writer stores the same request between the lookup and the insert: the winner's row comes back.
TEST_F(MailboxTest, EnqueueLosingTheRaceReturnsTheWinnersRow) {
  auto s = new_session();
  auto winner = SubmissionId::generate().to_string();
  sql("CREATE TEMP TRIGGER other_writer BEFORE INSERT ON main.mailbox WHEN NEW.submission_id <> '" + winner +
      "' BEGIN INSERT INTO mailbox (submission_id, session_id, client_request_id, parts, delivery, created_at)"
      " VALUES ('" +
      winner + "', NEW.session_id, NEW.client_request_id, '[1]', 'steer', NEW.created_at); END");
  auto row = mailbox.enqueue(s.session_id, "r", "[]", std::nullopt, Delivery::queue);
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(row->submission_id.to_string(), winner);
  EXPECT_EQ(row->parts, "[1]");
  EXPECT_EQ(must(mailbox.list(s.session_id)).size(), 1u);
}

TEST_F(MailboxTest, ConsumeAllWritesTheInputAndDropsTheRowsTogether) {
  auto objects = must(vantro::objects::FsObjectStore::create(dir / "objects"));
  auto s = new_session();
  auto first = enqueue(s, "a");
  auto second = enqueue(s, "b");
  auto kept = enqueue(s, "c");
  // A row withdrawn meanwhile fails the whole input: its text is among the entries.
  ASSERT_TRUE(must(mailbox.remove(second.submission_id)));
  auto withdrawn = mailbox.consume_all({first.submission_id, second.submission_id}, {user_entry(s)}, objects);
  ASSERT_FALSE(withdrawn);
  EXPECT_TRUE(withdrawn.error().is<StoreError::NotFound>()) << withdrawn.error().message();
  EXPECT_EQ(entry_count(s), 0u);
  EXPECT_EQ(must(mailbox.list(s.session_id)).size(), 2u);

  // A large entry goes to the object store.
  auto large = user_entry(s, R"({"text":")" + std::string(200000, 'x') + R"("})");
  auto stored = mailbox.consume_all({first.submission_id}, {user_entry(s), large}, objects);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->size(), 2u);
  EXPECT_EQ(entry_count(s), 2u);
  auto left = must(mailbox.list(s.session_id));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].submission_id, kept.submission_id);

  // A failing entry keeps every row and writes nothing.
  auto bad = user_entry(s);
  auto payload = must(vantro::objects::ObjectId::from_str("sha256:" + std::string(64, 'a')));
  bad.objects = {{payload, ObjectRole::Payload}, {payload, ObjectRole::Payload}};
  EXPECT_FALSE(mailbox.consume_all({kept.submission_id}, {user_entry(s), bad}, objects));
  EXPECT_EQ(entry_count(s), 2u);
  EXPECT_EQ(must(mailbox.list(s.session_id)).size(), 1u);
}

// A turn that stored only its input gives it back ahead of what came since; once it stored anything else it
// keeps what it took.
TEST_F(MailboxTest, GiveBackReturnsTheInputOfATurnThatStoredNothingElse) {
  auto objects = must(vantro::objects::FsObjectStore::create(dir / "objects"));
  auto s = new_session();
  const auto first = enqueue(s, "a");
  const auto second = enqueue(s, "b");
  VANTRO_ASSERT_OK(mailbox.consume_all({first.submission_id, second.submission_id}, {user_entry(s)}, objects));
  const auto later = enqueue(s, "c");
  ASSERT_TRUE(must(mailbox.give_back(s.session_id, turn, {first, second})));
  EXPECT_EQ(entry_count(s), 0u);
  const auto rows = must(mailbox.list(s.session_id));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], first);
  EXPECT_EQ(rows[1], second);
  EXPECT_EQ(rows[2].submission_id, later.submission_id);

  VANTRO_ASSERT_OK(mailbox.consume_all({first.submission_id}, {user_entry(s)}, objects));
  auto answer = user_entry(s, R"({"text":"an answer"})");
  answer.kind = EntryKind::AssistantText;
  VANTRO_ASSERT_OK(entries.append(answer, objects));
  EXPECT_FALSE(must(mailbox.give_back(s.session_id, turn, {first})));
  EXPECT_EQ(entry_count(s), 2u);
  EXPECT_EQ(must(mailbox.list(s.session_id)).size(), 2u);
}
