// What a power cut leaves of the shadow repository: every file whose bytes no sync covered reads back empty, the
// worst a file system with delayed allocation leaves. The process's syncs are recorded by the file they reach, so
// that the repository can be rebuilt as a cut right after the rows were written would leave it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/objects/git_object_store.hpp"

namespace {

using FileKey = std::pair<dev_t, ino_t>;

// The order of the last successful sync of each file or folder, by inode (a file synced under a temporary name
// keeps its bytes once renamed).
struct Syncs {
  std::mutex mutex;
  std::map<FileKey, std::uint64_t> last;
  std::uint64_t count = 0;
};
Syncs& syncs() {
  static auto* s = new Syncs;
  return *s;
}

void note_sync(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  auto& s = syncs();
  std::lock_guard lock(s.mutex);
  s.last[{st.st_dev, st.st_ino}] = ++s.count;
}

using SyncCall = int (*)(int);
int passed_on(const char* name, int fd) {
  const auto real = reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name));
  const int rc = real(fd);
  if (rc == 0) note_sync(fd);
  return rc;
}

}  // namespace

extern "C" int fsync(int fd) { return passed_on("fsync", fd); }
extern "C" int fdatasync(int fd) { return passed_on("fdatasync", fd); }

namespace vantro::checkpoint {
namespace {

namespace fs = std::filesystem;
using testing::must;

std::optional<std::uint64_t> synced_at(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  auto& s = syncs();
  std::lock_guard lock(s.mutex);
  auto it = s.last.find({st.st_dev, st.st_ino});
  if (it == s.last.end()) return std::nullopt;
  return it->second;
}

// A file outlives the cut when it was synced, and its folder and the objects folder (which names the folder) were
// synced after that.
bool outlives_cut(const fs::path& file, const fs::path& objects) {
  const auto own = synced_at(file);
  const auto folder = synced_at(file.parent_path());
  const auto top = synced_at(objects);
  return own && folder && top && *folder > *own && *top > *own;
}

// Empties every object and pack file of the repository that would not outlive a cut (the rest of the repository,
// the walk caches above all, is left as it is).
void cut_power(const fs::path& shadow) {
  const fs::path objects = shadow / "objects";
  for (const auto& e : fs::recursive_directory_iterator(objects))
    if (e.is_regular_file() && !outlives_cut(e.path(), objects)) fs::resize_file(e.path(), 0);
}

// Every tree a row names, and everything below it, reads back in full; the first that does not is named.
std::string first_unreadable(const objects::GitObjectStore& store, const objects::ObjectId& tree) {
  auto entries = store.list_tree(tree);
  if (!entries) return "tree " + tree.hex + ": " + entries.error().message();
  for (const auto& e : *entries) {
    if (e.kind == objects::TreeEntryKind::Tree) {
      if (auto bad = first_unreadable(store, e.id); !bad.empty()) return bad;
    } else if (auto blob = store.read_blob(e.id); !blob) {
      return e.name + ": " + blob.error().message();
    }
  }
  return "";
}

class PowerCutTest : public test_support::CheckpointTest {
 protected:
  std::vector<objects::ObjectId> named_trees() {
    return must(db->with([](store::sqlite::Connection& conn,
                            const common::Clock&) -> std::expected<std::vector<objects::ObjectId>, store::StoreError> {
      std::vector<objects::ObjectId> out;
      auto stmt = conn.prepare("SELECT tree_hash FROM checkpoints UNION SELECT tree_hash FROM revisions");
      if (!stmt) return std::unexpected(store::StoreError::sqlite(std::move(stmt.error())));
      while (stmt->step().value_or(false)) out.push_back(must(objects::ObjectId::from_str(must(stmt->text(0)))));
      return out;
    }));
  }
  // One turn of a session through the turn's hook: its start, a tool call that edits, its end.
  void run_turn(const std::function<void()>& edit) {
    auto svc = service();
    TurnSnapshotHook hook(svc);
    const auto session = new_session();
    const TurnSnapshotIds ids{session.session_id, session.session_id, common::TurnId::generate()};
    ASSERT_TRUE(hook.snapshot_at(snapshot_point::TurnStart{}, ids));
    ASSERT_TRUE(hook.snapshot_at(snapshot_point::PreTool{"c1", "edit"}, ids));
    edit();
    ASSERT_TRUE(hook.snapshot_at(snapshot_point::PostTool{"c1", "edit"}, ids));
    ASSERT_TRUE(hook.snapshot_at(snapshot_point::TurnEnd{}, ids));
  }
};

// A repository's first use makes it: what it is opened by, and every folder up to the data folder that names it,
// has been synced by then.
TEST_F(PowerCutTest, ANewRepositoryIsSyncedWholeBeforeItIsUsed) {
  (void)service();
  const fs::path repo = shadow();
  const fs::path workspaces = repo.parent_path().parent_path();
  for (const fs::path& p : {repo / "HEAD", repo / "config", repo / "objects", repo / "refs", repo, repo.parent_path(),
                            workspaces, workspaces.parent_path()})
    EXPECT_TRUE(synced_at(p)) << p;
}

TEST_F(PowerCutTest, RowsNameOnlyObjectsThatOutliveACut) {
  write("a.txt", "one\n");
  write("src/deep/b.txt", "two\n");
  run_turn([&] {
    write("a.txt", "changed\n");
    write("src/new.txt", "three\n");
  });
  // A batch large enough to go into a pack.
  run_turn([&] {
    for (int i = 0; i < 80; ++i) write("many/f" + std::to_string(i), "file " + std::to_string(i) + "\n");
  });
  // A walk that writes no row (a comparison with the live folder) leaves a cache file that vouches for its objects;
  // the cut keeps that file, as a rename over an older one may, and the service outlives it as its process did.
  write("a.txt", "after the turns\n");
  const auto running = service();
  ASSERT_TRUE(running->walk());
  const fs::path repo = shadow();
  router.reset();
  cut_power(repo);
  // The next start's snapshot finds the folder as that walk left it.
  router = std::make_shared<CheckpointRouter>(tmp.path(), db, rules());
  auto after = service()->snapshot(SnapshotRequest{.record = true, .trigger = store::Trigger::manual});
  ASSERT_TRUE(after) << after.error().message();
  router.reset();

  const auto trees = named_trees();
  ASSERT_FALSE(trees.empty());
  auto store = must(objects::GitObjectStore::open(repo));
  for (const auto& tree : trees) EXPECT_EQ(first_unreadable(*store, tree), "") << tree.hex;
}

// A home a cut left with empty loose objects under files' content (in two folders, as a cut leaves all of one
// write's objects): the next snapshot writes them again.
TEST_F(PowerCutTest, EmptyLooseObjectsAreWrittenAgainByTheNextSnapshot) {
  const std::map<std::string, std::string> emptied = {{"kept.txt", "content a cut emptied\n"},
                                                      {"sub/also.txt", "more content a cut emptied\n"}};
  for (const auto& [rel, text] : emptied) write(rel, text);
  write("other.txt", "1\n");
  run_turn([&] { write("other.txt", "2\n"); });
  const fs::path repo = shadow();
  router.reset();
  std::map<std::string, std::string> blobs;  // by path, as Git names them
  for (const auto& [rel, text] : emptied) {
    const std::string hex = test_support::run("git hash-object '" + (root() / rel).string() + "'").substr(0, 40);
    if (hex.size() != 40) GTEST_SKIP() << "no git program";
    const fs::path loose = repo / "objects" / hex.substr(0, 2) / hex.substr(2);
    ASSERT_TRUE(fs::exists(loose)) << rel;
    fs::resize_file(loose, 0);
    blobs[rel] = hex;
  }

  // A new start: a router and service of their own, the folders changed beside the emptied files.
  router = std::make_shared<CheckpointRouter>(tmp.path(), db, rules());
  write("third.txt", "3\n");
  write("sub/fourth.txt", "4\n");
  auto outcome = service()->snapshot(SnapshotRequest{.record = true, .trigger = store::Trigger::manual});
  ASSERT_TRUE(outcome) << outcome.error().message();
  auto store = must(objects::GitObjectStore::open(repo));
  EXPECT_EQ(first_unreadable(*store, outcome->tree), "");
  for (const auto& [rel, hex] : blobs)
    EXPECT_EQ(must(store->read_blob(objects::ObjectId{objects::ObjectAlgo::GitSha1, hex})), emptied.at(rel)) << rel;
}

// A loose object a cut left torn (its size whole, its last pages never written) under content a workspace file
// comes to hold again: the snapshot that stores that file stores it whole.
TEST_F(PowerCutTest, ATornLooseObjectIsWrittenAgainWhenItsContentComesBack) {
  write("a.txt", "before\n");
  auto svc = service();
  ASSERT_TRUE(svc->snapshot(SnapshotRequest{.record = true, .trigger = store::Trigger::manual}));
  std::string content;
  for (int i = 0; content.size() < 64 * 1024; ++i) content += std::to_string(i * 2654435761U) + " ";
  // Written before the cut by the turn that was cut short: no row and no walk cache names it.
  const auto id = must(must(objects::GitObjectStore::open(shadow()))->write_blob(content));
  const fs::path loose = shadow() / "objects" / id.hex.substr(0, 2) / id.hex.substr(2);
  const auto size = fs::file_size(loose);
  ASSERT_GT(size, 8192U);
  {
    common::UniqueFd fd(::open(loose.c_str(), O_WRONLY));
    ASSERT_TRUE(fd.valid());
    const std::string zeros(size - size / 2, '\0');
    ASSERT_EQ(::pwrite(fd.get(), zeros.data(), zeros.size(), static_cast<off_t>(size / 2)),
              static_cast<ssize_t>(zeros.size()));
  }

  write("a.txt", content);
  auto outcome = svc->snapshot(SnapshotRequest{.record = true, .trigger = store::Trigger::manual});
  ASSERT_TRUE(outcome) << outcome.error().message();
  auto store = must(objects::GitObjectStore::open(shadow()));
  EXPECT_EQ(first_unreadable(*store, outcome->tree), "");
  EXPECT_TRUE(store->read_blob(id).value_or("") == content);
}

// A row written before its objects were synced (by an older program) names a tree the cut emptied: later snapshots
// still store their rows, without a change count.
TEST_F(PowerCutTest, ARowNamingALostTreeDoesNotFailTheSnapshotsAfterIt) {
  write("a.txt", "1\n");
  auto svc = service();
  const auto first = must(svc->snapshot(SnapshotRequest{.record = true, .trigger = store::Trigger::manual}));
  const fs::path loose = shadow() / "objects" / first.tree.hex.substr(0, 2) / first.tree.hex.substr(2);
  ASSERT_TRUE(fs::exists(loose));
  fs::resize_file(loose, 0);

  write("b.txt", "2\n");
  auto next = svc->snapshot(SnapshotRequest{.record = true, .trigger = store::Trigger::manual});
  ASSERT_TRUE(next) << next.error().message();
  ASSERT_TRUE(next->checkpoint);
  EXPECT_FALSE(next->checkpoint->change_count);
}

}  // namespace
}  // namespace vantro::checkpoint
