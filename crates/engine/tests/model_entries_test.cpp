// Model entries of the configuration view: unresolvable models are left out with one warning, the SDK of
// a generic dialect is openai_generic, tier and quotas come from the provider's own table.

#include "vantro/engine/model_entries.hpp"

#include <gtest/gtest.h>

#include <vantro/testing/log_capture.hpp>

namespace vantro::engine {
namespace {

config::ModelSettings model(std::optional<config::Sdk> sdk) {
  config::ModelSettings m;
  m.sdk = sdk;
  m.wire_model = "wire";
  m.context_window = 1000;
  return m;
}

TEST(ModelEntriesTest, UnresolvableModelsAreLeftOutWithAWarning) {
  vantro::testing::LogCapture logs;
  config::AppConfig app;
  config::ProviderSettings provider;
  provider.base_url = "http://127.0.0.1:9";
  provider.models["a"] = model(config::Sdk::OpenAiGeneric);
  provider.models["b"] = model(std::nullopt);  // no SDK anywhere: does not resolve
  provider.models["c"] = model(config::Sdk::Anthropic);
  provider.models["c"].tier = config::Tier::Thinking;
  provider.models["c"].no_think_params["thinking"] = config::JsonValue(false);
  provider.models["c"].quotas.push_back(
      {"daily", config::QuotaMetric::Requests, std::nullopt, config::RollingWindow{24}, 5, std::nullopt, std::nullopt});
  app.providers["p"] = provider;

  auto entries = provider_model_entries("p", provider, app);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].model_id, "a");
  EXPECT_EQ(entries[0].sdk, config::Sdk::OpenAiGeneric);
  EXPECT_EQ(entries[0].wire_model, "wire");
  EXPECT_EQ(entries[0].context_window, 1000u);
  EXPECT_EQ(entries[1].model_id, "c");
  EXPECT_EQ(entries[1].sdk, config::Sdk::Anthropic);
  EXPECT_EQ(entries[1].tier, config::Tier::Thinking);
  EXPECT_EQ(entries[1].no_think_params, provider.models["c"].no_think_params);
  EXPECT_EQ(entries[1].quotas, provider.models["c"].quotas);
  const auto warnings = logs.containing("配置里的模型解析不了，设置页里会看不到它：");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("p:b"), std::string::npos) << warnings[0];
}

TEST(ModelEntriesTest, AProviderEntryIsKeptOrStartsFresh) {
  auto fresh = provider_entry_or_default(std::nullopt);
  EXPECT_TRUE(fresh.enabled);
  EXPECT_TRUE(fresh.models.empty());
  EXPECT_TRUE(fresh.quotas.empty());
  EXPECT_EQ(fresh.sdk, std::nullopt);
  EXPECT_EQ(fresh.base_url, std::nullopt);
  EXPECT_EQ(fresh.guide_url, std::nullopt);
  EXPECT_EQ(fresh.generic, std::nullopt);
  EXPECT_FALSE(fresh.wiring.sets_anything());

  config::ProviderSettings existing;
  existing.sdk = config::Sdk::OpenAiChat;
  existing.enabled = false;
  existing.models["m"] = model(std::nullopt);
  EXPECT_EQ(provider_entry_or_default(existing), existing);
}

}  // namespace
}  // namespace vantro::engine
