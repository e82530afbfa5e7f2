#include "vantro/config/app_dirs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "temp_dir.hpp"

namespace vantro::config {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

AppDirs::EnvLookup lookup(const Env& env) {
  return [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

struct ResolveCase {
  const char* name;
  Env env;
  std::optional<std::filesystem::path> profile;
  AppDirs expected;
};

TEST(AppDirs, ResolvesFromTheEnvironment) {
  const std::string bad_utf8 = "/x\xff";
  std::vector<ResolveCase> cases = {
      {"home root wins over xdg",
       {{"VANTRO_HOME", "/wb"}, {"XDG_CONFIG_HOME", "/xc"}, {"HOME", "/h"}},
       std::nullopt,
       {"/wb/config", "/wb/data", "/wb/state", "/wb/cache"}},
      {"empty home root is unset",
       {{"VANTRO_HOME", ""}, {"HOME", "/h"}},
       std::nullopt,
       {"/h/.config/vantro", "/h/.local/share/vantro", "/h/.local/state/vantro", "/h/.cache/vantro"}},
      {"relative home root stays relative",
       {{"VANTRO_HOME", "wb"}},
       std::nullopt,
       {"wb/config", "wb/data", "wb/state", "wb/cache"}},
      {"blank is usable, not trimmed",
       {{"VANTRO_HOME", " "}},
       std::nullopt,
       {" /config", " /data", " /state", " /cache"}},
      {"empty HOME falls to USERPROFILE",
       {{"HOME", ""}, {"USERPROFILE", "/u/demo"}},
       std::nullopt,
       {"/u/demo/.config/vantro", "/u/demo/.local/share/vantro", "/u/demo/.local/state/vantro",
        "/u/demo/.cache/vantro"}},
      {"drive and path joined",
       {{"HOMEDRIVE", "/d"}, {"HOMEPATH", "users/demo"}},
       std::nullopt,
       {"/d/users/demo/.config/vantro", "/d/users/demo/.local/share/vantro", "/d/users/demo/.local/state/vantro",
        "/d/users/demo/.cache/vantro"}},
      {"drive alone uses the profile folder",
       {{"HOMEDRIVE", "/d"}},
       std::filesystem::path("/p"),
       {"/p/.config/vantro", "/p/.local/share/vantro", "/p/.local/state/vantro", "/p/.cache/vantro"}},
      {"each xdg variable names a parent",
       {{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}, {"XDG_DATA_HOME", "/d"}},
       std::nullopt,
       {"/h/.config/vantro", "/d/vantro", "/s/vantro", "/h/.cache/vantro"}},
      {"xdg value that is not UTF-8 is unset",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", bad_utf8}},
       std::nullopt,
       {"/h/.config/vantro", "/h/.local/share/vantro", "/h/.local/state/vantro", "/h/.cache/vantro"}},
  };
  for (const auto& c : cases) {
    auto dirs = AppDirs::resolve_from(lookup(c.env), c.profile);
    ASSERT_TRUE(dirs.has_value()) << c.name;
    EXPECT_EQ(*dirs, c.expected) << c.name;
  }
}

TEST(AppDirs, FailsWithoutAnyHome) {
  Env env{{"HOMEDRIVE", "/d"}};
  auto dirs = AppDirs::resolve_from(lookup(env), std::nullopt);
  ASSERT_FALSE(dirs.has_value());
  EXPECT_EQ(dirs.error().kind, ConfigError::Kind::Environment);
  EXPECT_EQ(dirs.error().message(),
            "环境问题：could not determine the home directory (HOME / USERPROFILE / "
            "HOMEDRIVE+HOMEPATH not set)");
}

TEST(AppDirs, FixedPathsLiveInTheStateFolder) {
  Env env{{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}};
  auto dirs = AppDirs::resolve_from(lookup(env), std::nullopt).value();
  EXPECT_EQ(dirs.vault_file_path(), "/s/vantro/security/.key.enc");
  EXPECT_EQ(dirs.master_key_file_path(), "/s/vantro/security/.master");
  EXPECT_EQ(dirs.logs_dir(), "/s/vantro/logs");
  EXPECT_EQ(dirs.workspace_data_dir("abc"), "/h/.local/share/vantro/workspaces/abc");
}

TEST(AppDirs, EnsureCreatesAndStopsAtTheFirstFailure) {
  testing::TempDir tmp;
  AppDirs dirs{tmp.path() / "a/config", tmp.path() / "a/data", tmp.path() / "a/state", tmp.path() / "a/cache"};
  ASSERT_TRUE(dirs.ensure().has_value());
  ASSERT_TRUE(dirs.ensure().has_value());  // existing folders are fine
  for (const auto& d : {dirs.config_dir, dirs.data_dir, dirs.state_dir, dirs.cache_dir}) {
    EXPECT_TRUE(std::filesystem::is_directory(d));
  }

  // A file where the configuration folder's parent should be.
  std::filesystem::create_directories(tmp.path() / "b");
  { std::ofstream(tmp.path() / "b/blocker") << "x"; }
  AppDirs broken{tmp.path() / "b/blocker/config", tmp.path() / "b/data", tmp.path() / "b/state",
                 tmp.path() / "b/cache"};
  auto result = broken.ensure();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ConfigError::Kind::Io);
  EXPECT_EQ(result.error().path, broken.config_dir);
  EXPECT_FALSE(std::filesystem::exists(broken.data_dir));
}

}  // namespace
}  // namespace vantro::config
