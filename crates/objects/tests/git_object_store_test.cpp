#include "vantro/objects/git_object_store.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "../../common/tests/temp_dir.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::objects {
namespace {

namespace fs = std::filesystem;
using common::testing::TempDir;

// Runs a fixed command line through the shell and returns its standard output.
std::string run(const std::string& cmd) {
  std::string full = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null " + cmd;
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string quoted(const fs::path& p) { return '\'' + p.string() + "'"; }

void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

ObjectId git_id(std::string hex) {
  return ObjectId{ObjectAlgo::GitSha1, std::string(common::trim_end_chars(hex, "\n "))};
}

TEST(GitObjectStore, CreatesThenReopensABareRepositoryAndStoresBlobsAsGitDoes) {
  TempDir tmp;
  const auto dir = tmp.path() / "shadow" / "checkpoints.git";
  {
    auto store = GitObjectStore::open(dir);
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(run("git --git-dir=" + quoted(dir) + " rev-parse --is-bare-repository"), "true\n");
  }
  auto store = GitObjectStore::open(dir);
  ASSERT_TRUE(store);
  auto id = (*store)->write_blob("hello\n");
  ASSERT_TRUE(id);
  write_file(tmp.path() / "hello.txt", "hello\n");
  EXPECT_EQ(*id, git_id(run("git hash-object " + quoted(tmp.path() / "hello.txt"))));
  EXPECT_EQ((*store)->read_blob(*id).value(), "hello\n");
  EXPECT_EQ(run("git --git-dir=" + quoted(dir) + " cat-file -p " + id->hex), "hello\n");

  std::string big(200'000, 'q');
  big[1000] = '\0';
  write_file(tmp.path() / "big.bin", big);
  auto streamed = (*store)->write_blob_stream(tmp.path() / "big.bin");
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(*streamed, git_id(run("git hash-object " + quoted(tmp.path() / "big.bin"))));
  EXPECT_EQ((*store)->read_blob(*streamed).value(), big);
}

TEST(GitObjectStore, StreamedWriteRefusesAFileWhoseLengthChangesAndMissingFiles) {
  TempDir tmp;
  auto store = GitObjectStore::open(tmp.path() / "repo").value();
  // A /proc file reports length 0 and then yields bytes: the same as a file growing mid-copy.
  auto grown = store->write_blob_stream("/proc/self/status");
  ASSERT_FALSE(grown);
  EXPECT_TRUE(grown.error().is<ObjectError::Backend>());
  EXPECT_TRUE(
      grown.error().message().starts_with("file changed while hashing: /proc/self/status (expected 0 bytes, read "))
      << grown.error().message();

  auto missing = store->write_blob_stream(tmp.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<ObjectError::Io>());
}

TEST(GitObjectStore, IdentifierFailures) {
  TempDir tmp;
  auto store = GitObjectStore::open(tmp.path() / "repo").value();
  ObjectId sha{ObjectAlgo::Sha256, std::string(64, 'a')};
  EXPECT_EQ(store->read_blob(sha).error().message(), "object id algorithm mismatch: store is git-sha1, id is sha256");
  EXPECT_TRUE(store->list_tree(sha).error().is<ObjectError::AlgoMismatch>());
  EXPECT_TRUE(store->diff_stat(sha, std::nullopt).error().is<ObjectError::AlgoMismatch>());
  EXPECT_EQ(store->read_blob(ObjectId{ObjectAlgo::GitSha1, "zz"}).error().message(), "malformed object id: zz");
  ObjectId absent{ObjectAlgo::GitSha1, std::string(40, '1')};
  EXPECT_EQ(store->read_blob(absent).error().message(), "object not found: git-sha1:" + std::string(40, '1'));
  EXPECT_TRUE(store->list_tree(absent).error().is<ObjectError::NotFound>());
  EXPECT_TRUE(store->diff_blobs(absent, std::nullopt, "f").error().is<ObjectError::NotFound>());
}

TEST(GitObjectStore, TreesListInOrderAndResolvePaths) {
  TempDir tmp;
  const auto dir = tmp.path() / "repo";
  auto store = GitObjectStore::open(dir).value();
  auto file = store->write_blob("a\n").value();
  auto script = store->write_blob("#!/bin/sh\n").value();
  auto target = store->write_blob("a.txt").value();
  const std::string git = "git --git-dir=" + quoted(dir);
  auto sub = git_id(run("printf '100644 blob " + file.hex + "\\tinner.txt\\n' | " + git + " mktree"));
  auto root =
      git_id(run("printf '100644 blob " + file.hex + "\\ta.txt\\n040000 tree " + sub.hex + "\\tdir\\n120000 blob " +
                 target.hex + "\\tlink\\n100755 blob " + script.hex + "\\trun.sh\\n' | " + git + " mktree"));

  auto entries = store->list_tree(root);
  ASSERT_TRUE(entries) << entries.error().message();
  std::vector<TreeEntry> expected{{"a.txt", file, TreeEntryKind::File},
                                  {"dir", sub, TreeEntryKind::Tree},
                                  {"link", target, TreeEntryKind::Symlink},
                                  {"run.sh", script, TreeEntryKind::Executable}};
  EXPECT_EQ(*entries, expected);

  EXPECT_EQ(store->entry_at_path(root, "dir/inner.txt").value(), (TreeEntry{"inner.txt", file, TreeEntryKind::File}));
  EXPECT_EQ(store->entry_at_path(root, "dir").value(), (TreeEntry{"dir", sub, TreeEntryKind::Tree}));
  for (std::string_view nothing :
       {"", "/a.txt", "dir//inner.txt", "./a.txt", "dir/../a.txt", "dir/", "a.txt/x", "missing", "dir/missing"}) {
    auto r = store->entry_at_path(root, nothing);
    ASSERT_TRUE(r) << nothing;
    EXPECT_FALSE(r->has_value()) << nothing;
  }
  // libgit2 reports an object of the wrong type as missing.
  EXPECT_TRUE(store->list_tree(file).error().is<ObjectError::NotFound>());
}

// The diff text must be what `git diff` prints for the same two files, from the "---" line on.
TEST(GitObjectStore, BlobDiffsMatchTheGitProgram) {
  TempDir tmp;
  auto store = GitObjectStore::open(tmp.path() / "repo").value();
  struct Case {
    const char* name;
    std::optional<std::string> old_text, new_text;
  };
  std::string long_old, long_new;
  for (int i = 0; i < 40; ++i) {
    long_old += "line " + std::to_string(i) + "\n";
    long_new += (i == 5 || i == 30 ? "changed " : "line ") + std::to_string(i) + "\n";
  }
  const Case cases[] = {
      {"modified", "one\ntwo\nthree\n", "one\n2\nthree\nfour\n"},
      {"two hunks", long_old, long_new},
      {"added", std::nullopt, "new\nfile\n"},
      {"removed", "old\nfile\n", std::nullopt},
      {"no final newline on the new side", "a\nb\n", "a\nb"},
      {"no final newline on the old side", "a\nb", "a\nb\n"},
      {"no final newline on either side", "a\nb", "a\nc"},
      {"not utf-8", "caf\xe9\n", "cafe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto work = tmp.path() / "work";
    fs::remove_all(work);
    std::optional<ObjectId> old_id, new_id;
    std::string old_arg = "/dev/null", new_arg = "/dev/null";
    if (c.old_text) {
      write_file(work / "a" / "f.txt", *c.old_text);
      old_id = store->write_blob(*c.old_text).value();
      old_arg = "a/f.txt";
    }
    if (c.new_text) {
      write_file(work / "b" / "f.txt", *c.new_text);
      new_id = store->write_blob(*c.new_text).value();
      new_arg = "b/f.txt";
    }
    fs::create_directories(work);
    std::string git_out =
        run("cd " + quoted(work) + " && git diff --no-index --no-color --src-prefix= --dst-prefix= " + old_arg + " " +
            new_arg);
    git_out = git_out.substr(git_out.find("\n--- ") + 1);
    auto ours = store->diff_blobs(old_id, new_id, "f.txt");
    ASSERT_TRUE(ours) << ours.error().message();
    ASSERT_TRUE(ours->has_value());
    if (std::string_view(c.name) == "not utf-8") {
      EXPECT_NE((*ours)->find("-caf\xEF\xBF\xBD\n"), std::string::npos) << **ours;
      continue;
    }
    EXPECT_EQ(**ours, git_out);

    std::string numstat = run("cd " + quoted(work) + " && git diff --no-index --numstat " + old_arg + " " + new_arg);
    auto stat = store->diff_stat(old_id, new_id).value();
    ASSERT_TRUE(stat);
    EXPECT_EQ(numstat.substr(0, numstat.find('\t', numstat.find('\t') + 1)),
              std::to_string(stat->first) + "\t" + std::to_string(stat->second));
  }
}

TEST(GitObjectStore, EqualBlobsGiveEmptyTextAndBinaryGivesNothing) {
  TempDir tmp;
  auto store = GitObjectStore::open(tmp.path() / "repo").value();
  auto a = store->write_blob("same\n").value();
  EXPECT_EQ(store->diff_blobs(a, a, "f").value(), std::optional<std::string>(""));
  EXPECT_EQ(store->diff_stat(a, a).value(), (std::optional<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}}));

  auto bin_old = store->write_blob(std::string("\0\1\2binary", 9)).value();
  auto bin_new = store->write_blob(std::string("\0\1\3binary", 9)).value();
  EXPECT_EQ(store->diff_blobs(bin_old, bin_new, "f.bin").value(), std::nullopt);
  EXPECT_EQ(store->diff_blobs(std::nullopt, bin_new, "f.bin").value(), std::nullopt);
  EXPECT_EQ(store->diff_stat(bin_old, bin_new).value(), std::nullopt);
  // git agrees that the pair is binary.
  const auto work = tmp.path() / "work";
  write_file(work / "a" / "f.bin", std::string("\0\1\2binary", 9));
  write_file(work / "b" / "f.bin", std::string("\0\1\3binary", 9));
  EXPECT_NE(run("cd " + quoted(work) + " && git diff --no-index a/f.bin b/f.bin").find("Binary files"),
            std::string::npos);
}

}  // namespace
}  // namespace vantro::objects

namespace vantro::objects {
namespace {

// A batch's objects are readable while it is open, land in one pack that the git program reads and
// checks, and a streamed write that is refused or repeats an object leaves nothing behind.
TEST(GitObjectStore, PackBatchHoldsItsObjectsInOnePackGitVerifies) {
  TempDir tmp;
  const fs::path repo = tmp.path() / "repo.git";
  auto store = testing::must(GitObjectStore::open(repo));
  testing::must(store->start_pack());
  const auto a = testing::must(store->write_blob("alpha\n"));
  const std::string big(300000, 'x');
  write_file(tmp.path() / "big", big);
  const auto b = testing::must(store->write_blob_stream(tmp.path() / "big"));
  EXPECT_EQ(testing::must(store->write_blob_stream(tmp.path() / "big")), b);  // a repeat adds no entry
  write_file(tmp.path() / "short", "abc");
  {
    FILE* f = std::fopen((tmp.path() / "short").c_str(), "rb");
    EXPECT_FALSE(store->write_blob_fd(::fileno(f), 10, "short").has_value());  // refused: no entry either
    std::fclose(f);
  }
  EXPECT_TRUE(store->contains(a));
  EXPECT_EQ(testing::must(store->read_blob(b)), big);
  const auto tree = testing::must(
      store->write_tree({TreeEntry{"a", a, TreeEntryKind::File}, TreeEntry{"big", b, TreeEntryKind::File}}));
  testing::must(store->finish_pack());

  const auto git = "git --git-dir=" + quoted(repo) + " ";
  EXPECT_EQ(run(git + "count-objects -v | grep -E '^(count|packs|in-pack):'"), "count: 0\nin-pack: 3\npacks: 1\n");
  EXPECT_EQ(run(git + "fsck --strict --no-dangling >/dev/null 2>&1 && echo ok"), "ok\n");
  EXPECT_EQ(run(git + "cat-file -p " + a.hex), "alpha\n");
  EXPECT_EQ(run(git + "ls-tree " + tree.hex), "100644 blob " + a.hex + "\ta\n100644 blob " + b.hex + "\tbig\n");
  auto reopened = testing::must(GitObjectStore::open(repo));
  EXPECT_EQ(testing::must(reopened->read_blob(b)), big);

  // An empty batch leaves no file; objects written after a batch are loose again.
  testing::must(store->start_pack());
  testing::must(store->finish_pack());
  const auto c = testing::must(store->write_blob("gamma\n"));
  EXPECT_EQ(run(git + "count-objects -v | grep -E '^(count|packs):'"), "count: 1\npacks: 1\n");
  EXPECT_EQ(run("ls " + quoted(repo / "objects" / "pack") + " | grep -c tmp_"), "0\n");
  EXPECT_TRUE(reopened->contains(c));
}

}  // namespace
}  // namespace vantro::objects
