#include "vantro/state/object_gc.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "vantro/testing/state_fixture.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/processes.hpp"

using vantro::testing::must;

namespace vantro::state {
namespace {

using namespace std::chrono;
using test_support::DbTest;
using WallTime = common::Clock::WallTime;

void set_mtime(const std::filesystem::path& path, WallTime t) {
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Forwards to the real store and runs a hook right before a guarded removal, to play a concurrent writer.
class HookedStore final : public objects::ObjectStore {
 public:
  explicit HookedStore(const objects::FsObjectStore& inner) : inner_(inner) {}
  std::function<void(const objects::ObjectId&)> before_remove;

  objects::ObjectAlgo algo() const override { return inner_.algo(); }
  std::expected<objects::ObjectId, objects::ObjectError> put(std::string_view b) const override {
    return inner_.put(b);
  }
  std::expected<objects::ObjectId, objects::ObjectError> put_stream(const std::filesystem::path& p) const override {
    return inner_.put_stream(p);
  }
  std::expected<std::unique_ptr<objects::ObjectReader>, objects::ObjectError> open(
      const objects::ObjectId& id) const override {
    return inner_.open(id);
  }
  std::expected<bool, objects::ObjectError> exists(const objects::ObjectId& id) const override {
    return inner_.exists(id);
  }
  std::expected<std::uint64_t, objects::ObjectError> size(const objects::ObjectId& id) const override {
    return inner_.size(id);
  }
  std::expected<void, objects::ObjectError> list(const objects::ObjectVisitor& v) const override {
    return inner_.list(v);
  }
  std::expected<bool, objects::ObjectError> remove(const objects::ObjectId& id) const override {
    return inner_.remove(id);
  }
  std::expected<objects::AgedRemoval, objects::ObjectError> remove_if_older(const objects::ObjectId& id,
                                                                            WallTime cutoff) const override {
    if (before_remove) before_remove(id);
    return inner_.remove_if_older(id, cutoff);
  }

 private:
  const objects::FsObjectStore& inner_;
};

class GcTest : public DbTest {
 protected:
  GcTest() : now(clock->now()), s(session(workspace().workspace_id)) {}

  // An object whose last write lies `age` before now.
  objects::ObjectId put_aged(const std::string& bytes, nanoseconds age) {
    auto id = vantro::testing::must(objects.put(bytes));
    set_mtime(objects.object_path(id), now - duration_cast<WallTime::duration>(age));
    return id;
  }
  bool present(const objects::ObjectId& id) const { return objects.exists(id).value(); }

  WallTime now;
  store::SessionRow s;
};

TEST_F(GcTest, DeletesOnlyOldObjectsThatNothingNames) {
  const auto named = put_aged("named", hours{48});
  const auto task_output = put_aged("task output", hours{48});
  const auto exactly_a_day = put_aged("exactly a day", kObjectGcMinAge);
  const auto just_younger = put_aged("just younger", kObjectGcMinAge - nanoseconds{1000});
  const auto future = put_aged("future", -hours{1});
  entry(s.session_id, 1, named);
  task_table();
  task_result(R"({"kind":"process","exit_code":2,"output_object_id":")" + task_output.to_string() +
              R"(","output_chars":11})");

  auto stats = sweep_objects(db, objects, now, kObjectGcMinAge);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(*stats, (SweepStats{.scanned = 5, .referenced = 2, .too_young = 2, .deleted = 1, .bytes_freed = 13}));
  EXPECT_FALSE(present(exactly_a_day));
  for (const auto& kept : {named, task_output, just_younger, future}) EXPECT_TRUE(present(kept));
}

// Files a crashed write left in the store's temporary folder go once they are as old as any object
// that may be removed; a write still in progress is young and stays.
TEST_F(GcTest, LeftoverTemporaryFilesOfCrashedWritesAreRemoved) {
  const auto kept = put_aged("kept", hours{1});
  const auto tmp = objects.object_path(kept).parent_path().parent_path() / "tmp";
  for (const char* name : {"tmp-1-2-3", "tmp-4-5-6", "not-ours"}) std::ofstream(tmp / name) << "partial";
  set_mtime(tmp / "tmp-1-2-3", now - hours{48});
  set_mtime(tmp / "not-ours", now - hours{48});
  auto stats = sweep_objects(db, objects, now, kObjectGcMinAge);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->temporaries_removed, 1u);
  EXPECT_FALSE(std::filesystem::exists(tmp / "tmp-1-2-3"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "tmp-4-5-6"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "not-ours"));
  EXPECT_TRUE(present(kept));
}

TEST_F(GcTest, YoungStoreLeavesTheDatabaseUnread) {
  put_aged("a", hours{1});
  put_aged("b", hours{2});
  // Any read of the references would now fail the sweep.
  sql("ALTER TABLE entry_object RENAME TO entry_object_gone");
  auto stats = sweep_objects(db, objects, now, kObjectGcMinAge);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(*stats, (SweepStats{.scanned = 2, .too_young = 2}));

  put_aged("old", hours{30});
  EXPECT_FALSE(sweep_objects(db, objects, now, kObjectGcMinAge));
}

TEST_F(GcTest, AnUnreadableRowIsSkippedAndTheSweepGoesOn) {
  const auto named = put_aged("named", hours{48});
  const auto loose = put_aged("loose", hours{48});
  entry(s.session_id, 1, named);
  entry(s.session_id, 1);
  sql("INSERT INTO entry_object (entry_id, object_id, role) SELECT entry_id, 'not an id', 'output'"
      " FROM session_entry WHERE seq = 2");
  task_table();
  task_result("{broken");

  auto stats = sweep_objects(db, objects, now, kObjectGcMinAge);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->deleted, 1u);
  EXPECT_EQ(stats->referenced, 1u);
  EXPECT_TRUE(present(named));
  EXPECT_FALSE(present(loose));
}

TEST_F(GcTest, ObjectsGoneOrFailingToGoAreCountedAndSkipped) {
  const auto vanished = put_aged("vanished", hours{48});
  const auto loose = put_aged("loose", hours{48});
  HookedStore store(objects);
  store.before_remove = [&](const objects::ObjectId& id) {
    if (id == vanished) {
      ASSERT_TRUE(objects.remove(id).value());  // another process got there first
    }
  };
  auto stats = sweep_objects(db, store, now, kObjectGcMinAge);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->delete_failed, 1u);
  EXPECT_EQ(stats->deleted, 1u);
  EXPECT_FALSE(present(loose));
}

// A writer stores its object (again) and then inserts the entry naming it, while the sweep runs.
TEST_F(GcTest, AnObjectStoredJustBeforeItsEntrySurvivesACollection) {
  const auto restored = put_aged("restored", hours{48});
  const auto named_late = put_aged("named late", hours{48});
  HookedStore store(objects);
  bool writer_ran = false;
  store.before_remove = [&](const objects::ObjectId& id) {
    if (writer_ran) return;
    writer_ran = true;
    // Both candidates were unreferenced when the sweep read the references. The writer now stores the
    // first again and names both in new entries: the one about to be removed after the sweep's last check.
    ASSERT_EQ(must(objects.put("restored")), restored);
    entry(s.session_id, 1, restored);
    entry(s.session_id, 1, id == restored ? named_late : restored);
  };
  auto stats = sweep_objects(db, store, now, kObjectGcMinAge);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_TRUE(writer_ran);
  EXPECT_TRUE(present(restored));
  EXPECT_EQ(stats->deleted, 0u);
  EXPECT_EQ(stats->deleted + stats->too_young + stats->referenced, 2u);
}

TEST_F(GcTest, ConcurrentWritersNeverLoseANamedObject) {
  constexpr int kObjects = 200;
  std::vector<objects::ObjectId> ids;
  for (int i = 0; i < kObjects; ++i) ids.push_back(put_aged("object " + std::to_string(i), hours{48}));

  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kObjects; ++i) {
      ASSERT_TRUE(objects.put("object " + std::to_string(i)));  // stored first, then named
      entry(s.session_id, 1, ids[i]);
    }
    done = true;
  });
  do {
    auto stats = sweep_objects(db, objects, clock->now(), kObjectGcMinAge);
    ASSERT_TRUE(stats) << stats.error();
  } while (!done);
  writer.join();
  for (int i = 0; i < kObjects; ++i) EXPECT_TRUE(present(ids[i])) << i;
}

TEST_F(GcTest, OnePassPerIntervalAcrossProcesses) {
  const auto loose = put_aged("loose", hours{48});
  constexpr int kProcesses = 4;
  std::string results;
  for (const auto& out : vantro::testing::run_in_processes(kProcesses, [&](int) {
         auto conn = store::open_state_db(dir.path() / "state.db");
         auto store = objects::FsObjectStore::create(dir.path() / "objects");
         if (!conn || !store) return std::string("e");
         StateDb own(std::move(*conn), common::system_clock());
         switch (run_object_gc_pass(own, *store, kObjectGcInterval)) {
           case GcPass::swept: return std::string("s");
           case GcPass::too_soon: return std::string("t");
           default: return std::string("e");
         }
       }))
    results += out;
  EXPECT_EQ(std::count(results.begin(), results.end(), 's'), 1) << results;
  EXPECT_EQ(std::count(results.begin(), results.end(), 't'), kProcesses - 1) << results;
  EXPECT_FALSE(present(loose));

  // A later start within the interval deletes nothing.
  const auto later = put_aged("later", hours{48});
  EXPECT_EQ(run_object_gc_pass(db, objects, kObjectGcInterval), GcPass::too_soon);
  EXPECT_TRUE(present(later));
}

TEST_F(GcTest, TheSpawnedThreadSweepsOnItsOwn) {
  const auto loose = put_aged("loose", hours{48});
  auto shared = std::make_shared<objects::FsObjectStore>(objects);
  ASSERT_TRUE(spawn_object_gc(db, shared, kObjectGcInterval, nanoseconds::zero()));
  for (int i = 0; i < 1000 && present(loose); ++i) std::this_thread::sleep_for(milliseconds{10});
  EXPECT_FALSE(present(loose));
}

}  // namespace
}  // namespace vantro::state
