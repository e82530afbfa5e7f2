#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../common/tests/temp_dir.hpp"
#include "../src/sync_seam.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::objects {
namespace {

namespace fs = std::filesystem;
using common::testing::TempDir;
using detail::SyncEvent;

std::string sha256_hex(const std::string& bytes) {
  common::Digest sha;
  sha.update(bytes.data(), bytes.size());
  return sha.finish_hex();
}

// Content whose object lands in the fan-out folder `prefix`.
std::string content_in(const std::string& prefix, const std::string& stem) {
  for (int i = 0;; ++i) {
    std::string candidate = stem + std::to_string(i);
    if (sha256_hex(candidate).starts_with(prefix)) return candidate;
  }
}

// Completed syncs, in order, as "file", "root" or "fan-out".
class SyncLog {
 public:
  explicit SyncLog(fs::path root) : root_(std::move(root)) {
    detail::set_sync_seam([this](const SyncEvent& e) { on_event(e); });
  }
  ~SyncLog() { detail::set_sync_seam({}); }
  SyncLog(const SyncLog&) = delete;
  SyncLog& operator=(const SyncLog&) = delete;

  // Holds the first sync of the root (or of a fan-out folder) before it starts until release().
  void hold_first_root_sync() { holding_ = Held::root; }
  void hold_first_fan_out_sync() { holding_ = Held::fan_out; }
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = Held::none;
    changed_.notify_all();
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(done_, {});
  }

 private:
  void on_event(const SyncEvent& e) {
    std::unique_lock lock(mutex_);
    const bool root = e.kind == SyncEvent::Kind::directory && e.path == root_;
    const Held kind = e.kind == SyncEvent::Kind::file ? Held::none : root ? Held::root : Held::fan_out;
    if (!e.done) {
      if (kind != Held::none && kind == holding_ && !held_) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return holding_ == Held::none; });
      }
      return;
    }
    done_.push_back(e.kind == SyncEvent::Kind::file ? "file" : root ? "root" : "fan-out");
  }

  enum class Held { none, root, fan_out };

  fs::path root_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Held holding_ = Held::none;
  bool held_ = false;
  std::vector<std::string> done_;
};

// Thread A made the folder and waits on the disk for the root's sync; thread B's object lands in the same
// folder and must not be handed out before the folder's entry in the root is durable.
TEST(FanOutDurability, APutIntoAFolderAnotherThreadIsStillSyncingSyncsTheRootItself) {
  TempDir tmp;
  auto store = testing::must(FsObjectStore::create(tmp.path() / "objects"));
  SyncLog log(store.root());
  log.hold_first_root_sync();
  const std::string first = content_in("7c", "first ");
  const std::string second = content_in("7c", "second ");

  std::expected<ObjectId, ObjectError> first_id;
  std::thread maker([&] { first_id = store.put(first); });
  log.wait_until_held();
  auto second_id = store.put(second);
  const std::vector<std::string> before_release = log.take();
  log.release();
  maker.join();

  VANTRO_ASSERT_OK(second_id);
  VANTRO_ASSERT_OK(first_id);
  EXPECT_EQ(std::ranges::count(before_release, std::string("root")), 1)
      << "the second put returned before any sync of the root";
  EXPECT_EQ(testing::must(store.read(testing::must(std::move(second_id)))), second);
}

// A folder this store never saw synced (another process made it) costs one root sync, before the id is
// handed out, on a fresh write or on finding the object already there; later puts into it skip that sync.
TEST(FanOutDurability, AFolderNotSeenDurableIsSyncedOnceBeforeItsFirstIdIsHandedOut) {
  TempDir tmp;
  auto store = testing::must(FsObjectStore::create(tmp.path() / "objects"));
  ASSERT_EQ(::mkdir((store.root() / "3e").c_str(), 0755), 0);
  SyncLog log(store.root());

  VANTRO_ASSERT_OK(store.put(content_in("3e", "made elsewhere ")));
  std::vector<std::string> first = log.take();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first.back(), "fan-out");
  EXPECT_EQ(std::ranges::count(first, std::string("file")), 1);
  EXPECT_EQ(std::ranges::count(first, std::string("root")), 1);

  VANTRO_ASSERT_OK(store.put(content_in("3e", "then ")));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"file", "fan-out"}));

  // Another process's store: it did not see the folder synced, so finding the object there is not enough.
  auto other = testing::must(FsObjectStore::create(store.root()));
  VANTRO_ASSERT_OK(other.put(content_in("3e", "then ")));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"file", "fan-out", "root"}));
  VANTRO_ASSERT_OK(other.put(content_in("3e", "then ")));
  EXPECT_EQ(log.take(), std::vector<std::string>{});
}

// The writer renamed the object into place and waits on the disk for its folder's sync; a put of the same
// content finds the file and must not hand its id out before the rename is durable. The object's own
// writer and later finders then know it durable and sync nothing.
TEST(FanOutDurability, APutThatFindsTheObjectSyncsItsFileAndFolderBeforeHandingOutTheId) {
  TempDir tmp;
  auto store = testing::must(FsObjectStore::create(tmp.path() / "objects"));
  const std::string content = content_in("5a", "shared ");
  VANTRO_ASSERT_OK(store.put(content_in("5a", "opens the folder ")));
  SyncLog log(store.root());
  log.hold_first_fan_out_sync();

  std::expected<ObjectId, ObjectError> written;
  std::thread writer([&] { written = store.put(content); });
  log.wait_until_held();
  auto other = testing::must(FsObjectStore::create(store.root()));
  auto found = other.put(content);
  const std::vector<std::string> before_release = log.take();
  log.release();
  writer.join();

  VANTRO_ASSERT_OK(found);
  VANTRO_ASSERT_OK(written);
  EXPECT_EQ(before_release, (std::vector<std::string>{"file", "file", "fan-out", "root"}))
      << "the writer's file, then the finder's file, folder and root";
  log.take();
  VANTRO_ASSERT_OK(store.put(content));
  VANTRO_ASSERT_OK(other.put(content));
  EXPECT_EQ(log.take(), std::vector<std::string>{});

  // A removal through the store forgets what it knew: content put back by anyone is synced again.
  ASSERT_EQ(testing::must(other.remove(testing::must(std::move(found)))), true);
  VANTRO_ASSERT_OK(store.put(content));
  log.take();
  VANTRO_ASSERT_OK(other.put(content));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"file", "fan-out"}));
}

// The collector of another process keeps a fresh object where it is: nothing moved, so nothing to sync before this
// store, which knows the object durable from its own write, gives the id out again.
TEST(FanOutDurability, AFreshObjectAnotherStoreKeepsStaysInPlaceAndNeedsNoSync) {
  TempDir tmp;
  auto store = testing::must(FsObjectStore::create(tmp.path() / "objects"));
  const std::string content = content_in("6b", "kept ");
  const ObjectId id = testing::must(store.put(content));
  auto collector = testing::must(FsObjectStore::create(store.root()));
  SyncLog log(store.root());

  ASSERT_EQ(testing::must(collector.remove_if_older(id, std::chrono::system_clock::time_point{})),
            AgedRemoval::kept_fresh);
  VANTRO_ASSERT_OK(store.put(content));
  EXPECT_EQ(log.take(), std::vector<std::string>{});
  EXPECT_EQ(testing::must(store.read(id)), content);
}

}  // namespace
}  // namespace vantro::objects
