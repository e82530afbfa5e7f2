// data_analyze against a workspace folder swapped for a link to a store of secrets while it runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdio.h>

#include <atomic>
#include <thread>

#include "vantro/data_analysis/tool.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/tool_fixture.hpp"

namespace vantro::data_analysis {
namespace {

namespace fs = std::filesystem;

class DataAnalyzeSwap : public tool_api::testing::ToolFixture<data_analysis_tools> {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    fs::create_directories(tmp_);
    write("../home/.config/gh/t.csv", "name\nOUTSIDE-TOKEN\n");
    write("sub/t.csv", "name\ninside\n");
  }
  fs::path tmp_ = dir_.path() / "tmp";
  vantro::testing::ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
};

TEST_F(DataAnalyzeSwap, ASwappedInLinkNeverLeadsTheReadOutside) {
  const fs::path sub = root_ / "sub", link = root_ / "swap";
  fs::create_directory_symlink(dir_.path() / "home/.config/gh", link);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, sub.c_str(), RENAME_EXCHANGE);
  });
  int outside = 0, inside = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string text = call("data_analyze", R"({"operation":"inspect","path":"sub/t.csv"})").joined_text();
    outside += text.find("OUTSIDE") != std::string::npos ? 1 : 0;
    inside += text.find("inside") != std::string::npos ? 1 : 0;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 0);
  // The call's folder, with the link that handed the file over, goes with the call.
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(DataAnalyzeSwap, ALinkOutOfTheWorkspaceIsNotRead) {
  fs::remove_all(root_ / "sub");
  fs::create_directory_symlink(dir_.path() / "home/.config/gh", root_ / "sub");
  auto out = call("data_analyze", R"({"operation":"inspect","path":"sub/t.csv"})");
  EXPECT_EQ(out.outcome, transcript::ToolOutcome::Failed);
  EXPECT_EQ(out.joined_text().find("OUTSIDE"), std::string::npos);
  EXPECT_NE(out.joined_text().find("leads out of the workspace"), std::string::npos) << out.joined_text();
}

}  // namespace
}  // namespace vantro::data_analysis
