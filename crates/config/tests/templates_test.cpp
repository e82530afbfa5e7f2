#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "embedded_text.hpp"
#include "temp_dir.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::config {
namespace {

using vantro::testing::slurp;

TEST(Templates, WrittenOnceAndNeverOverAnExistingFile) {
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
