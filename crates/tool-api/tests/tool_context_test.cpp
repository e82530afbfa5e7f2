#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vantro/testing/temp_dir.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::tool_api {
namespace {

namespace fs = std::filesystem;

TEST(ResolveToolPath, JoinsAndNormalisesAgainstCwd) {
  ToolContext ctx;
  ctx.cwd = "/nonexistent-vantro-root/w";
  const std::pair<std::string, std::string> cases[] = {
      {"a.txt", "/nonexistent-vantro-root/w/a.txt"},
      {"./sub/../a.txt", "/nonexistent-vantro-root/w/a.txt"},
      {"../../../../x", "/x"},
      {"/other/./x", "/other/x"},
      {"a/b//c", "/nonexistent-vantro-root/w/a/b/c"},
      {"", "/nonexistent-vantro-root/w"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(resolve_tool_path(ctx, given), fs::path(expected)) << given;
}

// The path judged by the policy must be the one the system opens: links inside the workspace are
// followed before ".." is applied.
TEST(ResolveToolPath, FollowsSymbolicLinksOfTheExistingPrefix) {
  vantro::testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "ws");
  fs::create_directories(root / "outside" / "deep");
  fs::create_directory_symlink(root / "outside" / "deep", root / "ws" / "link");
  ToolContext ctx;
  ctx.cwd = root / "ws";
  fs::create_symlink(root / "outside" / "file.txt", root / "ws" / "file-link");
  fs::create_symlink(root / "gone", root / "ws" / "dangling");
  const std::pair<std::string, fs::path> cases[] = {
      {"link/new.txt", root / "outside" / "deep" / "new.txt"},
      {"link/../x", root / "outside" / "x"},
      {"plain/../a", root / "ws" / "a"},
      // ".." after a missing name climbs back to where the kernel would be, then links count again.
      {"missing/../link/x", root / "outside" / "deep" / "x"},
      {"a/b/../../link/x", root / "outside" / "deep" / "x"},
      // The final name stays the link, so a move or delete acts on the link, not its target.
      {"link", root / "ws" / "link"},
      {"file-link", root / "ws" / "file-link"},
      {"dangling", root / "ws" / "dangling"},
      {"missing/../file-link", root / "ws" / "file-link"},
      // A trailing separator or "." asks for the folder the link points to.
      {"link/", root / "outside" / "deep"},
      {"link/.", root / "outside" / "deep"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(resolve_tool_path(ctx, given), expected) << given;
}

TEST(RequirePathArg, RefusesBlankTextAndKeepsLeadingBlanks) {
  ToolContext ctx;
  ctx.cwd = "/nonexistent-vantro-root";
  for (std::string_view blank : {"", "   ", "\t\n", "\u3000"}) {
    auto r = require_path_arg(ctx, "output", blank);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "invalid arguments: output must not be empty");
  }
  auto kept = require_path_arg(ctx, "path", " a.txt");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, fs::path("/nonexistent-vantro-root/ a.txt"));
}

TEST(ToolSearchPath, RuntimeFoldersComeAfterTheSystemOnesOnce) {
  EXPECT_EQ(tool_search_path("/usr/bin:/bin", {"/rt/ffmpeg/bin", "/usr/bin", "/rt/ffmpeg/bin", "/rt/node"}),
            "/usr/bin:/bin:/rt/ffmpeg/bin:/rt/node");
  EXPECT_EQ(tool_search_path("", {"/rt"}), "/rt");
}

}  // namespace
}  // namespace vantro::tool_api
