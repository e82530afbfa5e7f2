#include <gtest/gtest.h>

#include "json_helpers.hpp"
#include "vantro/config/app_config.hpp"
#include "vantro/config/prices.hpp"

namespace vantro::config {
namespace {

using testing::J;

ModelSettings model_with_window(std::uint64_t window) {
  ModelSettings m;
  m.context_window = window;
  return m;
}

QuotaConfig quota(std::string label) {
  QuotaConfig q;
  q.label = std::move(label);
  q.limit = 1;
  q.window = RollingWindow{1};
  return q;
}

TEST(ProviderMerge, FieldByField) {
  ProviderSettings base;
  base.sdk = Sdk::OpenAiChat;
  base.base_url = "https://base";
  base.wiring.auth_header = "api-key";
  base.default_params = {{"temperature", J("1")}, {"top_p", J("0.9")}};
  base.quotas = {quota("a"), quota("b")};
  base.models = {{"m1", model_with_window(1)}, {"m2", model_with_window(2)}};
  base.has_credential = true;

  ProviderSettings overlay;
  overlay.guide_url = "https://guide";
  overlay.default_params = {{"temperature", J("0.2")}};
  ModelSettings m1;
  m1.display_name = "mine";
  overlay.models = {{"m1", m1}};
  overlay.enabled = false;

  base.merge(overlay);
  EXPECT_EQ(base.sdk, Sdk::OpenAiChat);
  EXPECT_EQ(base.base_url, "https://base");
  EXPECT_EQ(base.guide_url, "https://guide");
  EXPECT_EQ(base.wiring.auth_header, "api-key");  // an empty wiring does not replace
  EXPECT_EQ(base.default_params, (JsonMap{{"temperature", J("0.2")}, {"top_p", J("0.9")}}));
  EXPECT_EQ(base.quotas.size(), 2u);    // an empty list does not replace
  EXPECT_EQ(base.models.at("m1"), m1);  // replaced whole between user layers
  EXPECT_EQ(base.models.at("m2"), model_with_window(2));
  EXPECT_FALSE(base.enabled);
  EXPECT_TRUE(base.has_credential);

  ProviderSettings wiring_overlay;
  wiring_overlay.wiring.query = {{"api-version", "1"}};
  wiring_overlay.quotas = {quota("c")};
  base.merge(wiring_overlay);
  EXPECT_EQ(base.wiring.auth_header, std::nullopt);  // replaced whole
  EXPECT_EQ(base.quotas, std::vector<QuotaConfig>{quota("c")});
  EXPECT_TRUE(base.enabled);
}

TEST(ModelMerge, FillsOnlyWhatIsUnset) {
  ModelSettings catalogue;
  catalogue.context_window = 1000000;
  catalogue.display_name = "Catalogue";
  catalogue.default_params = {{"temperature", J("1")}, {"top_p", J("0.9")}};
  catalogue.quotas = {quota("base")};

  ModelSettings mine;
  mine.context_window = 32000;
  mine.default_params = {{"temperature", J("0.2")}};
  mine.merge(catalogue);
  EXPECT_EQ(mine.context_window, 32000u);
  EXPECT_EQ(mine.display_name, "Catalogue");
  EXPECT_EQ(mine.default_params, (JsonMap{{"temperature", J("0.2")}, {"top_p", J("0.9")}}));
  EXPECT_EQ(mine.quotas, std::vector<QuotaConfig>{quota("base")});
}

TEST(ConfigMerge, SectionsReplaceWholeAndMirrorsOneByOne) {
  AppConfig config;
  config.limits.max_rounds = 10;
  config.marketplace.github_release_mirror = "https://gh";
  config.llm_roles["title"].models = {"light"};

  ConfigFile file;
  file.default_model = "a:b";
  LimitsConfig limits;
  limits.max_depth = 5;
  file.limits = limits;
  file.marketplace = MarketplaceConfig{std::nullopt, "https://node"};
  file.llm_roles["utility"].models = {"main"};
  config.merge_config_file(file);

  EXPECT_EQ(config.default_model, "a:b");
  EXPECT_EQ(config.limits, limits);  // the file's section, with its own defaults
  EXPECT_EQ(config.limits.max_rounds, 150u);
  EXPECT_EQ(config.marketplace.github_release_mirror, "https://gh");
  EXPECT_EQ(config.marketplace.node_dist_mirror, "https://node");
  EXPECT_EQ(config.llm_roles.size(), 2u);
  EXPECT_EQ(config.layer_count, 1u);
}

TEST(CatalogueLayering, UserEntryOverridesWithoutLosingCatalogueData) {
  ProviderSettings builtin;
  builtin.sdk = Sdk::OpenAiGeneric;
  builtin.base_url = "https://api.x/v1";
  builtin.generic = GenericOpenAiDialect{};
  builtin.generic->reasoning_carrier = "reasoning_content";
  builtin.default_params = {{"top_p", J("1")}};
  builtin.models["grok-a"].display_name = "A";
  builtin.models["grok-a"].context_window = 500000;
  builtin.models["grok-b"].display_name = "B";

  AppConfig config;
  ProviderSettings user;
  user.models["grok-a"].context_window = 1000;
  user.models["mine"].display_name = "Mine";
  config.providers["xai"] = user;

  ProviderMap catalogue{{"xai", builtin}, {"groq", builtin}, {"anthropic", builtin}};
  layer_builtin_providers(config, catalogue, [](std::string_view id) { return id == "groq"; });

  const auto& xai = config.providers.at("xai");
  EXPECT_EQ(xai.sdk, Sdk::OpenAiGeneric);
  EXPECT_EQ(xai.base_url, "https://api.x/v1");
  EXPECT_EQ(xai.generic, builtin.generic);  // the dialect survives a model override
  EXPECT_EQ(xai.default_params, builtin.default_params);
  ASSERT_EQ(xai.models.size(), 3u);  // the catalogue's other model stays
  EXPECT_EQ(xai.models.at("grok-a").context_window, 1000u);
  EXPECT_EQ(xai.models.at("grok-a").display_name, "A");
  EXPECT_EQ(xai.models.at("grok-b").display_name, "B");
  EXPECT_EQ(xai.models.at("mine").display_name, "Mine");

  EXPECT_TRUE(config.providers.contains("groq"));        // key present: added whole
  EXPECT_FALSE(config.providers.contains("anthropic"));  // no key: not offered
}

TEST(PriceSnapshot, ReplacesPricingOfListedModels) {
  ProviderMap providers;
  providers["anthropic"].models["claude-opus-5"].pricing = Pricing{5, 0.5, 6.25, 25, "USD"};
  providers["anthropic"].models["claude-haiku-4-5"].pricing = Pricing{1, {}, {}, 5, "USD"};
  PriceFile prices;
  prices.prices["anthropic:claude-opus-5"] = Pricing{4, {}, {}, 20, "EUR"};
  prices.prices["glm:glm-5.2"] = Pricing{1, {}, {}, 2, "USD"};
  EXPECT_EQ(apply_price_snapshot(prices, providers), 1u);
  EXPECT_EQ(providers["anthropic"].models["claude-opus-5"].pricing, (Pricing{4, {}, {}, 20, "EUR"}));
  EXPECT_EQ(providers["anthropic"].models["claude-haiku-4-5"].pricing, (Pricing{1, {}, {}, 5, "USD"}));
}

}  // namespace
}  // namespace vantro::config
