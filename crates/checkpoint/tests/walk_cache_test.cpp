// What a walk keeps for the next one, in the same process and on disk for a new one: after every kind
// of edit the three give the tree an uncached walk gives, and a damaged or foreign cache is rebuilt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <latch>
#include <thread>
#include <tuple>

#include "../src/walk_cache.hpp"
#include "fixture.hpp"
#include "vantro/checkpoint/walker.hpp"

namespace vantro::checkpoint {
namespace {

using test_support::must;
namespace fs = std::filesystem;

class WalkCacheTest : public test_support::CheckpointTest {
 protected:
  std::unique_ptr<SnapshotWalker> open(const fs::path& shadow, const std::string& folder) {
    return must(SnapshotWalker::open(shadow, folder, SnapshotRules::defaults()));
  }
  WalkOutput walk(SnapshotWalker& w) { return must(w.walk(no_progress(), never_cancel())); }

  // Gives every entry one modification time an hour back, so that stamps differ only where the
  // size, the inode or the change time does.
  void age() {
    for (const auto& e : fs::recursive_directory_iterator(root())) fs::last_write_time(e.path(), old_);
    fs::last_write_time(root(), old_);
  }

  struct Trees {
    objects::ObjectId cold, warm, uncached;
    std::uint64_t cold_hashed = 0;
  };
  // A new walker that has only the cache file (a new process), then the long-lived one, then a walker
  // with no cache at all.
  Trees walk_three(SnapshotWalker& warm) {
    Trees t;
    auto cold = walk(*open(shadow(), folder()));
    t.cold = cold.tree;
    t.cold_hashed = cold.hashed;
    t.warm = walk(warm).tree;
    const auto bare = tmp.path() / "uncached.git";
    fs::remove_all(bare);
    t.uncached = walk(*open(bare, folder())).tree;
    return t;
  }
  std::string listing(const objects::ObjectId& tree) { return git("ls-tree -r --name-only " + tree.hex); }
  fs::path cache_file() {
    for (const auto& e : fs::directory_iterator(shadow()))
      if (e.path().filename().string().starts_with("vantro-files-")) return e.path();
    return {};
  }

  fs::file_time_type old_ = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(WalkCacheTest, NewProcessLongLivedAndUncachedWalksAgreeThroughEveryEdit) {
  write("a.txt", "alpha\n");
  write("d/b.txt", "beta\n");
  write("d/e/c.txt", "gamma\n");
  write("d/e/keep.log", "k\n");
  write(".gitignore", "*.log\n");
  write("sub/.gitignore", "x\n");
  write("sub/x", "x\n");
  write("sub/y", "y\n");
  age();
  auto warm = open(shadow(), folder());
  auto base = walk(*warm);
  EXPECT_EQ(listing(base.tree), ".gitignore\na.txt\nd/b.txt\nd/e/c.txt\nsub/.gitignore\nsub/y\n");

  struct Step {
    const char* what;
    std::function<void()> edit;
    const char* listed;
  };
  const std::vector<Step> steps{
      {"ignore file rewritten with the same size and time", [&] { write(".gitignore", "*.txt\n"); },
       ".gitignore\nd/e/keep.log\nsub/.gitignore\nsub/y\n"},
      {"ignore file deleted", [&] { fs::remove(root() / "sub/.gitignore"); },
       ".gitignore\nd/e/keep.log\nsub/x\nsub/y\n"},
      {"folder ignored by a folder-only rule", [&] { write(".gitignore", "e/\n"); },
       ".gitignore\na.txt\nd/b.txt\nsub/x\nsub/y\n"},
      {"that folder turned into a file",
       [&] {
         fs::remove_all(root() / "d/e");
         write("d/e", "now a file\n");
       },
       ".gitignore\na.txt\nd/b.txt\nd/e\nsub/x\nsub/y\n"},
  };
  objects::ObjectId last = base.tree;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit();
    age();
    const auto t = walk_three(*warm);
    EXPECT_EQ(t.cold, t.uncached);
    EXPECT_EQ(t.warm, t.uncached);
    EXPECT_NE(t.uncached, last);
    EXPECT_EQ(listing(t.uncached), step.listed);
    last = t.uncached;
  }

  // Rewritten with the same size and then given the same time again: the stamp cannot tell, so a
  // file changed this recently was never trusted from a cache.
  write("sub/y", "Y\n");
  const auto fresh = fs::last_write_time(root() / "sub/y");
  const auto changed = walk_three(*warm);
  EXPECT_EQ(changed.cold, changed.uncached);
  EXPECT_EQ(changed.warm, changed.uncached);
  EXPECT_NE(changed.uncached, last);
  write("sub/y", "y\n");
  fs::last_write_time(root() / "sub/y", fresh);
  const auto back = walk_three(*warm);
  EXPECT_EQ(back.cold_hashed, 1u);
  EXPECT_EQ(back.cold, last);
  EXPECT_EQ(back.warm, last);
  EXPECT_EQ(back.uncached, last);
}

TEST_F(WalkCacheTest, DamagedForeignOrStaleCacheIsRebuiltNeverTrusted) {
  write("a", "1");
  write("d/b", "2");
  write("other/c", "3");
  age();
  const auto first = walk(*open(shadow(), folder()));
  ASSERT_EQ(first.hashed, 3u);
  const fs::path file = cache_file();
  ASSERT_FALSE(file.empty());
  const std::string good = test_support::read_file(file);
  EXPECT_EQ(walk(*open(shadow(), folder())).hashed, 0u);

  auto put = [&](const std::string& bytes) { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; };
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x20;
  // The cache of another folder sharing the repository, under this folder's name.
  const std::string other = (root() / "other").string();
  walk(*open(shadow(), other));
  std::string foreign;
  for (const auto& e : fs::directory_iterator(shadow()))
    if (e.path() != file && e.path().filename().string().starts_with("vantro-files-"))
      foreign = test_support::read_file(e.path());
  ASSERT_FALSE(foreign.empty());
  for (const auto& [what, bytes] :
       std::vector<std::pair<const char*, std::string>>{{"one byte changed", flipped},
                                                        {"cut short", good.substr(0, good.size() - 9)},
                                                        {"empty", ""},
                                                        {"another folder's", foreign},
                                                        {"not a cache", "vantro-walk-cache 9\nwhatever"}}) {
    SCOPED_TRACE(what);
    put(bytes);
    const auto out = walk(*open(shadow(), folder()));
    EXPECT_EQ(out.hashed, 3u);
    EXPECT_EQ(out.tree, first.tree);
  }

  // Whole and summed, yet with a record's tracked mark no walk writes.
  for (const std::uint8_t mark : {std::uint8_t{2}, std::uint8_t{255}}) {
    SCOPED_TRACE(int(mark));
    put(good);
    auto cache = detail::load_walk_cache(file, folder());
    ASSERT_TRUE(cache.folders.contains("d"));
    cache.folders.at("d").items[0].tracked = mark;
    for (const auto& [prefix, f] : cache.folders) cache.changed.insert(prefix);
    detail::save_walk_cache(file, folder(), cache, true);
    const auto out = walk(*open(shadow(), folder()));
    EXPECT_EQ(out.hashed, 3u);
    EXPECT_EQ(out.tree, first.tree);
  }

  // A whole cache whose objects are gone (the repository was replaced): each file is stored again.
  put(good);
  fs::remove_all(shadow() / "objects");
  fs::create_directories(shadow() / "objects" / "pack");
  const auto again = walk(*open(shadow(), folder()));
  EXPECT_EQ(again.hashed, 3u);
  EXPECT_EQ(again.tree, first.tree);
  EXPECT_EQ(git("cat-file -p " + first.tree.hex + ":d/b"), "2");
}

// A cache big enough to be stat'ed ahead on several threads: every edit still gives the uncached tree,
// a folder turned into a link included (its files' stats, taken through the link, are never used).
TEST_F(WalkCacheTest, StatsTakenAheadAgreeWithAnUncachedWalk) {
  for (int i = 0; i < 2400; ++i) write("d" + std::to_string(i % 24) + "/f" + std::to_string(i), std::to_string(i));
  age();
  auto warm = open(shadow(), folder());
  const auto base = walk(*warm);
  ASSERT_EQ(base.hashed, 2400u);
  struct Step {
    const char* what;
    std::function<void()> edit;
  };
  const std::vector<Step> steps{
      {"a file grown", [&] { write("d3/f3", "longer than before"); }},
      {"a folder replaced by one with the same names",
       [&] {
         fs::rename(root() / "d5", root() / "old5");
         for (int i = 5; i < 2400; i += 24) write("d5/f" + std::to_string(i), std::to_string(i + 1));
         fs::remove_all(root() / "old5");
       }},
      {"a folder turned into a link to another",
       [&] {
         fs::remove_all(root() / "d7");
         fs::create_directory_symlink("d8", root() / "d7");
       }},
      {"a file removed and a folder put in its place",
       [&] {
         fs::remove(root() / "d9/f9");
         write("d9/f9/inner", "x");
       }},
  };
  objects::ObjectId last = base.tree;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit();
    age();
    const auto t = walk_three(*warm);
    EXPECT_EQ(t.cold, t.uncached);
    EXPECT_EQ(t.warm, t.uncached);
    EXPECT_NE(t.uncached, last);
    last = t.uncached;
  }
  EXPECT_EQ(git("cat-file -t " + last.hex + ":d7"), "blob\n");
  EXPECT_EQ(git("cat-file -p " + last.hex + ":d3/f3"), "longer than before");
}

// Descriptors of folders open in this process (the store keeps its pack files open, which is no leak).
std::size_t open_folders() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    n += fs::is_directory(e.path(), ec) ? 1 : 0;
  }
  return n;
}

// Stops the walk at its n-th look, by then deep in folders opened ahead of it.
class CancelAfter : public CancelCheck {
 public:
  explicit CancelAfter(int n) : left_(n) {}
  bool is_cancelled() const override { return --left_ < 0; }

 private:
  mutable int left_;
};

// Folders opened ahead of the walk are gone, links (out of the workspace, to its parent) or under a
// small descriptor limit by the next walk: the tree is still the uncached one, and no descriptor is
// left open, a cancelled walk's included.
TEST_F(WalkCacheTest, FoldersOpenedAheadThatChangedOrWereNeverTakenLeakNothing) {
  for (int i = 0; i < 1500; ++i) write("d" + std::to_string(i) + "/f", std::to_string(i));
  write("outside/secret", "not ours");
  fs::rename(root() / "outside", tmp.path() / "outside");
  age();
  auto warm = open(shadow(), folder());
  walk(*warm);
  walk(*open(shadow(), folder()));
  const std::size_t before = open_folders();
  EXPECT_FALSE(warm->walk(no_progress(), CancelAfter(700)));
  EXPECT_EQ(open_folders(), before);
  struct Step {
    const char* what;
    std::function<void()> edit;
  };
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::vector<Step> steps{
      {"folders removed and renamed",
       [&] {
         for (int i = 10; i < 1500; i += 10) fs::remove_all(root() / ("d" + std::to_string(i)));
         for (int i = 11; i < 1500; i += 10)
           fs::rename(root() / ("d" + std::to_string(i)), root() / ("e" + std::to_string(i)));
       }},
      {"folders replaced by links out of the workspace and to its parent",
       [&] {
         for (int i = 12; i < 1500; i += 10) {
           const auto at = root() / ("d" + std::to_string(i));
           fs::remove_all(at);
           fs::create_directory_symlink(i % 20 == 12 ? tmp.path() / "outside" : fs::path(".."), at);
         }
       }},
      {"under a limit of 64 descriptors",
       [&] {
         rlimit low = limit;
         low.rlim_cur = 64;
         ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit();
    const auto t = walk_three(*warm);
    EXPECT_EQ(t.cold, t.uncached);
    EXPECT_EQ(t.warm, t.uncached);
    EXPECT_EQ(listing(t.uncached).find("secret"), std::string::npos);
  }
  ::setrlimit(RLIMIT_NOFILE, &limit);
  EXPECT_EQ(open_folders(), before);
}

// A first snapshot of many files packs them; the tree is the one git writes and git checks it whole.
TEST_F(WalkCacheTest, ManyNewFilesArePackedIntoTheTreeGitWrites) {
  for (int i = 0; i < 300; ++i) write("d" + std::to_string(i % 7) + "/f" + std::to_string(i), std::to_string(i));
  age();
  const auto out = walk(*open(shadow(), folder()));
  EXPECT_EQ(out.hashed, 300u);
  EXPECT_EQ(git("count-objects -v | grep -E '^packs:'"), "packs: 1\n");
  EXPECT_EQ(git("fsck --strict --no-dangling >/dev/null 2>&1 && echo ok"), "ok\n");
  const auto cmp = tmp.path() / "cmp";
  const std::string git_cmd = "GIT_INDEX_FILE='" + (tmp.path() / "cmp-index").string() + "' git --git-dir='" +
                              cmp.string() + "' --work-tree='" + folder() + "' ";
  test_support::run("git init -q --bare '" + cmp.string() + "'");
  test_support::run(git_cmd + "add -A");
  EXPECT_EQ(out.tree.hex + "\n", test_support::run(git_cmd + "write-tree"));
  EXPECT_EQ(walk(*open(shadow(), folder())).hashed, 0u);
}

// A cached blob is reused unchecked only while its folder in the store kept its stamp: one removed
// since is stored again, by the walker that knew it and by a new one reading the cache.
TEST_F(WalkCacheTest, BlobRemovedFromTheStoreSinceItWasCachedIsStoredAgain) {
  write("a", "gone soon");
  write("d/b", "stays");
  age();
  const auto first = walk(*open(shadow(), folder()));
  ASSERT_EQ(first.hashed, 2u);
  // Settled folders: from here on the cache vouches for what they hold.
  for (const auto& e : fs::directory_iterator(shadow() / "objects"))
    if (e.is_directory()) fs::last_write_time(e.path(), old_);
  auto warm = open(shadow(), folder());
  ASSERT_EQ(walk(*warm).hashed, 0u);
  const std::string blob = git("rev-parse " + first.tree.hex + ":a").substr(0, 40);
  const fs::path loose = shadow() / "objects" / blob.substr(0, 2) / blob.substr(2);
  ASSERT_TRUE(fs::exists(loose));

  for (const char* who : {"the same walker", "a new walker"}) {
    SCOPED_TRACE(who);
    fs::remove(loose);
    // Settled again, so only the stamp itself (its change time at least) tells of the removal.
    fs::last_write_time(loose.parent_path(), old_ - std::chrono::minutes(1));
    const auto out = std::string_view(who) == "a new walker" ? walk(*open(shadow(), folder())) : walk(*warm);
    EXPECT_EQ(out.hashed, 1u);
    EXPECT_EQ(out.tree, first.tree);
    EXPECT_EQ(git("cat-file -p " + first.tree.hex + ":a"), "gone soon");
  }
}

// Only the store folders of cached ids are read: one that held none when a walk began vouches for
// nothing its new objects are in, so a blob removed right after the walk that stored it is stored
// again, by that walker and by a new one reading the cache.
TEST_F(WalkCacheTest, BlobRemovedRightAfterTheWalkThatStoredItIsStoredAgain) {
  write("a", "kept");
  age();
  auto warm = open(shadow(), folder());
  const auto first = walk(*warm);
  ASSERT_EQ(first.hashed, 1u);
  const std::string blob = git("rev-parse " + first.tree.hex + ":a").substr(0, 40);
  const fs::path loose = shadow() / "objects" / blob.substr(0, 2) / blob.substr(2);
  for (const char* who : {"the same walker", "a new walker"}) {
    SCOPED_TRACE(who);
    write("n", who);  // a new blob each time, in a folder the cache has not read
    age();
    const auto stored = walk(*warm);
    const std::string added = git("rev-parse " + stored.tree.hex + ":n").substr(0, 40);
    const fs::path gone = shadow() / "objects" / added.substr(0, 2) / added.substr(2);
    ASSERT_TRUE(fs::exists(gone));
    fs::remove(gone);
    for (const auto& e : fs::directory_iterator(shadow() / "objects"))
      if (e.is_directory()) fs::last_write_time(e.path(), old_);
    const auto out = std::string_view(who) == "a new walker" ? walk(*open(shadow(), folder())) : walk(*warm);
    EXPECT_EQ(out.tree, stored.tree);
    EXPECT_EQ(git("cat-file -p " + stored.tree.hex + ":n"), who);
    EXPECT_TRUE(fs::exists(loose));
  }
}

// A fan-out folder missing when a walk began proves nothing about what that walk then put there:
// the folder removed whole afterwards is missing again, as it was, yet its objects are gone.
TEST_F(WalkCacheTest, FanOutFolderRemovedWholeAfterTheWalkThatMadeItIsNoProof) {
  write("a", "packed");
  age();
  auto warm = open(shadow(), folder());
  const auto first = walk(*warm);
  const std::string packed = git("rev-parse " + first.tree.hex + ":a").substr(0, 40);
  // Every loose object into a pack, and the emptied fan-out folders gone with them.
  git("cat-file --batch-all-objects --batch-check='%(objectname)' | git --git-dir='" + shadow().string() +
      "' pack-objects -q '" + (shadow() / "objects/pack/pack").string() + "' >/dev/null && git --git-dir='" +
      shadow().string() + "' prune-packed");
  ASSERT_FALSE(fs::exists(shadow() / "objects" / packed.substr(0, 2)));
  fs::last_write_time(shadow() / "objects" / "pack", old_);
  ASSERT_EQ(walk(*warm).tree, first.tree);  // the cache now vouches for the packed blob's missing folder

  // A new blob in that same missing folder.
  const auto candidates = tmp.path() / "candidates";
  fs::create_directories(candidates);
  std::ofstream list(tmp.path() / "candidates.txt");
  for (int i = 0; i < 2048; ++i) {
    std::ofstream(candidates / std::to_string(i)) << "b" << i;
    list << (candidates / std::to_string(i)).string() << "\n";
  }
  list.close();
  const std::string ids =
      test_support::run("git hash-object --stdin-paths < '" + (tmp.path() / "candidates.txt").string() + "'");
  int pick = -1;
  for (int i = 0; i < 2048 && pick < 0; ++i)
    if (ids.compare(static_cast<std::size_t>(i) * 41, 2, packed, 0, 2) == 0) pick = i;
  ASSERT_GE(pick, 0);
  write("b", "b" + std::to_string(pick));
  age();
  const auto stored = walk(*warm);
  const fs::path made = shadow() / "objects" / packed.substr(0, 2);
  ASSERT_TRUE(fs::exists(made));
  fs::remove_all(made);

  for (const char* who : {"the same walker", "a new walker"}) {
    SCOPED_TRACE(who);
    const auto out = std::string_view(who) == "a new walker" ? walk(*open(shadow(), folder())) : walk(*warm);
    EXPECT_EQ(out.tree, stored.tree);
    EXPECT_EQ(git("cat-file -p " + stored.tree.hex + ":b"), "b" + std::to_string(pick));
    fs::remove_all(made);
  }
}

// The store moved about under the cache: objects packed and unpacked, a pack swapped for one lacking
// an object, the objects folder swapped for a copy (or a link to one) that keeps every name and time.
// Whatever is lost is stored again, and every snapshot's objects can be read back.
TEST_F(WalkCacheTest, StoreRepackedUnpackedOrSwappedUnderTheCacheLosesNoObject) {
  const std::string objects = (shadow() / "objects").string();
  const std::string g = "git --git-dir='" + shadow().string() + "' ";
  const std::string pack = g + "cat-file --batch-all-objects --batch-check='%(objectname)' | grep -v {} | " + g +
                           "pack-objects -q '" + objects + "/pack/pack' >/dev/null && " + g + "prune-packed";
  const std::string pack_with = std::string(pack).replace(pack.find("grep -v {}"), 10, "cat");
  const std::string unpack = "mkdir -p old && mv '" + objects + "'/pack/pack-* old/ && for p in old/*.pack; do " + g +
                             "unpack-objects -q < $p; done; rm -rf old";
  const std::vector<std::pair<const char*, std::string>> attacks{
      {"packed without it, its loose copy removed", pack + " && rm -f '" + objects + "'/{2}/{38}"},
      {"packed with it, then the pack swapped for one without it", pack_with + " && ls '" + objects +
                                                                       "'/pack/pack-* > old.txt && " + pack +
                                                                       " && xargs rm -f < old.txt && rm old.txt"},
      {"packed with it, then unpacked back to loose without it",
       pack_with + " && " + unpack + " && rm -f '" + objects + "'/{2}/{38}"},
      {"the objects folder swapped for a copy without it",
       "cp -a '" + objects + "' copy && rm -f copy/{2}/{38} && touch -r '" + objects + "/{2}' copy/{2} && mv '" +
           objects + "' gone && mv copy '" + objects + "' && rm -rf gone"},
      {"the objects folder swapped for a link to a copy without it",
       "cp -a '" + objects + "' copy && rm -f copy/{2}/{38} && touch -r '" + objects + "/{2}' copy/{2} && mv '" +
           objects + "' gone && ln -s \"$PWD/copy\" '" + objects + "' && rm -rf gone"},
  };
  auto settle = [&] {
    for (const auto& e : fs::recursive_directory_iterator(shadow() / "objects"))
      if (e.is_directory()) fs::last_write_time(e.path(), old_);
  };
  auto unreadable = [&](const objects::ObjectId& tree) {
    return git("ls-tree -r -t " + tree.hex + " | awk '{print $3}' | " + g + "cat-file --batch-check | grep -c missing");
  };
  for (int i = 0; i < 6; ++i) write("d" + std::to_string(i) + "/f", "base " + std::to_string(i));
  age();
  auto warm = open(shadow(), folder());
  walk(*warm);
  int round = 0;
  for (const auto& [what, attack] : attacks) {
    SCOPED_TRACE(what);
    write("n" + std::to_string(round++), what);
    age();
    const auto stored = walk(*warm);
    settle();
    ASSERT_EQ(walk(*warm).tree, stored.tree);
    std::string blob = git("rev-parse " + stored.tree.hex + ":n" + std::to_string(round - 1)).substr(0, 40);
    std::string command = attack;
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"{}", blob}, {"{2}", blob.substr(0, 2)}, {"{38}", blob.substr(2)}})
      for (std::size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
    test_support::run("cd '" + tmp.path().string() + "' && " + command);
    ASSERT_EQ(git("cat-file -e " + blob + " || echo lost"), "lost\n");
    settle();
    for (const char* who : {"the same walker", "a new walker"}) {
      SCOPED_TRACE(who);
      const auto out = std::string_view(who) == "a new walker" ? walk(*open(shadow(), folder())) : walk(*warm);
      EXPECT_EQ(out.tree, stored.tree);
      EXPECT_EQ(unreadable(out.tree), "0\n");
    }
  }
}

// A process killed mid-snapshot, while it was packing the new objects, leaves nothing a new one takes
// for stored: its snapshot is the uncached one and every object of it reads back.
TEST_F(WalkCacheTest, WalkKilledWhilePackingLeavesACacheThatLosesNoObject) {
  for (int i = 0; i < 400; ++i)
    write("d" + std::to_string(i % 5) + "/f" + std::to_string(i), "v1 " + std::to_string(i));
  age();
  walk(*open(shadow(), folder()));
  for (int i = 0; i < 400; ++i)
    write("d" + std::to_string(i % 5) + "/f" + std::to_string(i), "v2 " + std::to_string(i));
  age();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct Killer final : SnapshotProgress {
      void report(std::uint64_t files, std::uint64_t) override {
        if (files >= 200) ::raise(SIGKILL);  // past the first objects, so a pack is being written
      }
    } killer;
    auto walker = SnapshotWalker::open(shadow(), folder(), SnapshotRules::defaults());
    if (walker) (void)(*walker)->walk(killer, never_cancel());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const auto after = walk(*open(shadow(), folder()));
  fs::remove_all(tmp.path() / "uncached.git");
  EXPECT_EQ(after.tree, walk(*open(tmp.path() / "uncached.git", folder())).tree);
  EXPECT_EQ(git("ls-tree -r -t " + after.tree.hex + " | awk '{print $3}' | git --git-dir='" + shadow().string() +
                "' cat-file --batch-check | grep -c missing"),
            "0\n");
  EXPECT_EQ(git("fsck --no-dangling >/dev/null 2>&1 && echo ok"), "ok\n");
}

// A long-lived walker reuses the trees of folders its watch saw untouched: every change the watch
// must report, or must leave to a fresh look, still gives the uncached tree.
TEST_F(WalkCacheTest, WatchedWalkerAgreesWithAnUncachedOneThroughMovesLinksAndOutsideNames) {
  write("a.txt", "alpha\n");
  write("d/b.txt", "beta\n");
  write("d/e/c.txt", "gamma\n");
  write("p/q.txt", "pea\n");
  write("r/s.txt", "ess\n");
  const fs::path outside = tmp.path() / "outside-name";
  fs::create_hard_link(root() / "d/e/c.txt", outside);
  age();
  auto warm = open(shadow(), folder());
  objects::ObjectId last = walk(*warm).tree;
  ASSERT_EQ(walk(*warm).tree, last);
  struct Step {
    const char* what;
    std::function<void()> edit;
  };
  const std::vector<Step> steps{
      {"a deep file rewritten with its size and time kept",
       [&] {
         const auto t = fs::last_write_time(root() / "d/e/c.txt");
         write("d/e/c.txt", "GAMMA\n");
         fs::last_write_time(root() / "d/e/c.txt", t);
       }},
      {"a file written through a name outside the folder",
       [&] { std::ofstream(outside, std::ios::binary | std::ios::trunc) << "delta\n"; }},
      {"a file replaced by a link of the same name",
       [&] {
         fs::remove(root() / "d/b.txt");
         fs::create_symlink("../a.txt", root() / "d/b.txt");
       }},
      {"a file replaced by a folder of the same name",
       [&] {
         fs::remove(root() / "a.txt");
         write("a.txt/inner", "in\n");
       }},
      {"two folders swapping names",
       [&] {
         fs::rename(root() / "p", root() / "t");
         fs::rename(root() / "r", root() / "p");
         fs::rename(root() / "t", root() / "r");
       }},
      {"a folder moved away and another put at its name",
       [&] {
         fs::rename(root() / "d/e", root() / "moved");
         write("d/e/c.txt", "other\n");
       }},
      {"a file in the moved folder edited under its new name",
       [&] { write("moved/c.txt", "edited after the move\n"); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit();
    const auto t = walk_three(*warm);
    EXPECT_EQ(t.warm, t.uncached);
    EXPECT_EQ(t.cold, t.uncached);
    EXPECT_NE(t.uncached, last);
    last = t.uncached;
  }
  EXPECT_EQ(git("cat-file -p " + last.hex + ":moved/c.txt"), "edited after the move\n");
  EXPECT_EQ(git("cat-file -p " + last.hex + ":p/s.txt"), "ess\n");
}

// A tree the store lost is written again by the walker that built it, though its folder is unchanged.
TEST_F(WalkCacheTest, TreeRemovedFromTheStoreIsWrittenAgainBySameWalker) {
  write("a", "1");
  write("d/e/b", "2");
  age();
  auto warm = open(shadow(), folder());
  const auto first = walk(*warm);
  for (const auto& e : fs::directory_iterator(shadow() / "objects"))
    if (e.is_directory()) fs::last_write_time(e.path(), old_);
  ASSERT_EQ(walk(*warm).tree, first.tree);
  for (const char* sub : {"d", "d/e"}) {
    SCOPED_TRACE(sub);
    const std::string tree = git("rev-parse " + first.tree.hex + ":" + sub).substr(0, 40);
    const fs::path loose = shadow() / "objects" / tree.substr(0, 2) / tree.substr(2);
    ASSERT_TRUE(fs::exists(loose));
    fs::remove(loose);
    fs::last_write_time(loose.parent_path(), old_ - std::chrono::minutes(1));
    EXPECT_EQ(walk(*warm).tree, first.tree);
    EXPECT_EQ(git("cat-file -p " + first.tree.hex + ":d/e/b"), "2");
  }
}

TEST_F(WalkCacheTest, LongLivedWalkerAgreesWithAnUncachedOneThroughEditsNoFolderStampShows) {
  write("a.txt", "alpha\n");
  write("d/b.txt", "beta\n");
  write("d/e/c.txt", "gamma\n");
  write("many/0", "0\n");
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "in.txt") << "moved in\n";
  age();
  auto warm = open(shadow(), folder());
  objects::ObjectId last = walk(*warm).tree;
  ASSERT_EQ(walk(*warm).tree, last);
  struct Step {
    const char* what;
    std::function<void()> edit;
  };
  const std::vector<Step> steps{
      {"a file linked from outside after the watch, then written there",
       [&] {
         fs::create_hard_link(root() / "d/e/c.txt", outside / "late-link");
         walk(*warm);
         std::ofstream(outside / "late-link", std::ios::binary | std::ios::trunc) << "written outside\n";
       }},
      {"a file written through a shared mapping, which tells no watch",
       [&] {
         const int fd = ::open((root() / "d/b.txt").c_str(), O_RDWR);
         ASSERT_GE(fd, 0);
         void* map = ::mmap(nullptr, 5, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
         ASSERT_NE(map, MAP_FAILED);
         std::memcpy(map, "BETA", 4);
         ::msync(map, 5, MS_SYNC);
         ::munmap(map, 5);
         ::close(fd);
       }},
      {"a file renamed in from outside the tree", [&] { fs::rename(outside / "in.txt", root() / "d/e/in.txt"); }},
      {"a folder deleted and made again under its name",
       [&] {
         fs::remove_all(root() / "d/e");
         write("d/e/c.txt", "again\n");
       }},
      {"more edits than the watch queue holds",
       [&] {
         for (int i = 0; i < 20000; ++i) std::ofstream(root() / "many" / std::to_string(i % 50)) << i;
         write("d/e/c.txt", "after the flood\n");
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit();
    const auto t = walk_three(*warm);
    EXPECT_EQ(t.warm, t.uncached);
    EXPECT_EQ(t.cold, t.uncached);
    EXPECT_NE(t.uncached, last);
    last = t.uncached;
  }
}

// Rules and index changes made outside the folder a reused listing stands for still give the uncached tree.
TEST_F(WalkCacheTest, LongLivedWalkerAgreesWithAnUncachedOneWhenRulesAboveOrTheIndexChange) {
  write(".gitignore", "*.log\n");
  write("a.txt", "alpha\n");
  write("d/b.txt", "beta\n");
  write("d/e/x.log", "x\n");
  write("d/e/y.log", "y\n");
  const std::string user = "git -C '" + folder() + "' ";
  test_support::run(user + "init -q && " + user + "add .gitignore a.txt");
  age();
  auto warm = open(shadow(), folder());
  walk(*warm);
  walk(*warm);
  struct Step {
    const char* what;
    std::function<void()> edit;
  };
  const std::vector<Step> steps{
      {"an ignored file added to the index within the same second",
       [&] { test_support::run(user + "add -f d/e/y.log"); }},
      {"that file dropped from the index again", [&] { test_support::run(user + "rm -q --cached d/e/y.log"); }},
      {"the top ignore file un-ignoring a deep file", [&] { write(".gitignore", "*.tmp\n"); }},
      {"the repository's exclude file ignoring a deep file", [&] { write(".git/info/exclude", "b.txt\n"); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit();
    const auto t = walk_three(*warm);
    EXPECT_EQ(t.warm, t.uncached);
    EXPECT_EQ(t.cold, t.uncached);
  }
}

// A folder's own ignore file that the rules above leave out of its listing: its coming and every
// rewrite in place after it still count, though only the first moves the folder's stamp.
TEST_F(WalkCacheTest, IgnoreFileLeftOutOfItsListingIsStillFollowed) {
  write(".gitignore", "d/.gitignore\n");
  write("d/b.txt", "beta\n");
  write("d/c.txt", "gamma\n");
  age();
  auto warm = open(shadow(), folder());
  walk(*warm);
  walk(*open(shadow(), folder()));
  const std::vector<std::pair<const char*, std::string>> steps{
      {"the ignore file comes", "b.txt\n"},
      {"it is rewritten in place", "c.txt\n"},
      {"and again", "*.none\n"},
  };
  for (const auto& [what, rules] : steps) {
    SCOPED_TRACE(what);
    write("d/.gitignore", rules);
    fs::last_write_time(root() / "d" / ".gitignore", old_);
    fs::last_write_time(root() / "d", old_);
    const auto t = walk_three(*warm);
    EXPECT_EQ(t.cold, t.uncached);
    EXPECT_EQ(t.warm, t.uncached);
    const auto again = walk(*open(shadow(), folder())).tree;
    EXPECT_EQ(again, t.uncached);
  }
  EXPECT_EQ(listing(walk(*open(shadow(), folder())).tree), ".gitignore\nd/b.txt\nd/c.txt\n");
}

// A folder's ignore file that is a link, left out of its listing, whose target comes or goes
// later: the folder's stamp does not move, yet the rules it brings count.
TEST_F(WalkCacheTest, IgnoreFileLinkLeftOutOfItsListingFollowsItsTarget) {
  write(".gitignore", "d/.gitignore\n");
  write("d/b.txt", "beta\n");
  write("d/c.txt", "gamma\n");
  age();
  fs::create_symlink("../rules.txt", root() / "d" / ".gitignore");
  fs::last_write_time(root() / "d", old_);
  auto warm = open(shadow(), folder());
  walk(*warm);
  walk(*open(shadow(), folder()));
  const std::vector<std::pair<const char*, bool>> steps{
      {"its target comes", true}, {"it goes", false}, {"and comes again", true}};
  for (const auto& [what, present] : steps) {
    SCOPED_TRACE(what);
    if (present) write("rules.txt", "b.txt\n");
    else fs::remove(root() / "rules.txt");
    const auto t = walk_three(*warm);
    EXPECT_EQ(t.cold, t.uncached);
    EXPECT_EQ(t.warm, t.uncached);
    EXPECT_EQ(listing(t.uncached).find("d/b.txt") == std::string::npos, present);
  }
}

// A build or dependency folder is walked while the user's index tracks it; a kept listing remembers
// that only under the index's stamp, so untracking it skips it again in every kind of walker.
TEST_F(WalkCacheTest, TrackedBuildAndDependencyFoldersFollowTheIndexInEveryWalker) {
  for (int i = 0; i < 4; ++i) write("target/o" + std::to_string(i), "x");
  for (int i = 0; i < 70; ++i) write("lib/node_modules/p" + std::to_string(i), "x");
  write("lib/a.txt", "alpha\n");
  const std::string user = "git -C '" + folder() + "' ";
  test_support::run(user + "init -q && " + user + "add target lib/node_modules/p1");
  age();
  auto rules = SnapshotRules::defaults();
  rules.max_build_dir_files = 3;
  auto walker = [&](const fs::path& shadow) { return must(SnapshotWalker::open(shadow, folder(), rules)); };
  auto warm = walker(shadow());
  walk(*warm);
  walk(*walker(shadow()));
  const std::vector<std::pair<const char*, std::string>> steps{
      {"both untracked", user + "rm -q -r --cached target lib/node_modules/p1"},
      {"both tracked again", user + "add target lib/node_modules/p1"},
      {"the build folder untracked", user + "rm -q -r --cached target"},
  };
  for (const auto& [what, command] : steps) {
    SCOPED_TRACE(what);
    test_support::run(command);
    // An index written within the racy window matches no stamp; aged, it is trusted again.
    fs::last_write_time(root() / ".git" / "index", old_);
    const auto cold = walk(*walker(shadow())).tree;
    const auto again = walk(*walker(shadow())).tree;
    const auto long_lived = walk(*warm).tree;
    fs::remove_all(tmp.path() / "uncached.git");
    const auto uncached = walk(*walker(tmp.path() / "uncached.git")).tree;
    EXPECT_EQ(cold, uncached);
    EXPECT_EQ(again, uncached);
    EXPECT_EQ(long_lived, uncached);
  }
  const std::string last = listing(walk(*walker(shadow())).tree);
  EXPECT_NE(last.find("lib/node_modules/p1\n"), std::string::npos);
  EXPECT_EQ(last.find("target/"), std::string::npos);
}

// An index swapped for another of the same size and time, that tracks the build folder or does not:
// only its change time or inode tells them apart, and the tree still follows it.
TEST_F(WalkCacheTest, IndexSwappedForOneOfTheSameSizeAndTimeIsFollowed) {
  for (int i = 0; i < 4; ++i) {
    write("target/o" + std::to_string(i), "x");
    write("tarfet/o" + std::to_string(i), "x");
  }
  const std::string user = "git -C '" + folder() + "' ";
  const fs::path index = root() / ".git" / "index", tracking = tmp.path() / "tracking", other = tmp.path() / "other";
  test_support::run(user + "init -q && " + user + "add target");
  fs::copy_file(index, tracking);
  test_support::run(user + "rm -q -r --cached target && " + user + "add tarfet");
  fs::copy_file(index, other);
  ASSERT_EQ(fs::file_size(tracking), fs::file_size(other));
  age();
  auto rules = SnapshotRules::defaults();
  rules.max_build_dir_files = 3;
  auto walker = [&](const fs::path& shadow) { return must(SnapshotWalker::open(shadow, folder(), rules)); };
  auto warm = walker(shadow());
  walk(*warm);
  const std::vector<std::tuple<const char*, const fs::path*, bool>> steps{
      {"renamed over it", &tracking, true},
      {"rewritten in place", &other, false},
      {"and back in place", &tracking, false},
  };
  for (const auto& [what, from, rename] : steps) {
    SCOPED_TRACE(what);
    if (rename) {
      fs::copy_file(*from, tmp.path() / "next");
      fs::rename(tmp.path() / "next", index);
    } else {
      fs::copy_file(*from, index, fs::copy_options::overwrite_existing);
    }
    fs::last_write_time(index, old_);
    const auto cold = walk(*walker(shadow())).tree;
    const auto long_lived = walk(*warm).tree;
    fs::remove_all(tmp.path() / "uncached.git");
    const auto uncached = walk(*walker(tmp.path() / "uncached.git")).tree;
    EXPECT_EQ(cold, uncached);
    EXPECT_EQ(long_lived, uncached);
    EXPECT_EQ(listing(uncached).find("target/") != std::string::npos, from == &tracking);
  }
}

// Files edited while a walk runs, after it passed their folders, are in the next walk.
TEST_F(WalkCacheTest, EditsDuringAWalkAreInTheNextOne) {
  write("b/x", "x1\n");
  write("y/z", "z1\n");
  age();
  auto warm = open(shadow(), folder());
  walk(*warm);
  walk(*warm);
  struct EditOnce : SnapshotProgress {
    std::function<void()> edit;
    void report(std::uint64_t files, std::uint64_t) override {
      if (files > 0 && edit) std::exchange(edit, nullptr)();
    }
  } progress;
  progress.edit = [&] {
    write("b/x", "x2\n");
    write("y/z", "z2\n");
  };
  must(warm->walk(progress, never_cancel()));
  ASSERT_FALSE(progress.edit);
  const auto t = walk_three(*warm);
  EXPECT_EQ(t.warm, t.uncached);
  EXPECT_EQ(git("cat-file -p " + t.warm.hex + ":b/x"), "x2\n");
}

// A folder whose listing kept its stamp gives its kept names again without asking the rules, but
// only while every rule above it kept its stamp too: settled folders, rules changed in place.
TEST_F(WalkCacheTest, KeptListingIsAskedAgainWhenARuleAboveItChanges) {
  write(".gitignore", "*.log\n");
  write("d/b.txt", "beta\n");
  write("d/e/x.log", "x\n");
  write("d/e/y.txt", "y\n");
  age();
  auto warm = open(shadow(), folder());
  walk(*warm);
  ASSERT_EQ(listing(walk(*warm).tree), ".gitignore\nd/b.txt\nd/e/y.txt\n");
  // Written in place and given an old time again: no folder's stamp moves, and the rule is not racy.
  write(".gitignore", "*.txt\n");
  fs::last_write_time(root() / ".gitignore", old_);
  const auto t = walk_three(*warm);
  EXPECT_EQ(t.cold, t.uncached);
  EXPECT_EQ(t.warm, t.uncached);
  EXPECT_EQ(listing(t.uncached), ".gitignore\nd/e/x.log\n");

  // Nor does a file kept under a larger size limit pass a smaller one unread.
  auto rules = SnapshotRules::defaults();
  rules.max_file_bytes = 3;
  const auto small = must(must(SnapshotWalker::open(shadow(), folder(), rules))->walk(no_progress(), never_cancel()));
  EXPECT_EQ(listing(small.tree), "d/e/x.log\n");
  ASSERT_EQ(small.skipped.size(), 1u);
  EXPECT_EQ(small.skipped[0].path, ".gitignore");

  // The walker's own rules are a source too: another set of them, given the same cache file.
  rules = SnapshotRules::defaults();
  rules.exclude.push_back("x.log");
  const auto excluded =
      must(must(SnapshotWalker::open(shadow(), folder(), rules))->walk(no_progress(), never_cancel()));
  EXPECT_EQ(listing(excluded.tree), ".gitignore\n");
}

// What a walk changed is appended to the cache file; a torn tail is dropped, and a file another
// walker appended to meanwhile is written whole, never extended from a stale view.
TEST_F(WalkCacheTest, AppendedChangesAreReadBackAndATornOrRacedTailIsNeverTrusted) {
  write("a", "1");
  write("d/b", "2");
  write("e/c", "3");
  age();
  walk(*open(shadow(), folder()));
  const auto whole = fs::file_size(cache_file());
  const auto settle = [&](const char* path) { fs::last_write_time(root() / path, old_); };
  write("d/b", "22");
  settle("d/b");
  const auto edited = walk(*open(shadow(), folder()));
  ASSERT_EQ(edited.hashed, 1u);
  const auto appended = fs::file_size(cache_file());
  ASSERT_GT(appended, whole);
  EXPECT_LT(appended - whole, whole);
  EXPECT_EQ(walk(*open(shadow(), folder())).hashed, 0u);

  // Cut inside the appended part: the whole copy still holds, so only the edited file is read again.
  fs::resize_file(cache_file(), appended - 5);
  auto torn = walk(*open(shadow(), folder()));
  EXPECT_EQ(torn.hashed, 1u);
  EXPECT_EQ(torn.tree, edited.tree);
  EXPECT_EQ(walk(*open(shadow(), folder())).hashed, 0u);

  // Two walkers that read the same file: the second to save finds it grown by the first.
  auto first = open(shadow(), folder());
  auto second = open(shadow(), folder());
  write("d/b", "333");
  settle("d/b");
  EXPECT_EQ(walk(*first).hashed, 1u);
  write("e/c", "4444");
  settle("e/c");
  const auto last = walk(*second);
  EXPECT_EQ(last.hashed, 2u);
  const auto fresh = walk(*open(shadow(), folder()));
  EXPECT_EQ(fresh.hashed, 0u);
  EXPECT_EQ(fresh.tree, last.tree);
  EXPECT_EQ(git("cat-file -p " + last.tree.hex + ":e/c"), "4444");
}

// A long-lived walker keeps what it loaded from the cache file; another program cutting the file short
// must not take the process down (a mapped page past the new end would raise SIGBUS on the next walk).
TEST_F(WalkCacheTest, CacheFileCutShortUnderALongLivedWalkerIsNoCrash) {
  write("a", "1");
  write("d/b", "2");
  age();
  walk(*open(shadow(), folder()));
  const auto whole = walk(*open(shadow(), folder())).tree;
  auto mapped = open(shadow(), folder());
  fs::resize_file(cache_file(), 0);
  EXPECT_EXIT(
      {
        const bool same = walk(*mapped).tree == whole;
        std::_Exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A cache file swapped for a link is replaced, never written through.
TEST_F(WalkCacheTest, CacheFileSwappedForALinkIsNeverWrittenThrough) {
  write("a", "1");
  age();
  walk(*open(shadow(), folder()));
  const auto file = cache_file();
  const auto victim = tmp.path() / "victim";
  { std::ofstream(victim) << "precious"; }
  for (int round = 0; round < 2; ++round) {
    fs::remove(file);
    fs::create_symlink(victim, file);
    auto w = open(shadow(), folder());
    write("a", std::string(round + 2, 'x'));
    walk(*w);
    EXPECT_EQ(test_support::read_file(victim), "precious");
  }
  EXPECT_FALSE(fs::is_symlink(file));
}

// Swaps that keep every name, size and modification time (set back as `touch -d` would) still give
// the uncached tree: the change time and the inode move where the rest does not.
TEST_F(WalkCacheTest, SwapsKeepingNamesSizesAndTimesStillGiveTheUncachedTree) {
  write(".gitignore", "*.log\n");
  write("p/q/a.log", "log\n");
  write("d1/f", "aaaa");
  write("d2/f", "bbbb");
  write("x", "1234");
  write("y", "5678");
  write("t1/f", "tttt");
  write("t2/f", "uuuu");
  fs::create_directory_symlink("t1", root() / "l");
  age();
  auto warm = open(shadow(), folder());
  objects::ObjectId last = walk(*warm).tree;
  const auto back = [&](std::initializer_list<const char*> paths) {
    for (const char* p : paths) fs::last_write_time(root() / p, old_);
  };
  struct Step {
    const char* what;
    std::function<void()> edit;
  };
  const std::vector<Step> steps{
      {"two folders swapped by name",
       [&] {
         fs::rename(root() / "d1", root() / "dt");
         fs::rename(root() / "d2", root() / "d1");
         fs::rename(root() / "dt", root() / "d2");
         back({"d1", "d2", "."});
       }},
      {"a folder renamed over an empty one",
       [&] {
         fs::remove_all(root() / "d2");
         fs::create_directory(root() / "d2");
         back({"d2", "."});
         walk(*warm);
         fs::rename(root() / "d1", root() / "d2");
         back({"d2", "."});
       }},
      {"a file edited to the same size, its time set back",
       [&] {
         write("x", "4321");
         back({"x"});
       }},
      {"a file replaced by a folder of that name",
       [&] {
         fs::remove(root() / "y");
         write("y/f", "5678");
         back({"y/f", "y", "."});
       }},
      {"a file replaced by a link of that name",
       [&] {
         fs::remove(root() / "x");
         fs::create_symlink("d2/f", root() / "x");
         back({"."});
       }},
      {"a linked folder pointed at another of the same name length",
       [&] {
         fs::remove(root() / "l");
         fs::create_directory_symlink("t2", root() / "l");
         back({"."});
       }},
      {"a parent's ignore file edited to the same size",
       [&] {
         write(".gitignore", "*.tmp\n");
         back({".gitignore"});
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit();
    const auto t = walk_three(*warm);
    EXPECT_EQ(t.warm, t.uncached);
    EXPECT_EQ(t.cold, t.uncached);
    EXPECT_NE(t.uncached, last);
    last = t.uncached;
  }
}

// Spellings of the folder with `..` or through a link walk the same tree, edit after edit.
TEST_F(WalkCacheTest, FolderSpelledWithDotDotOrThroughALinkGivesTheSameTree) {
  write("a", "1");
  write("d/b", "2");
  age();
  fs::create_directory_symlink(root(), tmp.path() / "via-link");
  const std::vector<std::string> spellings{(root() / ".." / root().filename()).string(),
                                           (tmp.path() / "via-link").string()};
  for (const auto& spelled : spellings) {
    SCOPED_TRACE(spelled);
    auto w = must(SnapshotWalker::open(shadow(), spelled, SnapshotRules::defaults()));
    walk(*w);
    write("d/b", "3" + spelled.substr(spelled.size() - 1));
    fs::last_write_time(root() / "d/b", old_);
    const auto spelled_tree = walk(*w).tree;
    const auto again = walk(*must(SnapshotWalker::open(shadow(), spelled, SnapshotRules::defaults()))).tree;
    fs::remove_all(tmp.path() / "uncached.git");
    const auto uncached = walk(*open(tmp.path() / "uncached.git", folder())).tree;
    EXPECT_EQ(spelled_tree, uncached);
    EXPECT_EQ(again, uncached);
  }
}

// Two walkers saving the one cache file at the same moment, round after round: what a later walker
// reads from it still gives the uncached tree.
TEST_F(WalkCacheTest, TwoWalkersSavingAtOnceLeaveACacheThatGivesTheUncachedTree) {
  for (int i = 0; i < 8; ++i) write("a/" + std::to_string(i), "a");
  for (int i = 0; i < 8; ++i) write("b/" + std::to_string(i), "b");
  age();
  walk(*open(shadow(), folder()));
  auto one = open(shadow(), folder());
  auto two = open(shadow(), folder());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string a = "a/" + std::to_string(round % 8), b = "b/" + std::to_string(round % 8);
    write(a, std::string(round + 2, 'x'));
    write(b, std::string(round + 2, 'y'));
    fs::last_write_time(root() / a, old_);
    fs::last_write_time(root() / b, old_);
    std::thread t([&] { walk(*one); });
    walk(*two);
    t.join();
    fs::remove_all(tmp.path() / "uncached.git");
    const auto uncached = walk(*open(tmp.path() / "uncached.git", folder())).tree;
    EXPECT_EQ(walk(*open(shadow(), folder())).tree, uncached);
  }
}

// Walkers of one folder in one process save the same cache file. Saving at once (caches of nearly one
// size, so that their writes overlap, and past a megabyte, read back on huge pages), each writes its own temporary
// file: the file is always one whole copy, never one save's bytes over another's, and no temporary file is left behind.
TEST_F(WalkCacheTest, CachesSavingAtOnceInOneProcessLeaveOneWholeFile) {
  const auto filled = [](std::size_t folders) {
    detail::WalkCache cache;
    detail::CachedItem item;
    item.name_len = 4;
    for (std::size_t i = 0; i < folders; ++i)
      cache.folders[std::to_string(i)].keep("name", std::span<const detail::CachedItem>(&item, 1));
    return cache;
  };
  const fs::path file = tmp.path() / "one.cache";
  std::vector<detail::WalkCache> caches;
  for (std::size_t more = 0; more < 6; ++more) caches.push_back(filled(6000 + more));
  for (int round = 0; round < 50; ++round) {
    std::latch start(static_cast<std::ptrdiff_t>(caches.size()));
    std::vector<std::thread> savers;
    for (auto& cache : caches)
      savers.emplace_back([&] {
        start.arrive_and_wait();
        detail::save_walk_cache(file, "/f", cache, true);
      });
    for (auto& t : savers) t.join();
    const auto loaded = detail::load_walk_cache(file, "/f");
    ASSERT_EQ(loaded.file_end, fs::file_size(file)) << "round " << round;
    ASSERT_GE(loaded.folders.size(), 6000u);
  }
  for (const auto& e : fs::directory_iterator(tmp.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("one.cache.")) << e.path();
}

}  // namespace
}  // namespace vantro::checkpoint
