#include <gtest/gtest.h>

#include "json_helpers.hpp"
#include "vantro/config/app_config.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::config {
namespace {

using testing::J;

std::vector<std::string> candidates(std::string_view id, bool include_env) {
  std::vector<std::string> out;
  if (include_env) out.push_back("env:VANTRO_" + std::string(id) + "_API_KEY");
  out.push_back("keyring:" + std::string(id));
  return out;
}

AppConfig sample() {
  AppConfig config;
  config.layer_count = 3;
  auto& local = config.providers["local"];
  local.sdk = Sdk::OpenAiGeneric;
  local.base_url = "http://127.0.0.1:8000/v1";
  local.default_params = {{"temperature", J("1")}, {"top_p", J("0.9")}};
  local.models["llama3:8b"].default_params = {{"temperature", J("0.2")}};
  local.models["llama3:8b"].no_think_params = {{"think", J("false")}};
  local.models["fixed"].compaction_threshold = 50000;
  local.models["fixed"].context_window = 100000;
  local.models["claude"].sdk = Sdk::Anthropic;

  auto& router = config.providers["openrouter"];
  router.sdk = Sdk::OpenRouter;
  router.models["anthropic/claude-opus-5"].display_name = "Opus";
  router.models["anthropic/claude-opus-5"].wire_model = "anthropic/claude-opus-5:beta";
  router.models["anthropic/claude-opus-5"].context_window = 200000;

  config.providers["nosdk"].models["m"];
  config.providers["mixed"].sdk = Sdk::OpenAiChat;
  config.providers["mixed"].generic = GenericOpenAiDialect{};
  config.providers["mixed"].models["chat"];
  config.providers["mixed"].models["own"].sdk = Sdk::OpenAiGeneric;
  config.providers["off"].sdk = Sdk::OpenAiChat;
  config.providers["off"].enabled = false;
  config.providers["off"].models["m"].no_think_params = {{"a", J("1")}};
  return config;
}

// A provider's leave to send its key over plain HTTP on the local network, and a model's chat output-cap
// field, as models.yaml writes them; a user entry that leaves the leave out keeps the one beneath it.
TEST(ResolveModel, PlainHttpLeaveAndCompletionTokensFieldFromModelsYaml) {
  auto file =
      must(read_models_file("providers:\n"
                            "  lan:\n"
                            "    sdk: openai_chat\n"
                            "    base_url: http://192.168.1.20:8000/v1\n"
                            "    plain_http_private_network: true\n"
                            "    models:\n"
                            "      o3: {max_completion_tokens: true}\n"
                            "      plain: {}\n"));
  AppConfig config;
  config.providers = file.providers;
  const auto o3 = must(config.resolve_model("lan:o3", candidates)).model;
  EXPECT_TRUE(o3.plain_http_private_network);
  EXPECT_TRUE(o3.max_completion_tokens);
  EXPECT_FALSE(must(config.resolve_model("lan:plain", candidates)).model.max_completion_tokens);
  EXPECT_FALSE(must(sample().resolve_model("local:fixed", candidates)).model.plain_http_private_network);

  ProviderSettings overlay;
  overlay.base_url = "http://192.168.1.21:8000/v1";
  config.providers["lan"].merge(overlay);
  EXPECT_TRUE(must(config.resolve_model("lan:o3", candidates)).model.plain_http_private_network);
  EXPECT_FALSE(read_models_file("providers:\n  lan:\n    plain_http_private_network: please\n").has_value());
}

TEST(ResolveModel, FillsEveryDefault) {
  auto config = sample();
  auto r = config.resolve_model("local:llama3:8b", candidates);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const auto& m = r->model;
  EXPECT_EQ(m.model_ref, (ResolvedModel::Ref{"local", "llama3:8b"}));  // first colon splits
  EXPECT_EQ(m.wire_model, "llama3:8b");
  EXPECT_EQ(m.display_name, "local:llama3:8b");
  EXPECT_EQ(m.kind, (ProviderKind{Sdk::OpenAiGeneric, GenericOpenAiDialect{}}));
  EXPECT_EQ(m.base_url, "http://127.0.0.1:8000/v1");
  EXPECT_EQ(m.context_window, 32000u);
  EXPECT_EQ(m.compaction_threshold, 25600u);
  EXPECT_EQ(m.thinking, ThinkingCapability{});  // openai_generic does not think by default
  EXPECT_EQ(m.default_params, (JsonMap{{"temperature", J("0.2")}, {"top_p", J("0.9")}}));
  EXPECT_EQ(m.credential_refs, (std::vector<std::string>{"env:VANTRO_local_API_KEY", "keyring:local"}));
  EXPECT_EQ(m.layer_count, 3u);
  EXPECT_EQ(r->warnings, std::vector<std::string>{
                             "local:llama3:8b 没有配 context_window，回落到保守值 32000；配上真实窗口可以少压缩几次"});

  auto routed = config.resolve_model("openrouter:anthropic/claude-opus-5", candidates).value();
  EXPECT_EQ(routed.model.display_name, "Opus");
  EXPECT_EQ(routed.model.wire_model, "anthropic/claude-opus-5:beta");
  EXPECT_TRUE(routed.warnings.empty());
  EXPECT_TRUE(routed.model.thinking.supported);

  EXPECT_EQ(must(config.resolve_model("local:fixed", candidates)).model.compaction_threshold, 50000u);
  auto claude = config.resolve_model("local:claude", candidates).value();
  EXPECT_EQ(claude.model.context_window, 200000u);  // the model's sdk wins
  EXPECT_EQ(claude.model.kind.sdk, Sdk::Anthropic);

  config.auto_detect_env = false;
  EXPECT_EQ(must(config.resolve_model("local:fixed", candidates)).model.credential_refs,
            std::vector<std::string>{"keyring:local"});
}

TEST(ResolveModel, Failures) {
  auto config = sample();
  struct Case {
    const char* reference;
    ConfigError::Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {"anthropic", ConfigError::Kind::ModelNotFound, "找不到模型 anthropic"},
      {"ghost:m", ConfigError::Kind::ModelNotFound, "找不到模型 ghost:m"},
      {"local:ghost", ConfigError::Kind::ModelNotFound, "找不到模型 local:ghost"},
      {"off:m", ConfigError::Kind::Provider, "provider 配置有误：provider off 已被 disable"},
      {"nosdk:m", ConfigError::Kind::Provider, "provider 配置有误：provider nosdk 缺少 sdk"},
      {"mixed:chat", ConfigError::Kind::Provider,
       "provider 配置有误：provider mixed: `generic` 只能配在 sdk: openai_generic 上，当前 sdk 是 "
       "OpenAiChat；有名有姓的厂商差异写在 client 代码里，不走声明式覆盖"},
  };
  for (const auto& c : cases) {
    auto r = config.resolve_model(c.reference, candidates);
    ASSERT_FALSE(r.has_value()) << c.reference;
    EXPECT_EQ(r.error().kind, c.kind) << c.reference;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_TRUE(config.resolve_model("mixed:own", candidates).has_value());
}

TEST(ResolveModel, CompactionThreshold) {
  EXPECT_EQ(compaction_threshold_for(200000, 0.99f), 190000u);
  EXPECT_EQ(compaction_threshold_for(200000, 0.01f), 20000u);
  EXPECT_EQ(compaction_threshold_for(32000, 0.8f), 25600u);
  EXPECT_EQ(compaction_threshold_for(200000, std::numeric_limits<float>::quiet_NaN()), 0u);
}

TEST(ResolveModel, NoThinkParamsAndSortedModels) {
  auto config = sample();
  EXPECT_EQ(config.no_think_params("local:llama3:8b"), (JsonMap{{"think", J("false")}}));
  EXPECT_EQ(config.no_think_params("off:m"), (JsonMap{{"a", J("1")}}));  // disabled still answers
  EXPECT_TRUE(config.no_think_params("local").empty());
  EXPECT_TRUE(config.no_think_params("local:none").empty());

  AppConfig c;
  auto add = [&](std::string p, std::string m, std::optional<Tier> tier, bool cred = true, bool on = true) {
    c.providers[p].has_credential = cred;
    c.providers[p].enabled = on;
    c.providers[p].models[m].tier = tier;
  };
  add("a", "x", Tier::Light);
  add("b", "y", Tier::Main);
  add("a", "z", Tier::Main);
  add("c", "w", std::nullopt);
  add("d", "t", Tier::Thinking);
  add("nokey", "m", Tier::Main, false);
  add("off", "m", Tier::Main, true, false);
  EXPECT_EQ(c.sorted_models(), (std::vector<std::string>{"a:z", "b:y", "d:t", "a:x", "c:w"}));
}

}  // namespace
}  // namespace vantro::config
