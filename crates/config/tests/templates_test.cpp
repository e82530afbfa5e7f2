#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "embedded_text.hpp"
#include "temp_dir.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/scoped_env.hpp"

using vantro::testing::must;

namespace vantro::config {
namespace {

using vantro::testing::slurp;

TEST(Templates, WrittenOnceAndNeverOverAnExistingFile) {
  vantro::testing::ScopedEnv lc_all("LC_ALL", "zh_CN.UTF-8");
  testing::TempDir tmp;
  AppDirs dirs{tmp.path() / "config", tmp.path() / "data", tmp.path() / "state", tmp.path() / "cache"};
  auto first = ensure_config_templates(dirs);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first,
            (std::vector<std::filesystem::path>{dirs.config_dir / "models.yaml", dirs.config_dir / "config.yaml"}));
  EXPECT_EQ(slurp(dirs.config_dir / "models.yaml"), detail::starter_models_text());
  EXPECT_EQ(slurp(dirs.config_dir / "config.yaml"), detail::starter_config_text());

  { std::ofstream(dirs.config_dir / "config.yaml", std::ios::trunc) << "limits: {}\n"; }
  std::filesystem::remove(dirs.config_dir / "models.yaml");
  auto second = ensure_config_templates(dirs);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, std::vector<std::filesystem::path>{dirs.config_dir / "models.yaml"});
  EXPECT_EQ(slurp(dirs.config_dir / "config.yaml"), "limits: {}\n");
  EXPECT_TRUE(must(ensure_config_templates(dirs)).empty());
}

// The starters speak the session's language; either reads as the defaults it comments.
TEST(Templates, WrittenInTheSessionsLanguage) {
  struct Case {
    std::optional<std::string> lc_all;
    std::optional<std::string> lang;
    bool english;
  };
  const Case cases[] = {
      {"en_US.UTF-8", std::nullopt, true},
      {"zh_CN.UTF-8", "en_US.UTF-8", false},
      {std::nullopt, "de_DE.UTF-8", true},
      {"C.UTF-8", std::nullopt, false},
      {std::nullopt, "POSIX", false},
      {std::nullopt, std::nullopt, false},
      {"", "en_GB", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lc_all.value_or("(unset)") + " / " + c.lang.value_or("(unset)"));
    vantro::testing::ScopedEnv lc_all("LC_ALL", c.lc_all), messages("LC_MESSAGES", std::nullopt), lang("LANG", c.lang);
    testing::TempDir tmp;
    AppDirs dirs{tmp.path() / "config", tmp.path() / "data", tmp.path() / "state", tmp.path() / "cache"};
    VANTRO_ASSERT_OK(ensure_config_templates(dirs));
    const std::string config = slurp(dirs.config_dir / "config.yaml");
    const std::string models = slurp(dirs.config_dir / "models.yaml");
    EXPECT_EQ(config, c.english ? detail::starter_config_text_en() : detail::starter_config_text());
    EXPECT_EQ(models, c.english ? detail::starter_models_text_en() : detail::starter_models_text());
    VANTRO_ASSERT_OK(read_config_file(config));
    VANTRO_ASSERT_OK(read_models_file(models));
  }
}

TEST(Templates, AnUnreadablePlaceIsAnErrorNotAStarter) {
  testing::TempDir tmp;
  AppDirs dirs{tmp.path() / "config", tmp.path() / "data", tmp.path() / "state", tmp.path() / "cache"};
  std::filesystem::create_directories(dirs.config_dir);
  // A dangling link: the name exists, so nothing is written through or over it.
  std::filesystem::create_symlink(tmp.path() / "elsewhere/models.yaml", dirs.config_dir / "models.yaml");
  auto result = ensure_config_templates(dirs);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::vector<std::filesystem::path>{dirs.config_dir / "config.yaml"});
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "elsewhere"));
}

}  // namespace
}  // namespace vantro::config
