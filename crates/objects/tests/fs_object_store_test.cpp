#include "vantro/objects/fs_object_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "../../common/tests/temp_dir.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::objects {
namespace {

namespace fs = std::filesystem;
using common::testing::TempDir;

const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::size_t count_entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

void set_old_mtime(const fs::path& p) {
  struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

std::int64_t mtime_secs(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mtim.tv_sec;
}

TEST(FsObjectStore, PutReadSizeAndLayout) {
  TempDir tmp;
  auto store = FsObjectStore::create(tmp.path() / "a" / "objects");
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "objects" / "tmp"));

  auto id = store->put("abc");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->to_string(), "sha256:" + kAbcSha);
  EXPECT_TRUE(fs::is_regular_file(store->root() / "ba" / kAbcSha.substr(2)));
  EXPECT_EQ(store->read(*id).value(), "abc");
  EXPECT_EQ(store->size(*id).value(), 3u);
  EXPECT_TRUE(store->exists(*id).value());

  auto empty = store->put("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->hex, kEmptySha);
  EXPECT_EQ(store->read(*empty).value(), "");
  EXPECT_EQ(count_entries(store->root() / "tmp"), 0u);
}

TEST(FsObjectStore, StoringPresentContentRefreshesItAndLeavesNoTemporaryFile) {
  TempDir tmp;
  auto store = FsObjectStore::create(tmp.path()).value();
  auto id = store.put("same").value();
  const auto path = store.object_path(id);
  set_old_mtime(path);

  // An old object about to be referenced again must not look collectable.
  EXPECT_EQ(store.put("same").value(), id);
  EXPECT_GT(mtime_secs(path), 1'000'000'000);

  set_old_mtime(path);
  std::ofstream(tmp.path() / "src.bin") << "same";
  EXPECT_EQ(store.put_stream(tmp.path() / "src.bin").value(), id);
  EXPECT_GT(mtime_secs(path), 1'000'000'000);
  EXPECT_EQ(count_entries(store.root() / "tmp"), 0u);
}

TEST(FsObjectStore, PutStreamStoresAFileAndReportsAMissingSource) {
  TempDir tmp;
  auto store = FsObjectStore::create(tmp.path() / "objects").value();
  std::string big(300'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  std::ofstream(tmp.path() / "big.bin", std::ios::binary) << big;

  auto id = store.put_stream(tmp.path() / "big.bin");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, store.put(big).value());
  EXPECT_EQ(store.read(*id).value(), big);

  // Small reads (through the reader's buffer) and large ones give the same bytes.
  auto reader = store.open(*id).value();
  std::string pieces;
  char small[1000];
  for (auto n = reader->read(small).value(); n > 0; n = reader->read(small).value()) pieces.append(small, n);
  EXPECT_EQ(pieces, big);

  auto missing = store.put_stream(tmp.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<ObjectError::Io>());
  EXPECT_EQ(count_entries(store.root() / "tmp"), 0u);
}

TEST(FsObjectStore, AbsentObjectsAndRemoval) {
  TempDir tmp;
  auto store = FsObjectStore::create(tmp.path()).value();
  ObjectId absent{ObjectAlgo::Sha256, kAbcSha};
  EXPECT_EQ(store.size(absent).error().message(), "object not found: sha256:" + kAbcSha);
  EXPECT_TRUE(store.open(absent).error().is<ObjectError::NotFound>());
  EXPECT_TRUE(store.read(absent).error().is<ObjectError::NotFound>());
  EXPECT_FALSE(store.exists(absent).value());

  auto id = store.put("abc").value();
  EXPECT_TRUE(store.remove(id).value());
  EXPECT_FALSE(store.remove(id).value());
  EXPECT_TRUE(fs::is_directory(store.root() / "ba"));
}

// Runs `fn` in a child that a watchdog ends, so a read that would wait forever fails the test instead.
bool returns_in_child(const std::function<void()>& fn) {
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(60);
    fn();
    ::_exit(0);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FsObjectStore, OnlyAPlainFileIsReadAsAnObject) {
  TempDir tmp;
  auto store = FsObjectStore::create(tmp.path() / "objects").value();
  std::ofstream(tmp.path() / "plain") << "abc";
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0644), 0);
  const ObjectId id{ObjectAlgo::Sha256, kAbcSha};
  const fs::path target = store.root() / "ba" / kAbcSha.substr(2);
  fs::create_directories(target.parent_path());
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0); }},
      {"link to a fifo", [&] { fs::create_symlink(tmp.path() / "fifo", target); }},
      {"link to the right bytes", [&] { fs::create_symlink(tmp.path() / "plain", target); }},
  };
  for (const auto& [name, place] : cases) {
    SCOPED_TRACE(name);
    place();
    ASSERT_TRUE(returns_in_child([&] { (void)store.open(id); }));
    auto opened = store.open(id);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "corrupt object sha256:" + kAbcSha + ": not a regular file");
    EXPECT_TRUE(store.read(id).error().is<ObjectError::Corrupt>());
    fs::remove(target);
  }
}

TEST(FsObjectStore, WhatIsNotAPlainFileIsNoObjectAndAPutReplacesIt) {
  TempDir tmp;
  auto store = FsObjectStore::create(tmp.path() / "objects").value();
  std::ofstream(tmp.path() / "plain") << "abc";
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0644), 0);
  const ObjectId id{ObjectAlgo::Sha256, kAbcSha};
  const fs::path target = store.root() / "ba" / kAbcSha.substr(2);
  fs::create_directories(target.parent_path());
  std::ofstream(tmp.path() / "abc-source") << "abc";
  const std::vector<std::pair<std::string, std::function<void()>>> places = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0); }},
      {"link to the right bytes", [&] { fs::create_symlink(tmp.path() / "plain", target); }},
      {"dangling link", [&] { fs::create_symlink(tmp.path() / "nothing", target); }},
  };
  const std::vector<std::pair<std::string, std::function<std::expected<ObjectId, ObjectError>()>>> writes = {
      {"put", [&] { return store.put("abc"); }},
      {"put_stream", [&] { return store.put_stream(tmp.path() / "abc-source"); }},
  };
  for (const auto& [place_name, place] : places) {
    for (const auto& [write_name, write] : writes) {
      SCOPED_TRACE(place_name + " / " + write_name);
      place();
      EXPECT_FALSE(store.exists(id).value());
      auto size = store.size(id);
      ASSERT_FALSE(size);
      EXPECT_TRUE(size.error().is<ObjectError::Corrupt>());
      EXPECT_EQ(write().value(), id);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
      EXPECT_TRUE(store.exists(id).value());
      EXPECT_EQ(store.size(id).value(), 3u);
      EXPECT_EQ(store.read(id).value(), "abc");
      // The link's own target was left alone.
      EXPECT_TRUE(fs::is_fifo(tmp.path() / "fifo"));
      EXPECT_EQ(count_entries(store.root() / "tmp"), 0u);
      fs::remove(target);
    }
  }
}

TEST(FsObjectStore, RemovalGuardedByWriteTimeKeepsRefreshedObjects) {
  TempDir tmp;
  auto store = FsObjectStore::create(tmp.path() / "objects");
  ASSERT_TRUE(store);
  const auto cutoff = std::chrono::system_clock::time_point{std::chrono::seconds{2'000'000'000}};

  auto old_id = store->put("old");
  ASSERT_TRUE(old_id);
  set_old_mtime(store->object_path(*old_id));
  EXPECT_EQ(store->remove_if_older(*old_id, cutoff).value(), AgedRemoval::removed);
  EXPECT_FALSE(store->exists(*old_id).value());
  EXPECT_EQ(store->remove_if_older(*old_id, cutoff).value(), AgedRemoval::absent);

  // Stored again after going old: the refreshed write time wins and the object is back in place.
  auto again = store->put("again");
  ASSERT_TRUE(again);
  set_old_mtime(store->object_path(*again));
  ASSERT_TRUE(store->put("again"));
  EXPECT_EQ(store->remove_if_older(*again, std::chrono::system_clock::now() - std::chrono::hours{24}).value(),
            AgedRemoval::kept_fresh);
  EXPECT_EQ(store->read(*again).value(), "again");
  EXPECT_EQ(count_entries(store->root() / "tmp"), 0u);
}

// A collector sweeping a fresh object while a reader opens it in a tight loop: the object never leaves its name.
TEST(FsObjectStore, OpensRacingTheRemovalOfAKeptObjectAlwaysFindIt) {
  TempDir tmp;
  auto store = FsObjectStore::create(tmp.path() / "objects");
  ASSERT_TRUE(store);
  const ObjectId id = testing::must(store->put("kept"));
  const auto cutoff = std::chrono::system_clock::now() - std::chrono::hours{1};
  std::atomic<bool> done{false};
  std::atomic<int> not_found{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto opened = store->open(id);
      if (!opened && opened.error().is<ObjectError::NotFound>()) not_found.fetch_add(1);
    }
  });
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(store->remove_if_older(id, cutoff).value(), AgedRemoval::kept_fresh);
  done = true;
  reader.join();
  EXPECT_EQ(not_found.load(), 0);
}

// A put in another store that finds the object and refreshes it just as a removal looks at it: from the put's return
// on the object is under its name, whatever the removal decides.
TEST(FsObjectStore, AnObjectAPutRefreshesStaysUnderItsNameWhileARemovalJudgesIt) {
  TempDir tmp;
  auto remover = FsObjectStore::create(tmp.path() / "objects");
  auto writer = FsObjectStore::create(tmp.path() / "objects");
  ASSERT_TRUE(remover && writer);
  const ObjectId id = testing::must(writer->put("refreshed"));
  const fs::path target = writer->object_path(id);
  const auto cutoff = std::chrono::system_clock::now() - std::chrono::hours{1};
  int not_found = 0;
  for (int i = 0; i < 4000; ++i) {
    // Old again for this round (written before the cutoff).
    const struct timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), old, 0), 0);
    std::atomic<int> go{0};
    std::string removal_said;
    std::thread removal([&] {
      go.fetch_add(1);
      while (go.load() < 2) {
      }
      auto r = remover->remove_if_older(id, cutoff);
      removal_said = r ? std::to_string(static_cast<int>(*r)) : r.error().message();
    });
    go.fetch_add(1);
    while (go.load() < 2) {
    }
    for (int spin = 0; spin < i % 64; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
    ASSERT_TRUE(writer->put("refreshed"));
    auto opened = writer->open(id);
    if (!opened && opened.error().is<ObjectError::NotFound>()) ++not_found;
    removal.join();
    if (!writer->exists(id).value_or(false)) {
      std::string left;
      for (const auto& e : fs::directory_iterator(writer->root() / "tmp")) left += e.path().filename().string() + " ";
      FAIL() << "round " << i << " left: " << left << " removal: " << removal_said
             << " open: " << (opened ? "found" : opened.error().message());
    }
  }
  EXPECT_EQ(not_found, 0);
}

// A removal that stopped (or died) while it held an object aside: each look at the object waits a moment for its
// judgement, then puts the object back and finds it.
TEST(FsObjectStore, ALookPutsBackAnObjectAStoppedRemovalHoldsAside) {
  const std::map<std::string, std::function<bool(const FsObjectStore&, const ObjectId&)>> looks = {
      {"open", [](const FsObjectStore& s, const ObjectId& id) { return s.read(id).value_or("") == "held"; }},
      {"size", [](const FsObjectStore& s, const ObjectId& id) { return s.size(id).value_or(0) == 4; }},
      {"exists", [](const FsObjectStore& s, const ObjectId& id) { return s.exists(id).value_or(false); }},
  };
  for (const auto& [name, look] : looks) {
    TempDir tmp;
    auto store = FsObjectStore::create(tmp.path() / "objects");
    ASSERT_TRUE(store);
    const ObjectId id = testing::must(store->put("held"));
    const fs::path aside = store->root() / "tmp" / ("aside-" + id.hex + "-1-2-3");
    ASSERT_EQ(::rename(store->object_path(id).c_str(), aside.c_str()), 0);
    EXPECT_TRUE(look(*store, id)) << name;
    EXPECT_EQ(count_entries(store->root() / "tmp"), 0u) << name;
  }
}

// What a removal cut short between its rename aside and its judgement leaves: the sweep of temporary files puts the
// object back under its name instead of deleting it.
TEST(FsObjectStore, ObjectLeftAsideByAnInterruptedRemovalIsPutBack) {
  TempDir tmp;
  auto store = FsObjectStore::create(tmp.path() / "objects");
  ASSERT_TRUE(store);
  const ObjectId id = testing::must(store->put("kept"));
  const fs::path aside = store->root() / "tmp" / ("aside-" + id.hex + "-1-2-3");
  ASSERT_EQ(::rename(store->object_path(id).c_str(), aside.c_str()), 0);
  EXPECT_EQ(store->remove_stale_temporaries(std::chrono::system_clock::now() + std::chrono::hours{1}).value(), 0u);
  EXPECT_EQ(store->read(id).value(), "kept");
  EXPECT_EQ(count_entries(store->root() / "tmp"), 0u);
}

TEST(FsObjectStore, GitIdentifiersAreRefusedBeforeTouchingTheDisk) {
  TempDir tmp;
  auto store = FsObjectStore::create(tmp.path()).value();
  ObjectId git{ObjectAlgo::GitSha1, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"};
  const std::string text = "object id algorithm mismatch: store is sha256, id is git-sha1";
  EXPECT_EQ(store.open(git).error().message(), text);
  EXPECT_EQ(store.exists(git).error().message(), text);
  EXPECT_EQ(store.size(git).error().message(), text);
  EXPECT_EQ(store.read(git).error().message(), text);
  EXPECT_EQ(store.remove(git).error().message(), text);
  EXPECT_EQ(store.check_algo(git).error().message(), text);
}

TEST(FsObjectStore, ListReportsObjectsOnlyAndStopsAtAVisitorError) {
  TempDir tmp;
  auto missing_root = FsObjectStore::create(tmp.path() / "gone").value();
  fs::remove_all(tmp.path() / "gone");
  int calls = 0;
  EXPECT_TRUE(missing_root.list([&](const ListedObject&) -> std::expected<void, ObjectError> {
    ++calls;
    return {};
  }));
  EXPECT_EQ(calls, 0);

  auto store = FsObjectStore::create(tmp.path() / "objects").value();
  auto a = store.put("abc").value();
  auto e = store.put("").value();
  const auto& root = store.root();
  std::ofstream(root / "tmp" / ("ab" + std::string(62, 'c')));  // in tmp
  std::ofstream(root / "loose");                                // directly in the root
  fs::create_directories(root / "ab" / std::string(62, 'd'));   // folder in a fan-out folder
  std::ofstream(root / "ab" / "short");                         // not 62 hex digits
  std::ofstream(root / "ab" / std::string(62, 'g'));            // not hex
  fs::create_symlink(root / "ba", root / "cd");                 // link to a fan-out folder
  std::string upper(62, 'E');
  std::ofstream(root / "ab" / upper) << "xy";  // upper case lists in lower case

  std::map<std::string, std::uint64_t> seen;
  ASSERT_TRUE(store.list([&](const ListedObject& o) -> std::expected<void, ObjectError> {
    seen[o.id.to_string()] = o.size;
    EXPECT_GT(o.modified.time_since_epoch().count(), 0);
    return {};
  }));
  std::map<std::string, std::uint64_t> expected{
      {a.to_string(), 3}, {e.to_string(), 0}, {"sha256:ab" + std::string(62, 'e'), 2}};
  EXPECT_EQ(seen, expected);

  calls = 0;
  auto stopped = store.list([&](const ListedObject&) -> std::expected<void, ObjectError> {
    ++calls;
    return std::unexpected(ObjectError::Backend{"visitor says stop"});
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "visitor says stop");
  EXPECT_EQ(calls, 1);
}

TEST(FsObjectStore, FailedWriteRemovesItsTemporaryFile) {
  TempDir tmp;
  auto store = FsObjectStore::create(tmp.path()).value();
  // A plain file in place of the fan-out folder makes the rename fail after the write.
  std::ofstream(tmp.path() / "ba");
  auto r = store.put("abc");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<ObjectError::Io>());
  std::ofstream(tmp.path() / "src.bin") << "abc";
  EXPECT_FALSE(store.put_stream(tmp.path() / "src.bin"));
  EXPECT_EQ(count_entries(store.root() / "tmp"), 0u);
}

// A young store: most puts open a fan-out folder, often the same one from two threads at once. Each put
// that returns names an object readable at once, and nothing is left in the temporary folder.
TEST(FsObjectStore, ThreadsFillingAFreshStoreFindEachObjectAtOnce) {
  TempDir tmp;
  auto store = testing::must(FsObjectStore::create(tmp.path() / "objects"));
  constexpr int kThreads = 8;
  constexpr int kEach = 64;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string content = "output " + std::to_string(t) + "/" + std::to_string(i);
        auto id = store.put(content);
        if (!id) {
          failures[t] = id.error().message();
          return;
        }
        if (auto back = store.read(*id); !back || *back != content) {
          failures[t] = "not read back: " + content;
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  std::size_t listed = 0;
  VANTRO_ASSERT_OK(store.list([&](const ListedObject&) -> std::expected<void, ObjectError> {
    ++listed;
    return {};
  }));
  EXPECT_EQ(listed, std::size_t{kThreads * kEach});
  EXPECT_EQ(count_entries(store.root() / "tmp"), 0u);
}

TEST(FsObjectStore, TwoProcessesStoringTheSameContentBothSucceed) {
  TempDir tmp;
  auto store = FsObjectStore::create(tmp.path()).value();
  const std::string content(200'000, 'z');
  std::ofstream(tmp.path() / "src.bin") << content;
  auto hammer = [&] {
    for (int i = 0; i < 200; ++i) {
      if (!store.put(content) || !store.put_stream(tmp.path() / "src.bin")) return false;
      if (i % 10 == 0) store.remove(store.put("").value()).value();  // appear and vanish
    }
    return true;
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(hammer() ? 0 : 1);
  bool parent_ok = hammer();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(parent_ok);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto id = store.put(content).value();
  EXPECT_EQ(store.read(id).value(), content);
  EXPECT_EQ(count_entries(store.root() / "tmp"), 0u);
}

}  // namespace
}  // namespace vantro::objects
