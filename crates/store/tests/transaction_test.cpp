// Transactions on a connection that keeps its BEGIN and COMMIT prepared: a failed one must leave the
// connection as usable as a fresh one.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "temp_dir.hpp"
#include "vantro/store/sqlite.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::store::sqlite {
namespace {

using vantro::testing::must;

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VANTRO_ASSERT_OK(
        a.execute_batch("PRAGMA foreign_keys = ON;"
                        "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                        "CREATE TABLE child (pid INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);"));
  }

  std::int64_t count(Connection& conn, const char* table) {
    auto stmt = must(conn.prepare(std::string("SELECT COUNT(*) FROM ") + table));
    EXPECT_TRUE(must(stmt.step()));
    return must(stmt.int64(0));
  }

  vantro::store::test_support::TempDir dir;
  Connection a = must(Connection::open(dir.path() / "t.db"));
};

TEST_F(TransactionTest, FailedCommitRollsBackAndTheNextTransactionCommits) {
  {
    auto tx = must(Transaction::begin(a));
    VANTRO_ASSERT_OK(a.execute_batch("INSERT INTO child (pid) VALUES (1);"));
    auto committed = tx.commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().code, SQLITE_CONSTRAINT);
  }
  EXPECT_FALSE(a.in_transaction());
  EXPECT_EQ(count(a, "child"), 0);

  for (int round = 0; round < 2; ++round) {
    auto tx = must(Transaction::begin(a));
    VANTRO_ASSERT_OK(
        a.execute_batch("INSERT INTO parent DEFAULT VALUES; INSERT INTO child SELECT MAX(id) FROM parent;"));
    VANTRO_ASSERT_OK(tx.commit());
  }
  EXPECT_EQ(count(a, "child"), 2);

  {
    auto tx = must(Transaction::begin(a));
    VANTRO_ASSERT_OK(a.execute_batch("INSERT INTO parent DEFAULT VALUES;"));
  }  // dropped: rolled back
  EXPECT_FALSE(a.in_transaction());
  EXPECT_EQ(count(a, "parent"), 2);
}

// The file may grow no further (as on a full disk): the failed transaction stores none of its rows, and the
// kept statements begin and commit the next one once there is room again.
TEST_F(TransactionTest, AFullDatabaseStoresNothingAndTheNextTransactionCommits) {
  VANTRO_ASSERT_OK(a.execute_batch("CREATE TABLE blob (b BLOB);"));
  const std::int64_t pages = must(a.pragma_int("page_count"));
  VANTRO_ASSERT_OK(a.execute_batch("PRAGMA max_page_count = " + std::to_string(pages + 2)));
  {
    auto tx = must(Transaction::begin(a));
    VANTRO_ASSERT_OK(a.execute_batch("INSERT INTO parent DEFAULT VALUES;"));
    auto full = a.execute_batch("INSERT INTO blob VALUES (zeroblob(1000000));");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, SQLITE_FULL);
    auto committed = tx.commit();
    if (committed) ADD_FAILURE() << "a transaction whose statement failed on a full file committed";
  }
  EXPECT_FALSE(a.in_transaction());
  EXPECT_EQ(count(a, "parent"), 0);
  EXPECT_EQ(count(a, "blob"), 0);

  VANTRO_ASSERT_OK(a.execute_batch("PRAGMA max_page_count = 1000000"));
  auto tx = must(Transaction::begin(a));
  VANTRO_ASSERT_OK(a.execute_batch("INSERT INTO parent DEFAULT VALUES; INSERT INTO blob VALUES (zeroblob(100000));"));
  VANTRO_ASSERT_OK(tx.commit());
  EXPECT_EQ(count(a, "parent"), 1);
  EXPECT_EQ(count(a, "blob"), 1);
}

TEST_F(TransactionTest, BusyBeginIsReportedAndTheNextBeginSucceeds) {
  Connection b = must(Connection::open(dir.path() / "t.db"));
  auto held = must(Transaction::begin(a));
  auto refused = Transaction::begin(b);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_busy());
  EXPECT_FALSE(b.in_transaction());
  VANTRO_ASSERT_OK(held.commit());

  auto tx = must(Transaction::begin(b));
  VANTRO_ASSERT_OK(b.execute_batch("INSERT INTO parent DEFAULT VALUES;"));
  VANTRO_ASSERT_OK(tx.commit());
  EXPECT_EQ(count(a, "parent"), 1);
}

}  // namespace
}  // namespace vantro::store::sqlite
