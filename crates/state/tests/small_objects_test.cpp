#include "vantro/state/small_objects.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "vantro/common/digest.hpp"
#include "vantro/state/object_gc.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/state_fixture.hpp"

using vantro::testing::must;

namespace vantro::state {
namespace {

using namespace std::chrono;
using test_support::DbTest;

class SmallObjectsTest : public DbTest {
 protected:
  std::shared_ptr<const objects::FsObjectStore> files =
      std::make_shared<const objects::FsObjectStore>(must(objects::FsObjectStore::create(dir.path() / "objects")));
  SmallObjectStore store{db, files};

  bool as_file(const objects::ObjectId& id) const { return std::filesystem::exists(files->object_path(id)); }
  std::int64_t rows() const { return count("SELECT COUNT(*) FROM small_object"); }
};

TEST_F(SmallObjectsTest, SmallContentIsARowLargeContentAFileAndBothReadTheSame) {
  const std::string small = "hi 1\n";
  const std::string at_limit(kSmallObjectBytes, 'x');
  const std::string large(kSmallObjectBytes + 1, 'y');
  const std::string binary("\0\xff\n\0", 4);
  for (const std::string* bytes : {&small, &at_limit, &large, &binary}) {
    const auto id = must(store.put(*bytes));
    EXPECT_EQ(id.to_string(), "sha256:" + common::sha256_hex(*bytes));
    EXPECT_EQ(must(store.read(id)), *bytes);
    EXPECT_EQ(must(store.size(id)), bytes->size());
    EXPECT_TRUE(must(store.exists(id)));
    EXPECT_EQ(as_file(id), bytes == &large);
  }
  EXPECT_EQ(rows(), 3);
  // Stored again: still one row.
  (void)must(store.put(small));
  EXPECT_EQ(rows(), 3);
  const objects::ObjectId missing{objects::ObjectAlgo::Sha256, std::string(64, '0')};
  EXPECT_FALSE(must(store.exists(missing)));
  EXPECT_TRUE(store.read(missing).error().is<objects::ObjectError::NotFound>());
}

// Empty content is an object like any other, also when its view has no pointer (an empty buffer's has none).
TEST_F(SmallObjectsTest, EmptyContentIsStoredHoweverItIsGiven) {
  const auto from_file_store = must(files->put(""));
  for (const std::string_view empty : {std::string_view{}, std::string_view("")}) {
    auto id = store.put(empty);
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(*id, from_file_store);
    EXPECT_EQ(must(store.read(*id)), "");
    EXPECT_EQ(must(store.size(*id)), 0u);
  }
}

// The database cannot grow (as on a full disk): the put says the disk is full, as a file's would.
TEST_F(SmallObjectsTest, APutThatDoesNotFitSaysTheDiskIsFull) {
  must(db.with([](auto& conn, auto&) -> std::expected<void, store::sqlite::SqliteError> {
    auto pages = conn.pragma_int("page_count");
    if (!pages) return std::unexpected(pages.error());
    return conn.execute_batch("PRAGMA max_page_count = " + std::to_string(*pages));
  }));
  auto put = store.put(std::string(kSmallObjectBytes, 'z'));
  ASSERT_FALSE(put);
  EXPECT_TRUE(put.error().full_disk_path().has_value()) << put.error().message();
}

// What a program killed right after the put leaves is read by the next one.
TEST_F(SmallObjectsTest, AStoredSmallObjectReadsBackAfterAKillAndAReopen) {
  const std::string bytes = "hi 7\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto child_db = test_support::open_db(dir.path(), clock);
    SmallObjectStore child_store(child_db, files);
    if (!child_store.put(bytes)) ::_exit(1);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto reopened = test_support::open_db(dir.path(), clock);
  SmallObjectStore again(reopened, files);
  EXPECT_EQ(must(again.read(must(objects::ObjectId::from_str("sha256:" + common::sha256_hex(bytes))))), bytes);
}

// A put called back from inside an operation that holds the handle joins it (and its transaction); an open
// on another thread while a holder waits for it does not wait for the holder.
TEST_F(SmallObjectsTest, APutInsideAHoldJoinsItAndAnOpenElsewhereDoesNotWaitForIt) {
  const auto first = must(store.put("first"));
  auto rolled_back = db.with([&](auto& conn, auto&) {
    auto tx = must(store::sqlite::Transaction::begin(conn));
    auto id = store.put("inside");
    auto read_elsewhere = std::async(std::launch::async, [&] { return store.read(first); });
    EXPECT_EQ(must(read_elsewhere.get()), "first");
    return id;  // the transaction rolls back with the put
  });
  ASSERT_TRUE(rolled_back);
  EXPECT_FALSE(must(store.exists(*rolled_back)));
  EXPECT_EQ(rows(), 1);
}

TEST_F(SmallObjectsTest, CollectionRemovesUnnamedOldRowsAndKeepsNamedAndYoungOnes) {
  const auto s = session(workspace().workspace_id);
  const auto named = must(store.put("named"));
  const auto loose = must(store.put("loose"));
  entry(s.session_id, 1, named);
  const auto later = clock->now() + kObjectGcMinAge + hours{1};
  clock->set_wall(later - hours{2});
  const auto young = must(store.put("young"));

  auto stats = sweep_objects(db, store, later, kObjectGcMinAge);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->deleted, 1u);
  EXPECT_EQ(stats->bytes_freed, 5u);
  EXPECT_FALSE(must(store.exists(loose)));
  for (const auto& kept : {named, young}) EXPECT_TRUE(must(store.exists(kept)));
  EXPECT_EQ(must(store.remove_if_older(young, later - hours{3})), objects::AgedRemoval::kept_fresh);
  EXPECT_EQ(must(store.remove_if_older(young, later)), objects::AgedRemoval::removed);
  EXPECT_EQ(must(store.remove_if_older(young, later)), objects::AgedRemoval::absent);
  EXPECT_TRUE(must(store.remove(named)));
  EXPECT_FALSE(must(store.remove(named)));
}

}  // namespace
}  // namespace vantro::state
