#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::config {
namespace {

namespace fs = std::filesystem;

using vantro::testing::put;

std::vector<std::string> loading_candidates(std::string_view id, bool include_env) {
  std::vector<std::string> out;
  if (include_env) out.push_back("env:VANTRO_" + std::string(id) + "_API_KEY");
  out.push_back("keyring:" + std::string(id));
  return out;
}

TEST(Loading, FirstStartResolvesEveryBuiltInModel) {
  testing::TempDir tmp;
  std::map<std::string, std::string, std::less<>> env{{"VANTRO_HOME", tmp.path().string()},
                                                      {"XDG_CONFIG_HOME", (tmp.path() / "x").string()}};
  auto dirs = AppDirs::resolve_from(
                  [&](std::string_view name) -> std::optional<std::string> {
                    auto it = env.find(name);
                    return it == env.end() ? std::nullopt : std::optional(it->second);
                  },
                  std::nullopt)
                  .value();
  ASSERT_TRUE(dirs.ensure().has_value());
  ASSERT_EQ(must(ensure_config_templates(dirs)).size(), 2u);
  EXPECT_FALSE(fs::exists(tmp.path() / "x"));

  auto loaded = load_config(dirs);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  ASSERT_TRUE(loaded->config.has_value());
  EXPECT_EQ(*loaded->config, ConfigFile{});  // the starter is all comments
  ASSERT_TRUE(loaded->models.has_value());
  EXPECT_EQ(loaded->models->auto_detect_env, true);

  auto assembled = assemble_config(std::move(*loaded), [](std::string_view) { return true; });
  EXPECT_TRUE(assembled.warnings.empty());
  const auto& config = assembled.config;
  ASSERT_TRUE(config.validate().has_value()) << config.validate().error().message();
  EXPECT_EQ(config.layer_count, 3u);

  std::size_t models = 0;
  for (const auto& [provider_id, provider] : config.providers) {
    EXPECT_TRUE(is_builtin_provider_id(provider_id));
    for (const auto& [model_id, model] : provider.models) {
      ++models;
      auto resolved = config.resolve_model(provider_id + ":" + model_id, loading_candidates);
      ASSERT_TRUE(resolved.has_value()) << provider_id << ":" << model_id << " " << resolved.error().message();
      EXPECT_TRUE(resolved->warnings.empty());
      const auto& m = resolved->model;
      EXPECT_FALSE(m.display_name.empty());
      EXPECT_GT(m.context_window, 0u);
      EXPECT_GT(m.compaction_threshold, 0u);
      EXPECT_TRUE(m.max_output_tokens.has_value());
      EXPECT_TRUE(m.thinking.supported);
      EXPECT_TRUE(m.vision.has_value());
      EXPECT_TRUE(m.pricing.has_value());
      EXPECT_EQ(m.credential_refs.back(), "keyring:" + provider_id);
    }
  }
  EXPECT_EQ(config.providers.size(), 9u);
  EXPECT_EQ(models, 22u);
  EXPECT_EQ(config.sorted_models().front(), "anthropic:claude-sonnet-5");
}

TEST(Loading, BuiltInCatalogueFacts) {
  auto catalogue = builtin_model_catalogue();
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error().message();
  const auto& opus = catalogue->providers.at("anthropic").models.at("claude-opus-5");
  EXPECT_EQ(opus.pricing, (Pricing{5, 0.5, 6.25, 25, "USD"}));
  EXPECT_EQ(opus.thinking->efforts,
            (std::vector<Effort>{Effort::Low, Effort::Medium, Effort::High, Effort::Xhigh, Effort::Max}));
  EXPECT_TRUE(catalogue->providers.at("xai").generic.has_value());
  // Each vendor's documented delta member for streamed reasoning.
  EXPECT_EQ(catalogue->providers.at("xai").generic->reasoning_carrier, "reasoning_content");
  EXPECT_EQ(catalogue->providers.at("groq").generic->reasoning_carrier, "reasoning");
  EXPECT_EQ(catalogue->providers.at("glm").base_url, "https://open.bigmodel.cn/api/paas/v4");
  for (const char* id : {"glm", "anthropic", "groq"}) EXPECT_TRUE(is_builtin_provider_id(id)) << id;
  for (const char* id : {"gl", "models", "claude-opus-5", ""}) EXPECT_FALSE(is_builtin_provider_id(id)) << id;
}

TEST(Loading, ErrorsNameTheFileAndChangeNothing) {
  testing::TempDir tmp;
  AppDirs dirs{tmp.path() / "config", tmp.path() / "data", tmp.path() / "state", tmp.path() / "cache"};
  auto none = load_config(dirs);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->config.has_value());
  EXPECT_FALSE(none->models.has_value());

  put(dirs.config_dir / "config.yaml", "model: a:b\n");
  auto bad = load_config(dirs);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ConfigError::Kind::Parse);
  EXPECT_EQ(bad.error().path, dirs.config_dir / "config.yaml");
  EXPECT_EQ(bad.error().message().rfind(
                "解析 " + (dirs.config_dir / "config.yaml").string() + " 失败：unknown field `model`", 0),
            0u)
      << bad.error().message();

  // One provider or model id twice: the first entry would vanish without a word.
  for (const char* text : {"providers:\n  p: {sdk: openai_chat}\n  p: {sdk: anthropic}\n",
                           "providers:\n  p:\n    models:\n      m: {}\n      m: {}\n"}) {
    put(dirs.config_dir / "models.yaml", text);
    auto twice = load_config(dirs);
    ASSERT_FALSE(twice.has_value()) << text;
    EXPECT_NE(twice.error().message().find("duplicate entry with key `"), std::string::npos) << twice.error().message();
  }
  fs::remove(dirs.config_dir / "models.yaml");

  fs::remove(dirs.config_dir / "config.yaml");
  fs::create_directories(dirs.config_dir / "models.yaml");  // unreadable as a file
  auto io = load_config(dirs);
  ASSERT_FALSE(io.has_value());
  EXPECT_EQ(io.error().kind, ConfigError::Kind::Io);
  EXPECT_TRUE(fs::is_directory(dirs.config_dir / "models.yaml"));
}

TEST(Loading, EnvYaml) {
  testing::TempDir tmp;
  AppDirs dirs{tmp.path() / "config", tmp.path() / "data", tmp.path() / "state", tmp.path() / "cache"};
  EXPECT_TRUE(must(load_env_yaml(dirs)).empty());
  put(dirs.config_dir / "env.yaml", "OPENAI_API_KEY: sk-1\n1ABC: x\nMY-VAR: y\n\"\": z\nPORT: 8080\n");
  auto table = load_env_yaml(dirs);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  EXPECT_EQ(*table, (std::map<std::string, std::string>{{"OPENAI_API_KEY", "sk-1"}, {"PORT", "8080"}}));
  put(dirs.config_dir / "env.yaml", "[a, b]\n");
  EXPECT_EQ(load_env_yaml(dirs).error().kind, ConfigError::Kind::Parse);
}

TEST(Loading, CatalogueFailureIsAWarning) {
  LoadedConfig loaded;
  auto assembled =
      assemble_config_with(std::move(loaded), std::unexpected(ConfigError::invalid("内置模型目录解析失败：boom")),
                           [](std::string_view) { return true; });
  EXPECT_EQ(assembled.warnings, std::vector<std::string>{"内置模型目录解析失败，已忽略：boom"});
  EXPECT_TRUE(assembled.config.providers.empty());
}

}  // namespace
}  // namespace vantro::config
