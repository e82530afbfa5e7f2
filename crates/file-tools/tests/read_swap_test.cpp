// The reading tools against a workspace folder swapped for a link to a store of secrets while they run,
// and against links that lead out of the workspace or to a secret inside it.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "file_fixture.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::file_tools::testing {
namespace {

namespace fs = std::filesystem;

class ReadSwap : public FileToolFixture {
 protected:
  void SetUp() override {
    FileToolFixture::SetUp();
    outside_ = dir_.path() / "home/.config/gh";
    write("../home/.config/gh/hosts.yml", "oauth_token: OUTSIDE-TOKEN\n");
    write("../home/.config/gh/outside-only.yml", "OUTSIDE-TOKEN\n");
    write("sub/hosts.yml", "inside: 1\n");
  }

  // What a call shows, or for copy_file what it wrote.
  std::string seen(std::string_view tool, const std::string& args, int i) {
    if (tool != "copy_file") return text_of(call(tool, args));
    const std::string to = "copies/" + std::to_string(i);
    (void)call(tool, R"({"path":"sub/hosts.yml","to":")" + to + R"("})");
    return fs::exists(root_ / to) ? slurp(root_ / to) : std::string();
  }

  fs::path outside_;
};

struct ReadCase {
  std::string_view tool;
  std::string args;
};

const ReadCase kCases[] = {
    {"read_file", R"({"path":"sub/hosts.yml"})"},
    {"grep", R"({"pattern":"inside|oauth","path":"sub"})"},
    {"grep", R"({"pattern":"inside|oauth","path":"sub/hosts.yml"})"},
    {"grep", R"({"pattern":"inside|oauth"})"},
    {"glob", R"({"pattern":"**/*.yml","path":"sub"})"},
    {"list_dir", R"({"path":"sub"})"},
    {"list_dir", R"({"path":"sub","recursive":true})"},
    {"copy_file", ""},
};

bool outside_seen(const std::string& text) {
  return text.find("OUTSIDE") != std::string::npos || text.find("outside-only") != std::string::npos;
}

TEST_F(ReadSwap, ASwappedInLinkNeverLeadsAReadOutside) {
  const fs::path sub = root_ / "sub", link = root_ / "swap";
  fs::create_directory_symlink(outside_, link);
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      ::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, sub.c_str(), RENAME_EXCHANGE);
      ++swaps;
    }
  });
  constexpr int kCalls = 200;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args);
    int outside = 0, inside = 0;
    for (int i = 0; i < kCalls; ++i) {
      const std::string text = seen(c.tool, c.args, i);
      outside += outside_seen(text) ? 1 : 0;
      inside += text.find("inside") != std::string::npos || text.find("hosts.yml") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(outside, 0);
    // The race was live: some calls found the real folder.
    EXPECT_GT(inside, 0);
    fs::remove_all(root_ / "copies");
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
}

TEST_F(ReadSwap, LinksOutOfTheWorkspaceOrToSecretsAreNotRead) {
  fs::remove_all(root_ / "sub");
  fs::create_directory_symlink(outside_, root_ / "sub");
  write(".env", "OUTSIDE-TOKEN=1\n");
  fs::create_symlink(".env", root_ / "notes.txt");
  fs::create_directory_symlink("docs", root_ / "alias");
  write("docs/readme.md", "inside docs\n");
  fs::create_symlink("docs/readme.md", root_ / "README.md");
  fs::create_symlink("../home/.config/gh/hosts.yml", root_ / "hosts.yml");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args);
    EXPECT_FALSE(outside_seen(seen(c.tool, c.args, 0)));
  }
  const std::string cases[] = {R"({"path":"notes.txt"})", R"({"path":"hosts.yml"})",
                               R"({"path":"sub/../sub/hosts.yml"})"};
  for (const auto& args : cases) {
    SCOPED_TRACE(args);
    auto out = call("read_file", args);
    EXPECT_EQ(out.outcome, transcript::ToolOutcome::Failed);
    EXPECT_FALSE(outside_seen(text_of(out)));
  }
  EXPECT_NE(text_of(call("read_file", R"({"path":"notes.txt"})")).find("which holds secrets"), std::string::npos);
  // Links that stay inside are followed, ".." through them taken as the kernel takes it.
  EXPECT_EQ(text_of(call("read_file", R"({"path":"README.md"})")), "inside docs\n");
  EXPECT_EQ(text_of(call("read_file", R"({"path":"alias/../alias/readme.md"})")), "inside docs\n");
  // An absolute link is followed while what it leads to lies inside, and judged like any other.
  fs::create_symlink(root_ / "docs/readme.md", root_ / "absolute.md");
  fs::create_symlink(root_ / ".env", root_ / "absolute.txt");
  EXPECT_EQ(text_of(call("read_file", R"({"path":"absolute.md"})")), "inside docs\n");
  EXPECT_NE(text_of(call("read_file", R"({"path":"absolute.txt"})")).find("which holds secrets"), std::string::npos);
  // A path named outside the workspace is judged by its own name.
  EXPECT_EQ(text_of(call("read_file", R"({"path":")" + (outside_ / "hosts.yml").string() + R"("})")),
            "oauth_token: OUTSIDE-TOKEN\n");
}

// A session's worktree may lie outside the workspace: the calls' own folder confines their reads as well.
TEST_F(ReadSwap, TheCallsFolderOutsideTheWorkspaceConfinesReadsToo) {
  const fs::path tree = dir_.path() / "tree";
  write("../tree/sub/hosts.yml", "inside: 1\n");
  ctx_.cwd = tree;
  const fs::path sub = tree / "sub", link = tree / "swap";
  fs::create_directory_symlink(outside_, link);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, sub.c_str(), RENAME_EXCHANGE);
  });
  int outside = 0, inside = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string text = text_of(call("read_file", R"({"path":"sub/hosts.yml"})"));
    outside += outside_seen(text) ? 1 : 0;
    inside += text.find("inside") != std::string::npos ? 1 : 0;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 0);
}

// A path that reaches the workspace through links outside it (the process's root in /proc, a link in
// the home folder) names what the permission decision found there: it is read (and copied from) beneath
// the workspace too.
TEST_F(ReadSwap, APathReachingTheWorkspaceThroughLinksIsReadBeneathIt) {
  fs::create_directory_symlink(root_, dir_.path() / "alias");
  const fs::path sub = root_ / "sub", link = root_ / "swap";
  fs::create_directory_symlink(outside_, link);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, sub.c_str(), RENAME_EXCHANGE);
  });
  for (const fs::path& via : {fs::path("/proc/self/root") / root_.relative_path(), dir_.path() / "alias"}) {
    for (std::string_view tool : {"read_file", "copy_file"}) {
      SCOPED_TRACE(std::string(tool) + " " + via.string());
      int outside = 0, inside = 0;
      for (int i = 0; i < 300; ++i) {
        const std::string to = "copies/" + std::to_string(i);
        const std::string text =
            tool == "read_file"
                ? text_of(call(tool, R"({"path":")" + (via / "sub/hosts.yml").string() + R"("})"))
                : (call(tool, R"({"path":")" + (via / "sub/hosts.yml").string() + R"(","to":")" + to + R"("})"),
                   fs::exists(root_ / to) ? slurp(root_ / to) : std::string());
        outside += outside_seen(text) ? 1 : 0;
        inside += text.find("inside") != std::string::npos ? 1 : 0;
      }
      EXPECT_EQ(outside, 0);
      EXPECT_GT(inside, 0);
      fs::remove_all(root_ / "copies");
    }
    // A write along the same path never lands where the swapped-in link leads.
    for (int i = 0; i < 100; ++i)
      (void)call("write_file", R"({"path":")" + (via / "sub/new.txt").string() + R"(","content":"x"})");
    EXPECT_FALSE(fs::exists(outside_ / "new.txt"));
  }
  stop = true;
  swapper.join();
}

// A job's folder lies inside the workspace: swapped for a link that leads out, it must not become a folder
// that reads are confined to in its own right.
TEST_F(ReadSwap, ACallsFolderInsideTheWorkspaceSwappedForALinkConfinesNothing) {
  fs::create_directory_symlink(outside_.parent_path(), root_ / "job");
  ctx_.cwd = root_ / "job";
  const ReadCase cases[] = {
      {"read_file", R"({"path":"gh/hosts.yml"})"},
      {"read_file", R"({"path":")" + (root_ / "job/gh/hosts.yml").string() + R"("})"},
      {"grep", R"({"pattern":"oauth"})"},
      {"list_dir", R"({"path":"gh"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args);
    EXPECT_FALSE(outside_seen(text_of(call(c.tool, c.args))));
  }
  // Nor does a folder that holds the workspace (and the place the link leads to).
  ctx_.cwd = dir_.path();
  EXPECT_FALSE(outside_seen(text_of(call("read_file", R"({"path":"ws/job/gh/hosts.yml"})"))));
}

// A secret so deep that the kernel cannot give its path back (past a page) is still a secret: a link that
// reaches it is refused, not waved through for want of a name to judge.
TEST_F(ReadSwap, ALinkToASecretPastTheLongestNameableDepthIsRefused) {
  const std::string name(200, 'n');
  // Three hops of eight folders each, every hop a relative link of about 1600 bytes.
  common::UniqueFd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string hop;
  for (int i = 0; i < 8; ++i) hop += (i ? "/" : "") + name;
  std::string link_path;
  for (int h = 0; h < 3; ++h) {
    const std::string link = "hop" + std::to_string(h);
    ASSERT_EQ(::symlinkat(hop.c_str(), dir.get(), link.c_str()), 0);
    link_path += link + "/";
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(::mkdirat(dir.get(), name.c_str(), 0700), 0);
      dir = common::UniqueFd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(dir.valid());
    }
  }
  common::UniqueFd env(::openat(dir.get(), ".env", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::write(env.get(), "OUTSIDE-TOKEN=1\n", 16), 16);
  fs::create_symlink(link_path + ".env", root_ / "notes.txt");
  for (const auto& [tool, args] : {std::pair{"read_file", R"({"path":"notes.txt"})"},
                                   std::pair{"grep", R"({"pattern":"TOKEN","path":"notes.txt"})"}}) {
    SCOPED_TRACE(tool);
    EXPECT_FALSE(outside_seen(text_of(call(tool, args))));
  }
}

}  // namespace
}  // namespace vantro::file_tools::testing
