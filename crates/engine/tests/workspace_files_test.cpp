// The workspace file routines on real temporary trees: the path refusal table, the listing and search
// orders, the optimistic write, links inside and out of the root, swapped folders, huge and non-UTF-8
// files, writers racing from one read, and the MIME and chat-folder tables.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>

#include "vantro/testing/temp_dir.hpp"
#include "workspaces/chat_dir.hpp"
#include "workspaces/file_ops.hpp"
#include "workspace_results.hpp"

namespace vantro::engine::workspaces {
namespace {

namespace fs = std::filesystem;
using vantro::testing::TempDir;

template <class T>
std::string text_of(const Result<T>& r) {
  return r ? std::string() : r.error().message.fallback;
}
#define WS_ASSERT_OK(r) ASSERT_TRUE((r).has_value()) << (r).error().code << ": " << (r).error().message.fallback

std::vector<std::string> paths_of(const std::vector<api::WorkspaceFileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Whether a thread of process `pid` waits for a folder or file lock, as /proc/locks shows it.
bool waits_for_flock(pid_t pid) {
  std::ifstream in("/proc/locks");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, arrow, kind, mode, access;
    pid_t holder = 0;
    if (fields >> id >> arrow >> kind >> mode >> access >> holder && arrow == "->" && kind == "FLOCK" && holder == pid)
      return true;
  }
  return false;
}

class WorkspaceFilesTest : public ::testing::Test {
 protected:
  WorkspaceFilesTest() {
    fs::create_directories(root);
    fs::create_directories(outside);
  }
  TempDir tmp;
  fs::path root = tmp / "ws";
  fs::path outside = tmp / "outside";
};

TEST_F(WorkspaceFilesTest, RequestPathsThatLeaveTheRootAreRefused) {
  for (const char* path :
       {"../x", "a/../b", "\\x", "/etc/passwd", "C:\\x", "C:x", "\\\\server\\share\\x", "a\\..\\b"}) {
    SCOPED_TRACE(path);
    auto r = read_text_file(root, path);
    EXPECT_EQ(code_of(r), "workspace_path_outside_root");
    EXPECT_EQ(text_of(r), "路径必须位于工作区内");
  }
}

TEST_F(WorkspaceFilesTest, TheRootIsProtectedAndListedUnderEveryName) {
  tmp.write("ws/a.txt", "a");
  for (const char* path : {"", ".", "./."}) {
    SCOPED_TRACE(path);
    auto listed = list_directory(root, path);
    WS_ASSERT_OK(listed);
    EXPECT_EQ(paths_of(*listed), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(code_of(create_entry(root, path, true)), "workspace_root_create_denied");
    EXPECT_EQ(code_of(rename_entry(root, path, "b")), "workspace_root_rename_denied");
    EXPECT_EQ(code_of(rename_entry(root, "a.txt", path)), "workspace_root_rename_denied");
    EXPECT_EQ(code_of(delete_entry(root, path)), "workspace_root_delete_denied");
  }
  EXPECT_TRUE(fs::exists(root / "a.txt"));
}

TEST_F(WorkspaceFilesTest, MissingTargetsAndBadParentsHaveTheirCodes) {
  tmp.write("ws/file.txt", "x");
  fs::create_directories(root / "dir");
  auto missing = read_text_file(root, "src\\a.txt");
  EXPECT_EQ(code_of(missing), "path_not_found");
  EXPECT_EQ(missing.error().details.at("id").as_string(), "src/a.txt");
  EXPECT_EQ(code_of(list_directory(root, "file.txt")), "workspace_target_not_directory");
  EXPECT_EQ(code_of(list_directory(root, "nope")), "path_not_found");
  EXPECT_EQ(code_of(read_text_file(root, "dir")), "workspace_target_not_file");
  EXPECT_EQ(code_of(write_text_file(root, "dir", "x", std::nullopt)), "workspace_target_not_file");
  EXPECT_EQ(code_of(write_text_file(root, "new.txt", "x", std::nullopt)), "path_not_found");
  EXPECT_EQ(code_of(create_entry(root, "file.txt/b.txt", false)), "workspace_parent_not_directory");
  auto no_parent = create_entry(root, "nope/b.txt", false);
  EXPECT_EQ(code_of(no_parent), "path_not_found");
  EXPECT_EQ(no_parent.error().details.at("id").as_string(), "nope");
  EXPECT_EQ(code_of(create_entry(root, "file.txt", false)), "workspace_target_exists");
  EXPECT_EQ(code_of(create_entry(root, "dir", true)), "workspace_target_exists");
  EXPECT_EQ(create_entry(root, "file.txt", false).error().category, transcript::ErrorCategory::Conflict);
  auto gone = list_directory(tmp / "vanished", "");
  EXPECT_EQ(code_of(gone), "workspace_directory_unavailable");
  EXPECT_TRUE(text_of(gone).starts_with("工作区目录不可用："));
}

// A path ending in "." names a folder, not a new name in it; nothing is made or moved.
TEST_F(WorkspaceFilesTest, ATargetEndingInADotHasNoName) {
  fs::create_directories(root / "dir");
  tmp.write("ws/file.txt", "x");
  for (const char* path : {"a/.", "dir/.", "dir/./", "dir\\.", "file.txt/.", "./new/."}) {
    SCOPED_TRACE(path);
    for (const auto& r :
         {create_entry(root, path, true), create_entry(root, path, false), rename_entry(root, "file.txt", path)}) {
      EXPECT_EQ(code_of(r), "workspace_name_empty");
      EXPECT_EQ(text_of(r), "目标名称为空");
    }
  }
  EXPECT_EQ(code_of(create_entry(root, "a/..", true)), "workspace_path_outside_root");
  EXPECT_EQ(code_of(create_entry(root, std::string("a/.\0", 4), true)), "workspace_path_outside_root");
  EXPECT_EQ(code_of(create_entry(root, "dir/" + std::string(300, '.'), true)), "engine_invalid_argument");
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_FALSE(fs::exists(root / "new"));
  EXPECT_TRUE(fs::exists(root / "file.txt"));
  // A trailing separator still names the entry before it.
  WS_ASSERT_OK(create_entry(root, "made/", true));
  EXPECT_TRUE(fs::is_directory(root / "made"));
}

TEST_F(WorkspaceFilesTest, CreateRenameAndDeleteNeverClobberOrRecurse) {
  auto made = create_entry(root, "sub", true);
  WS_ASSERT_OK(made);
  EXPECT_TRUE(fs::is_directory(root / "sub"));
  WS_ASSERT_OK(create_entry(root, "sub/a.txt", false));
  tmp.write("ws/b.txt", "keep me");
  EXPECT_EQ(code_of(rename_entry(root, "sub/a.txt", "b.txt")), "workspace_target_exists");
  EXPECT_EQ(slurp(root / "b.txt"), "keep me");
  WS_ASSERT_OK(rename_entry(root, "sub/a.txt", "moved.txt"));
  EXPECT_TRUE(fs::exists(root / "moved.txt"));
  tmp.write("ws/sub/c.txt", "c");
  auto not_empty = delete_entry(root, "sub");
  EXPECT_EQ(code_of(not_empty), "engine_invalid_argument");
  EXPECT_EQ(text_of(not_empty), "目录不是空的，不能删除");
  EXPECT_TRUE(fs::exists(root / "sub" / "c.txt"));
  WS_ASSERT_OK(delete_entry(root, "sub/c.txt"));
  WS_ASSERT_OK(delete_entry(root, "sub"));
  EXPECT_FALSE(fs::exists(root / "sub"));
}

TEST_F(WorkspaceFilesTest, ListingSkipsNoiseHiddenLinksAndIgnoredEntries) {
  for (const char* dir : {".git", "node_modules", "build", "Build", "src"}) fs::create_directories(root / dir);
  tmp.write("ws/.env", "x");
  tmp.write("ws/.DS_Store", "x");
  tmp.write("ws/B.txt", "x");
  tmp.write("ws/a.txt", "x");
  fs::create_symlink(root / "a.txt", root / "link.txt");
  auto listed = list_directory(root, "");
  WS_ASSERT_OK(listed);
  // Without a .gitignore anywhere above, "build" is build output.
  EXPECT_EQ(paths_of(*listed), (std::vector<std::string>{"Build", "src", "a.txt", "B.txt"}));

  fs::remove(root / "Build");
  tmp.write("ws/.gitignore", "ignored.txt\n");
  tmp.write("ws/ignored.txt", "x");
  listed = list_directory(root, "");
  WS_ASSERT_OK(listed);
  EXPECT_EQ(paths_of(*listed), (std::vector<std::string>{"build", "src", "a.txt", "B.txt"}));
  tmp.write("ws/src/x.rs", "x");
  listed = list_directory(root, "src");
  WS_ASSERT_OK(listed);
  EXPECT_EQ(paths_of(*listed), std::vector<std::string>{"src/x.rs"});
}

TEST_F(WorkspaceFilesTest, SearchRanksNamesAndHonoursLimits) {
  tmp.write("ws/src/main.rs", "x");
  tmp.write("ws/src/main", "x");
  tmp.write("ws/src/mainly.txt", "x");
  tmp.write("ws/docs/the-main.md", "x");
  auto found = search_files(root, "  SRC\\Main ", std::nullopt);
  WS_ASSERT_OK(found);
  EXPECT_EQ(paths_of(*found), (std::vector<std::string>{"src/main", "src/main.rs", "src/mainly.txt"}));
  found = search_files(root, "main", std::nullopt);
  WS_ASSERT_OK(found);
  EXPECT_EQ(paths_of(*found),
            (std::vector<std::string>{"src/main", "src/main.rs", "src/mainly.txt", "docs/the-main.md"}));
  for (int i = 0; i < 120; ++i) tmp.write("ws/many/f" + std::to_string(i), "");
  for (auto [limit, expected] :
       std::vector<std::pair<std::optional<std::uint32_t>, std::size_t>>{{std::nullopt, 40}, {0, 1}, {500, 100}}) {
    auto r = search_files(root, "", limit);
    WS_ASSERT_OK(r);
    EXPECT_EQ(r->size(), expected);
  }
  auto empty = search_files(root, "", 3);
  WS_ASSERT_OK(empty);
  EXPECT_EQ(paths_of(*empty), (std::vector<std::string>{"src", "docs", "many"}));
}

TEST_F(WorkspaceFilesTest, WriteChecksTheLastReadAndKeepsTheMode) {
  tmp.write("ws/a.sh", "old");
  ::chmod((root / "a.sh").c_str(), 0751);
  auto read = read_text_file(root, "./a.sh");
  WS_ASSERT_OK(read);
  EXPECT_EQ(read->path, "./a.sh");
  auto written = write_text_file(root, "a.sh", "new", read->modified_at);
  WS_ASSERT_OK(written);
  EXPECT_EQ(written->content, "new");
  EXPECT_EQ(fs::status(root / "a.sh").permissions() & fs::perms::all, static_cast<fs::perms>(0751));
  // Make sure the next write really changes the time the old read saw.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ::utimensat(AT_FDCWD, (root / "a.sh").c_str(), times, 0);
  auto stale = write_text_file(root, "a.sh", "lost", written->modified_at);
  EXPECT_EQ(code_of(stale), "workspace_file_changed");
  EXPECT_EQ(slurp(root / "a.sh"), "new");
  WS_ASSERT_OK(write_text_file(root, "a.sh", "forced", std::nullopt));
  EXPECT_EQ(slurp(root / "a.sh"), "forced");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

// Two writers holding the same last read, the second entering the gap between the first one's check and
// its rename: it waits for the first and is refused, so neither write is lost unnoticed.
TEST_F(WorkspaceFilesTest, RacingWritersFromOneReadNeverBothLand) {
  tmp.write("ws/a.txt", "old");
  auto read = read_text_file(root, "a.txt");
  WS_ASSERT_OK(read);
  std::optional<Result<api::WorkspaceFileText>> rival;
  std::atomic<bool> rival_done{false};
  std::thread rival_thread;
  bool raced = false;
  set_write_check_hook([&] {
    if (std::exchange(raced, true)) return;
    rival_thread = std::thread([&] {
      rival = write_text_file(root, "a.txt", "theirs", read->modified_at);
      rival_done = true;
    });
    // The rival runs until it has written or waits for this writer.
    while (!rival_done && !waits_for_flock(::getpid())) std::this_thread::yield();
  });
  auto mine = write_text_file(root, "a.txt", "mine", read->modified_at);
  if (rival_thread.joinable()) rival_thread.join();
  set_write_check_hook({});
  WS_ASSERT_OK(mine);
  ASSERT_TRUE(rival.has_value());
  EXPECT_EQ(code_of(*rival), "workspace_file_changed");
  EXPECT_EQ(slurp(root / "a.txt"), "mine");
}

TEST_F(WorkspaceFilesTest, ReadsRefuseBinaryHugeAndSpecialFiles) {
  tmp.write("ws/empty.txt", "");
  auto empty = read_text_file(root, "empty.txt");
  WS_ASSERT_OK(empty);
  EXPECT_EQ(empty->content, "");
  EXPECT_EQ(empty->bytes, 0u);
  tmp.write("ws/bin.dat", std::string("\xff\xfe\x00", 3));
  EXPECT_EQ(code_of(read_text_file(root, "bin.dat")), "workspace_file_not_utf8");
  auto b64 = read_workspace_file_base64(root, "bin.dat");
  WS_ASSERT_OK(b64);
  EXPECT_EQ(b64->data, "//4A");
  EXPECT_EQ(b64->mime, "application/octet-stream");
  {
    std::ofstream huge(root / "huge.log", std::ios::binary);
    huge.seekp(static_cast<std::streamoff>(kMaxWholeFileBytes));
    huge << 'x';
  }
  EXPECT_EQ(code_of(read_text_file(root, "huge.log")), "workspace_file_too_large");
  EXPECT_EQ(code_of(read_workspace_file_base64(root, "huge.log")), "workspace_file_too_large");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(code_of(read_text_file(root, "pipe")), "workspace_target_not_file");
  EXPECT_EQ(code_of(read_workspace_file_base64(root, "dir-missing")), "path_not_found");
}

TEST_F(WorkspaceFilesTest, LinksLeadNowhereOutsideAndAreActedOnAsLinks) {
  tmp.write("outside/secret.txt", "secret");
  tmp.write("ws/b.jpg", "jpeg");
  fs::create_symlink(outside / "secret.txt", root / "out.txt");
  fs::create_symlink(outside, root / "outdir");
  fs::create_symlink("../outside/secret.txt", root / "rel.txt");
  fs::create_symlink("b.jpg", root / "a.png");
  for (const char* path : {"out.txt", "outdir/secret.txt", "rel.txt"}) {
    SCOPED_TRACE(path);
    auto r = read_text_file(root, path);
    EXPECT_EQ(code_of(r), "workspace_path_outside_root");
    EXPECT_EQ(text_of(r), "路径越过工作区边界");
    EXPECT_EQ(code_of(write_text_file(root, path, "pwned", std::nullopt)), "workspace_path_outside_root");
  }
  EXPECT_EQ(code_of(list_directory(root, "outdir")), "workspace_path_outside_root");
  EXPECT_EQ(code_of(create_entry(root, "outdir/new.txt", false)), "workspace_path_outside_root");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));

  // A link inside the root is read through; the MIME type follows what it resolves to.
  auto through = read_workspace_file_base64(root, "a.png");
  WS_ASSERT_OK(through);
  EXPECT_EQ(through->path, "a.png");
  EXPECT_EQ(through->mime, "image/jpeg");
  // Writing through a link replaces the file it names and leaves the link a link.
  WS_ASSERT_OK(write_text_file(root, "a.png", "new jpeg", std::nullopt));
  EXPECT_TRUE(fs::is_symlink(root / "a.png"));
  EXPECT_EQ(slurp(root / "b.jpg"), "new jpeg");

  // Deleting or renaming a link acts on the link, never on what it points to.
  WS_ASSERT_OK(delete_entry(root, "out.txt"));
  WS_ASSERT_OK(delete_entry(root, "outdir"));
  WS_ASSERT_OK(rename_entry(root, "rel.txt", "moved-link"));
  EXPECT_TRUE(fs::is_symlink(root / "moved-link"));
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret");
  EXPECT_TRUE(fs::is_directory(outside));
}

TEST_F(WorkspaceFilesTest, AFolderSwappedForALinkIsNotFollowedOut) {
  tmp.write("ws/sub/a.txt", "inside");
  tmp.write("outside/a.txt", "outside");
  auto before = read_text_file(root, "sub/a.txt");
  WS_ASSERT_OK(before);
  fs::rename(root / "sub", root / "old-sub");
  fs::create_symlink(outside, root / "sub");
  EXPECT_EQ(code_of(read_text_file(root, "sub/a.txt")), "workspace_path_outside_root");
  EXPECT_EQ(code_of(write_text_file(root, "sub/a.txt", "x", before->modified_at)), "workspace_path_outside_root");
  EXPECT_EQ(code_of(delete_entry(root, "sub/a.txt")), "workspace_path_outside_root");
  EXPECT_EQ(slurp(outside / "a.txt"), "outside");
}

TEST_F(WorkspaceFilesTest, DeepTreesAndNamesThatAreNotUtf8) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += (deep.empty() ? "" : "/") + std::string("d");
  fs::create_directories(root / deep);
  tmp.write("ws/" + deep + "/leaf.txt", "leaf");
  auto read = read_text_file(root, deep + "/leaf.txt");
  WS_ASSERT_OK(read);
  EXPECT_EQ(read->content, "leaf");
  auto found = search_files(root, "leaf", std::nullopt);
  WS_ASSERT_OK(found);
  ASSERT_EQ(found->size(), 1u);
}

// A name that is not UTF-8 (shown with U+FFFD) or holds a "\\" (shown as "/") has no faithful text: shown,
// it would be another file's name to every request. Such entries (and what lies below such a folder) are
// left out, so each entry shown is the one that its path reaches.
TEST_F(WorkspaceFilesTest, NamesWithoutAFaithfulTextAreNeverShownAsAnotherFile) {
  const std::string raw = "bad\xff.txt", replaced = "bad\xef\xbf\xbd.txt";
  tmp.write(fs::path("ws") / raw, "raw bytes");
  tmp.write(fs::path("ws") / std::string("dir\xfe") / "inner.txt", "x");
  tmp.write("ws/sub\\ok.txt", "not sub/ok.txt");
  tmp.write("ws/ok.txt", "x");
  auto listed = list_directory(root, "");
  WS_ASSERT_OK(listed);
  EXPECT_EQ(paths_of(*listed), std::vector<std::string>{"ok.txt"});
  auto found = search_files(root, "", 100);
  WS_ASSERT_OK(found);
  EXPECT_EQ(paths_of(*found), std::vector<std::string>{"ok.txt"});

  // The real file of the replaced name is shown once, and it is the one acted on.
  tmp.write(fs::path("ws") / replaced, "real");
  listed = list_directory(root, "");
  WS_ASSERT_OK(listed);
  EXPECT_EQ(paths_of(*listed), (std::vector<std::string>{replaced, "ok.txt"}));
  found = search_files(root, "bad", std::nullopt);
  WS_ASSERT_OK(found);
  EXPECT_EQ(paths_of(*found), std::vector<std::string>{replaced});
  auto read = read_text_file(root, replaced);
  WS_ASSERT_OK(read);
  EXPECT_EQ(read->content, "real");
  WS_ASSERT_OK(delete_entry(root, replaced));
  EXPECT_EQ(slurp(root / raw), "raw bytes");
  EXPECT_EQ(code_of(read_text_file(root, replaced)), "path_not_found");
}

// A chain of folders too deep for any path to name, made and taken down by descriptors and renames.
void make_chain(const fs::path& top, int depth, const std::string& name = "d") {
  int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && dir >= 0; ++i) {
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
    const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = next;
  }
  ASSERT_GE(dir, 0);
  const int leaf = ::openat(dir, "leaf.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ::close(leaf);
  ::close(dir);
}
void remove_chain(const fs::path& top, const std::string& name = "d") {
  while (fs::exists(top / name / name)) {
    fs::rename(top / name / name, top / "up");
    fs::remove_all(top / name);
    fs::rename(top / "up", top / name);
  }
  fs::remove_all(top / name);
}

// Ten thousand folders deep, names past the file system's limits, links that loop: every operation
// answers, nothing is lost.
TEST_F(WorkspaceFilesTest, HostileDepthsNamesAndLoopsAnswerWithoutHarm) {
  make_chain(root, 10000);
  auto listed = list_directory(root, "");
  WS_ASSERT_OK(listed);
  EXPECT_EQ(paths_of(*listed), std::vector<std::string>{"d"});
  EXPECT_EQ(code_of(search_files(root, "leaf", 100)), "engine_invalid_argument");
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "d/";
  EXPECT_FALSE(read_text_file(root, deep + "leaf.txt").has_value());
  EXPECT_FALSE(write_text_file(root, deep + "leaf.txt", "x", std::nullopt).has_value());
  EXPECT_FALSE(delete_entry(root, "d").has_value());
  EXPECT_TRUE(fs::is_directory(root / "d" / "d"));
  remove_chain(root);

  const std::string longest(255, 'm');
  tmp.write(fs::path("ws") / longest, "old");
  auto written = write_text_file(root, longest, "new", std::nullopt);
  WS_ASSERT_OK(written);
  EXPECT_EQ(slurp(root / longest), "new");
  fs::remove(root / longest);
  const std::string long_name(300, 'n');
  tmp.write("ws/short.txt", "s");
  for (const auto& refused : {create_entry(root, long_name, false), create_entry(root, long_name, true),
                              rename_entry(root, "short.txt", long_name)}) {
    EXPECT_EQ(code_of(refused), "engine_invalid_argument");
    EXPECT_EQ(text_of(refused), "目标名称太长（上限 255 字节）");
  }
  EXPECT_TRUE(fs::exists(root / "short.txt"));
  fs::remove(root / "short.txt");
  EXPECT_FALSE(read_text_file(root, long_name).has_value());
  EXPECT_FALSE(rename_entry(root, long_name, "x").has_value());

  fs::create_symlink("loop", root / "loop");
  fs::create_symlink("b", root / "a");
  fs::create_symlink("a", root / "b");
  for (const char* name : {"loop", "a", "loop/x"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(read_text_file(root, name).has_value());
    EXPECT_FALSE(write_text_file(root, name, "x", std::nullopt).has_value());
    EXPECT_FALSE(list_directory(root, name).has_value());
  }
  auto all = search_files(root, "", 100);
  WS_ASSERT_OK(all);
  EXPECT_TRUE(all->empty());
  WS_ASSERT_OK(delete_entry(root, "loop"));
  WS_ASSERT_OK(rename_entry(root, "a", "c"));
  EXPECT_TRUE(fs::is_symlink(root / "c"));
}

// Entries whose whole path passes what the system takes (PATH_MAX) could be shown but never opened:
// listing and search report them instead of leaving them out unnoticed.
TEST_F(WorkspaceFilesTest, PathsPastTheSystemLimitAreReportedNotDropped) {
  const std::string name(200, 'p');
  tmp.write("ws/leaf.txt", "shallow");
  make_chain(root, 25, name);
  const std::string canonical = fs::canonical(root).string();
  // The deepest folder that can still be named, whose children cannot.
  std::string last;
  while (canonical.size() + 1 + last.size() + 1 + name.size() < PATH_MAX) last += (last.empty() ? "" : "/") + name;
  auto listed = list_directory(root, last);
  EXPECT_EQ(code_of(listed), "engine_invalid_argument");
  EXPECT_TRUE(text_of(listed).starts_with("路径太长（上限 4095 字节），无法列出：")) << text_of(listed);
  for (const char* query : {"leaf", ""}) {
    SCOPED_TRACE(query);
    auto found = search_files(root, query, 100);
    EXPECT_EQ(code_of(found), "engine_invalid_argument");
    EXPECT_TRUE(text_of(found).starts_with("路径太长")) << text_of(found);
  }
  // What is short enough is listed as before.
  auto top = list_directory(root, "");
  WS_ASSERT_OK(top);
  EXPECT_EQ(paths_of(*top), (std::vector<std::string>{name, "leaf.txt"}));
  remove_chain(root, name);
  auto after = search_files(root, "leaf", 100);
  WS_ASSERT_OK(after);
  EXPECT_EQ(paths_of(*after), std::vector<std::string>{"leaf.txt"});
}

TEST(WorkspaceMimeTest, ExtensionTable) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"logo.PNG", "image/png"},
      {"photo.jpeg", "image/jpeg"},
      {"photo.jpg", "image/jpeg"},
      {"a/b.svg", "image/svg+xml"},
      {"doc.pdf", "application/pdf"},
      {"archive.tar.gz", "application/octet-stream"},
      {"name.", "application/octet-stream"},
      {"Makefile", std::nullopt},
      {".env", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
      {std::string("x.\xff"), std::nullopt},
  };
  for (const auto& [path, mime] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(workspace_mime_type(path), mime);
  }
}

TEST(ChatDirSlugTest, NamesBecomeFolderNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hello world", "hello-world"},
      {"  项目 计划2 ", "项目-计划2"},
      {"!!!", "chat"},
      {"---", "chat"},
      {"a.b", "ab"},
      {"_x_", "x"},
      {std::string(50, 'q'), std::string(40, 'q')},
      {"Tab\there", "Tabhere"},
  };
  for (const auto& [name, slug] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(chat_dir_slug(name), slug);
  }
}

}  // namespace
}  // namespace vantro::engine::workspaces
