// copy_file, move_file and delete_file on a small workspace: their messages, the tree limit, replacements
// that keep the old destination on failure, case-only renames, links and confirmations.
#include <sys/stat.h>

#include <algorithm>

#include "file_fixture.hpp"
#include "vantro/tool_api/ask_user.hpp"

namespace vantro::file_tools::testing {
namespace {

using CopyMoveTools = FileToolFixture;
using DeleteTool = FileToolFixture;

TEST_F(CopyMoveTools, RefusalsBeforeAnythingChanges) {
  write("a/x.txt", "x");
  write("b.txt", "b");
  write("a.txt", "a");
  struct Case {
    std::string_view tool;
    std::string_view args;
    std::string expected;
  };
  const Case cases[] = {
      {"copy_file", R"({"path":"a/b","to":"a/./b/."})", "path and to are the same"},
      {"copy_file", R"({"path":"a","to":"a/sub/copy"})",
       "cannot copy " + at("a") + " into itself (" + at("a/sub/copy") + ")"},
      {"move_file", R"({"path":"a.txt","to":"a.txt/x"})",
       "cannot move " + at("a.txt") + " into itself (" + at("a.txt/x") + ")"},
      {"copy_file", R"({"path":"gone","to":"x"})", "cannot copy " + at("gone") + ": No such file or directory"},
      {"move_file", R"({"path":"a.txt","to":"b.txt"})", at("b.txt") + " already exists; set overwrite to replace it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(text_of(call(c.tool, c.args)), c.expected);
  }
  EXPECT_EQ(error_of("copy_file", R"({"path":"  ","to":"x"})"), "invalid arguments: path must not be empty");
  EXPECT_EQ(error_of("move_file", R"({"path":"a.txt","to":""})"), "invalid arguments: to must not be empty");
  EXPECT_EQ(slurp(root_ / "a.txt"), "a");
}

TEST_F(CopyMoveTools, ReplacingAFolderThatHoldsTheSourceIsRefused) {
  write("outer/inner/keep.txt", "k");
  EXPECT_EQ(text_of(call("move_file", R"({"path":"outer/inner/keep.txt","to":"outer","overwrite":true})")),
            "cannot replace " + at("outer") + ": the source " + at("outer/inner/keep.txt") + " lies inside it");
  EXPECT_EQ(slurp(root_ / "outer/inner/keep.txt"), "k");
}

TEST_F(CopyMoveTools, CopyTreesAndFiles) {
  write("src/a.txt", "aa");
  write("src/d/b.txt", "bbb");
  std::filesystem::create_directories(root_ / "src/empty");
  EXPECT_EQ(text_of(call("copy_file", R"({"path":"src","to":"x/y/dst"})")),
            "copied " + at("src") + " to " + at("x/y/dst") + " (3 directories, 2 files, 5 bytes)");
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "x/y/dst/empty"));
  EXPECT_EQ(slurp(root_ / "x/y/dst/d/b.txt"), "bbb");
  std::filesystem::create_directories(root_ / "lonely");
  EXPECT_EQ(text_of(call("copy_file", R"({"path":"lonely","to":"lonely2"})")),
            "copied " + at("lonely") + " to " + at("lonely2") + " (1 directory, 0 files, 0 bytes)");
  // Overwrite replaces a whole folder by a file: no merge.
  EXPECT_EQ(text_of(call("copy_file", R"({"path":"src/a.txt","to":"x","overwrite":true})")),
            "copied " + at("src/a.txt") + " to " + at("x") + " (2 bytes)");
  EXPECT_EQ(slurp(root_ / "x"), "aa");
}

TEST_F(CopyMoveTools, TreeLimitIsExact) {
  for (int i = 0; i < 5000; ++i) write("big/f" + std::to_string(i), "");
  EXPECT_TRUE(text_of(call("copy_file", R"({"path":"big","to":"big2"})")).starts_with("copied "));
  write("big/one-more", "");
  EXPECT_EQ(text_of(call("move_file", R"({"path":"big","to":"big3","overwrite":true})")),
            at("big") +
                " holds more than 5001 entries, past the 5000 this tool reports on. Ask the user to move a "
                "tree this size in their own shell.");
  EXPECT_TRUE(std::filesystem::exists(root_ / "big/one-more"));
}

TEST_F(CopyMoveTools, FailedReplacementKeepsTheOldDestination) {
  write("src/a.txt", "new");
  auto locked = write("src/locked.txt", "x");
  write("dst/old.txt", "old");
  if (::geteuid() == 0) {
    // Root reads anything: a FIFO in the tree makes the copy fail instead.
    ASSERT_EQ(::mkfifo((root_ / "src/z.fifo").c_str(), 0600), 0);
  } else {
    std::filesystem::permissions(locked, std::filesystem::perms::none);
  }
  auto out = call("copy_file", R"({"path":"src","to":"dst","overwrite":true})");
  EXPECT_EQ(out.outcome, transcript::ToolOutcome::Failed) << text_of(out);
  EXPECT_EQ(slurp(root_ / "dst/old.txt"), "old");
  EXPECT_FALSE(std::filesystem::exists(root_ / "dst/a.txt"));
}

TEST_F(CopyMoveTools, MovesRenamesAndLinks) {
  write("tree/a/b.txt", "b");
  EXPECT_EQ(text_of(call("move_file", R"({"path":"tree","to":"moved/tree"})")),
            "moved " + at("tree") + " to " + at("moved/tree") + " (2 directories, 1 file)");
  write("target.txt", "t");
  std::filesystem::create_symlink(root_ / "target.txt", root_ / "link");
  EXPECT_EQ(text_of(call("move_file", R"({"path":"link","to":"link2"})")),
            "moved " + at("link") + " to " + at("link2"));
  EXPECT_TRUE(std::filesystem::is_symlink(root_ / "link2"));
  EXPECT_EQ(slurp(root_ / "target.txt"), "t");
  // Two names of one file differing in case only (what a case-folding volume shows for a.txt and A.txt):
  // the file keeps the new name.
  write("case.txt", "keep me");
  std::filesystem::create_hard_link(root_ / "case.txt", root_ / "CASE.txt");
  std::filesystem::remove(root_ / "CASE.txt");
  std::filesystem::create_hard_link(root_ / "case.txt", root_ / "Case.txt");
  EXPECT_EQ(text_of(call("move_file", R"({"path":"case.txt","to":"Case.txt","overwrite":true})")),
            "moved " + at("case.txt") + " to " + at("Case.txt"));
  EXPECT_EQ(slurp(root_ / "Case.txt"), "keep me");
  // Here the volume tells case apart: they were two entries, and the moved one is gone.
  EXPECT_FALSE(std::filesystem::exists(root_ / "case.txt"));
  // Two hard links under different names: rename(2) would succeed and leave both.
  write("x.txt", "x");
  std::filesystem::create_hard_link(root_ / "x.txt", root_ / "y.txt");
  EXPECT_EQ(text_of(call("move_file", R"({"path":"x.txt","to":"y.txt"})")),
            "moved " + at("x.txt") + " to " + at("y.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "x.txt"));
  EXPECT_EQ(slurp(root_ / "y.txt"), "x");
  // "dlink/" names the link's target for the system; the tools copy or move the link, and name it.
  write("linked/x.txt", "x");
  std::filesystem::create_directory_symlink(root_ / "linked", root_ / "dlink");
  EXPECT_EQ(text_of(call("copy_file", R"({"path":"dlink/","to":"dcopy"})")),
            "copied " + at("dlink") + " to " + at("dcopy") + " (0 bytes)");
  EXPECT_EQ(std::filesystem::read_symlink(root_ / "dcopy"), root_ / "linked");
  std::filesystem::create_hard_link(root_ / "Case.txt", root_ / "other.txt");
  EXPECT_EQ(text_of(call("copy_file", R"({"path":"Case.txt","to":"other.txt","overwrite":true})")),
            "path and to are the same");
}

// Every name below `dir`, folders marked with a trailing "/", in path order.
std::vector<std::string> names_below(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(e.path().lexically_relative(dir).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(CopyMoveTools, MoveAcrossFileSystemsMovesFileByFile) {
  struct stat here {
  }, shm{};
  if (::stat(root_.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  vantro::testing::TempDir other;
  auto far = std::filesystem::path("/dev/shm") / other.path().filename();
  write("tree/a.txt", "a");
  write("tree/d/b.txt", "b");
  std::filesystem::create_symlink("../a.txt", root_ / "tree/d/to-a");
  std::filesystem::create_directories(root_ / "tree/empty");
  std::filesystem::permissions(root_ / "tree/d", std::filesystem::perms(0750));
  auto move = [&](std::string_view from, const std::filesystem::path& to) {
    return text_of(call("move_file", R"({"path":")" + std::string(from) + R"(","to":")" + to.string() + R"("})"));
  };
  EXPECT_EQ(move("tree", far / "moved"),
            "moved " + at("tree") + " to " + (far / "moved").string() + " (3 directories, 3 files)");
  EXPECT_FALSE(std::filesystem::exists(root_ / "tree"));
  EXPECT_EQ(slurp(far / "moved/d/b.txt"), "b");
  EXPECT_EQ(std::filesystem::read_symlink(far / "moved/d/to-a"), "../a.txt");
  EXPECT_EQ(std::filesystem::status(far / "moved/d").permissions(), std::filesystem::perms(0750));
  EXPECT_TRUE(std::filesystem::is_directory(far / "moved/empty"));

  write("one.txt", "1");
  EXPECT_EQ(move("one.txt", far / "new/one.txt"), "moved " + at("one.txt") + " to " + (far / "new/one.txt").string());
  EXPECT_FALSE(std::filesystem::exists(root_ / "one.txt"));
  EXPECT_EQ(slurp(far / "new/one.txt"), "1");

  // A failure part way leaves every file that did not move where it was, and nothing half-written.
  write("part/a.txt", "a");
  ASSERT_EQ(::mkfifo((root_ / "part/b.fifo").c_str(), 0600), 0);
  write("part/c.txt", "c");
  EXPECT_EQ(move("part", far / "part"),
            "moved 1 of 3 files, then failed on " + at("part/b.fifo") + ": Operation not supported");
  EXPECT_EQ(names_below(root_ / "part"), (std::vector<std::string>{"b.fifo", "c.txt"}));
  EXPECT_EQ(names_below(far / "part"), std::vector<std::string>{"a.txt"});
  std::filesystem::remove_all(far);
}

// The permission decision was made while `sub` was a folder of the workspace; by the time of the call it
// is a link out of it. Nothing outside is read into the workspace, written, replaced or moved.
TEST_F(CopyMoveTools, FolderSwappedForALinkOutOfTheWorkspaceIsNeverUsed) {
  const auto outside = dir_.path() / "outside";
  write("../outside/f.txt", "theirs\n");
  write("../outside/tree/g.txt", "theirs\n");
  write("a.txt", "mine\n");
  write("tree/b.txt", "mine\n");
  std::filesystem::create_directory_symlink(outside, root_ / "sub");
  const auto outside_before = names_below(outside);
  const auto workspace_before = names_below(root_);
  const std::string_view cases[][2] = {
      {"copy_file", R"({"path":"sub/f.txt","to":"f-copy.txt"})"},
      {"copy_file", R"({"path":"sub/tree","to":"tree-copy"})"},
      {"copy_file", R"({"path":"a.txt","to":"sub/new.txt"})"},
      {"copy_file", R"({"path":"a.txt","to":"sub/f.txt","overwrite":true})"},
      {"copy_file", R"({"path":"tree","to":"sub/new-tree"})"},
      {"copy_file", R"({"path":"tree","to":"sub/tree","overwrite":true})"},
      {"copy_file", R"({"path":"a.txt","to":"sub/deeper/new.txt"})"},
      {"move_file", R"({"path":"sub/f.txt","to":"f-moved.txt"})"},
      {"move_file", R"({"path":"sub/tree","to":"tree-moved"})"},
      {"move_file", R"({"path":"a.txt","to":"sub/new.txt"})"},
      {"move_file", R"({"path":"a.txt","to":"sub/f.txt","overwrite":true})"},
      {"move_file", R"({"path":"tree","to":"sub/new-tree"})"},
      // the same entries named by a path that climbs out of the workspace and back into it
      {"copy_file", R"({"path":"../ws/sub/f.txt","to":"f-copy.txt"})"},
      {"move_file", R"({"path":"a.txt","to":"../ws/sub/new.txt"})"},
  };
  for (const auto& [tool, args] : cases) {
    SCOPED_TRACE(args);
    auto out = call(tool, args);
    EXPECT_EQ(out.outcome, transcript::ToolOutcome::Failed) << text_of(out);
    EXPECT_NE(text_of(out).find(at("sub") + " is a symbolic link"), std::string::npos) << text_of(out);
  }
  EXPECT_EQ(names_below(outside), outside_before);
  EXPECT_EQ(slurp(outside / "f.txt"), "theirs\n");
  EXPECT_EQ(names_below(root_), workspace_before);
}

// Modes of files and folders are kept (a read-only folder gets its mode once its content is in), links
// are copied as links, and a tree deeper than the walk goes is refused before anything is made.
TEST_F(CopyMoveTools, TreesKeepModesAndLinksAndHaveADepthLimit) {
  auto script = write("src/run.sh", "echo\n");
  write("src/locked/inner.txt", "x");
  std::filesystem::create_symlink("../run.sh", root_ / "src/locked/to-run");
  std::filesystem::create_symlink(dir_.path() / "nowhere", root_ / "src/dangling");
  std::filesystem::permissions(script, std::filesystem::perms(0750));
  std::filesystem::permissions(root_ / "src/locked", std::filesystem::perms(0555));
  std::filesystem::permissions(root_ / "src", std::filesystem::perms(0710));
  EXPECT_EQ(text_of(call("copy_file", R"({"path":"src","to":"dst"})")),
            "copied " + at("src") + " to " + at("dst") + " (2 directories, 4 files, 6 bytes)");
  auto mode = [](const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::symlink_status(p).permissions());
  };
  EXPECT_EQ(mode(root_ / "dst"), 0710u);
  EXPECT_EQ(mode(root_ / "dst/run.sh"), 0750u);
  EXPECT_EQ(mode(root_ / "dst/locked"), 0555u);
  EXPECT_EQ(std::filesystem::read_symlink(root_ / "dst/locked/to-run"), "../run.sh");
  EXPECT_EQ(std::filesystem::read_symlink(root_ / "dst/dangling"), dir_.path() / "nowhere");
  EXPECT_EQ(slurp(root_ / "dst/locked/inner.txt"), "x");

  std::string deep = "deep";
  for (int i = 0; i < 256; ++i) deep += "/d";
  std::filesystem::create_directories(root_ / deep);
  for (std::string_view tool : {"copy_file", "move_file"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(text_of(call(tool, R"({"path":"deep","to":"deep2"})")),
              "cannot read " + at("deep") + ": File name too long");
  }
  EXPECT_FALSE(std::filesystem::exists(root_ / "deep2"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / deep));
}

TEST_F(CopyMoveTools, CancelledBeforeAnythingChanged) {
  write("a.txt", "a");
  std::stop_source stop;
  ctx_.cancel = stop.get_token();
  stop.request_stop();
  auto out = call("copy_file", R"({"path":"a.txt","to":"b.txt"})");
  EXPECT_EQ(out.outcome, transcript::ToolOutcome::Cancelled);
  EXPECT_EQ(text_of(out), "copy of " + at("a.txt") + " was cancelled before anything changed");
  EXPECT_FALSE(std::filesystem::exists(root_ / "b.txt"));
}

// Answers every form with a fixed decision and counts the questions.
class FixedAnswer : public tool_api::InteractionHandle {
 public:
  explicit FixedAnswer(transcript::InteractionDecision answer) : answer_(std::move(answer)) {}
  std::expected<transcript::InteractionDecision, std::string> request(
      const tool_api::InteractionRequest& request) override {
    ++asked;
    last_message = std::get<common::Form>(request.body).message.value_or("");
    return answer_;
  }
  int asked = 0;
  std::string last_message;

 private:
  transcript::InteractionDecision answer_;
};

transcript::InteractionDecision confirm(bool yes) {
  return common::FormAnswer{{{"confirm", common::FieldValue::Bool{yes}}}};
}

TEST_F(DeleteTool, FilesLinksAndSmallFolders) {
  write("f.txt", "x");
  write("outside/keep.txt", "k");
  std::filesystem::create_directory_symlink(root_ / "outside", root_ / "dirlink");
  write("hundred/sub/x", "");
  for (int i = 1; i < 100; ++i) write("hundred/f" + std::to_string(i), "");
  std::filesystem::create_directories(root_ / "empties/a/b");
  EXPECT_EQ(text_of(call("delete_file", R"({"path":"f.txt"})")), "deleted " + at("f.txt"));
  EXPECT_EQ(text_of(call("delete_file", R"({"path":"dirlink"})")), "deleted " + at("dirlink"));
  EXPECT_EQ(slurp(root_ / "outside/keep.txt"), "k");
  // "dirlink/" names the link's target for the system; the tool removes only the link, and says so.
  std::filesystem::create_directory_symlink(root_ / "outside", root_ / "dirlink");
  EXPECT_EQ(text_of(call("delete_file", R"({"path":"dirlink/"})")), "deleted " + at("dirlink"));
  EXPECT_EQ(slurp(root_ / "outside/keep.txt"), "k");
  EXPECT_EQ(text_of(call("delete_file", R"({"path":"hundred"})")), "deleted " + at("hundred") + " (100 files)");
  EXPECT_EQ(text_of(call("delete_file", R"({"path":"empties"})")), "deleted " + at("empties") + " (0 files)");
  EXPECT_EQ(text_of(call("delete_file", R"({"path":"gone"})")),
            "cannot delete " + at("gone") + ": No such file or directory");
}

TEST_F(DeleteTool, LinksInsideATreeAreRemovedNotFollowed) {
  write("outside/keep.txt", "k");
  write("tree/a.txt", "a");
  std::filesystem::create_directory_symlink(root_ / "outside", root_ / "tree/escape");
  EXPECT_EQ(text_of(call("delete_file", R"({"path":"tree"})")), "deleted " + at("tree") + " (2 files)");
  EXPECT_EQ(slurp(root_ / "outside/keep.txt"), "k");
}

// The permission decision was made while `sub` was a folder of the workspace; by the time of the call it
// is a link out of it. Nothing outside goes; the link itself is an entry like any other.
TEST_F(DeleteTool, FolderSwappedForALinkOutOfTheWorkspaceIsNotDeletedThrough) {
  const auto outside = dir_.path() / "outside";
  write("../outside/f.txt", "theirs\n");
  write("../outside/tree/g.txt", "theirs\n");
  std::filesystem::create_directory_symlink(outside, root_ / "sub");
  for (std::string_view path : {"sub/f.txt", "sub/tree", "sub/tree/g.txt", "../ws/sub/f.txt"}) {
    SCOPED_TRACE(path);
    auto out = call("delete_file", R"({"path":")" + std::string(path) + R"("})");
    EXPECT_EQ(out.outcome, transcript::ToolOutcome::Failed) << text_of(out);
    EXPECT_NE(text_of(out).find("symbolic link"), std::string::npos) << text_of(out);
  }
  EXPECT_TRUE(std::filesystem::exists(outside / "f.txt"));
  EXPECT_TRUE(std::filesystem::exists(outside / "tree/g.txt"));
  EXPECT_EQ(text_of(call("delete_file", R"({"path":"sub"})")), "deleted " + at("sub"));
  EXPECT_TRUE(std::filesystem::exists(outside / "f.txt"));
}

TEST_F(DeleteTool, ConfirmationForLargeOrSpecialFolders) {
  for (int i = 0; i < 101; ++i) write("big/f" + std::to_string(i), "");
  EXPECT_EQ(text_of(call("delete_file", R"({"path":"big"})")),
            at("big") +
                " contains 101 files, which needs the user's confirmation, and there is no interface to ask. "
                "Delete a smaller path, or let the user remove this one.");
  auto no = std::make_shared<FixedAnswer>(confirm(false));
  ctx_.interaction = no;
  EXPECT_EQ(text_of(call("delete_file", R"({"path":"big"})")),
            "the user declined to delete " + at("big") + " (101 files); nothing was removed");
  EXPECT_EQ(no->last_message, at("big") + " contains 101 files. Deleting it removes all of them.");
  auto yes = std::make_shared<FixedAnswer>(confirm(true));
  ctx_.interaction = yes;
  EXPECT_EQ(text_of(call("delete_file", R"({"path":"big"})")), "deleted " + at("big") + " (101 files)");

  write("work/one.txt", "");
  ctx_.cwd = root_ / "work/deeper";
  std::filesystem::create_directories(ctx_.cwd);
  EXPECT_EQ(text_of(call("delete_file", R"({"path":".."})")), "deleted " + at("work") + " (1 file)");
  EXPECT_EQ(yes->asked, 2);
  EXPECT_TRUE(yes->last_message.ends_with(" This is the workspace root or current working directory."));
}

}  // namespace
}  // namespace vantro::file_tools::testing
