#include <gtest/gtest.h>

#include <functional>

#include "vantro/config/app_config.hpp"

namespace vantro::config {
namespace {

QuotaConfig warned_quota(std::string label, std::optional<double> warn = std::nullopt) {
  QuotaConfig q;
  q.label = std::move(label);
  q.limit = 10;
  q.warn = warn;
  q.window = RollingWindow{1};
  return q;
}

TEST(Validate, ChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(AppConfig&)> change;
    std::optional<std::string> expected;  // message after "配置无效："
  };
  const Case cases[] = {
      {"defaults pass", [](AppConfig&) {}, std::nullopt},
      {"ratio low bound", [](AppConfig& c) { c.context.compact_ratio = 0.1f; }, std::nullopt},
      {"ratio high bound", [](AppConfig& c) { c.context.compact_ratio = 0.95f; }, std::nullopt},
      {"ratio above", [](AppConfig& c) { c.context.compact_ratio = 0.96f; },
       "context.compact_ratio 必须在 0.1..=0.95 之间，收到 0.96"},
      {"ratio below", [](AppConfig& c) { c.context.compact_ratio = 0.05f; },
       "context.compact_ratio 必须在 0.1..=0.95 之间，收到 0.05"},
      {"ratio NaN", [](AppConfig& c) { c.context.compact_ratio = std::numeric_limits<float>::quiet_NaN(); },
       "context.compact_ratio 必须在 0.1..=0.95 之间，收到 NaN"},
      {"first check wins",
       [](AppConfig& c) {
         c.context.compact_ratio = 0.99f;
         c.limits.max_rounds = 0;
       },
       "context.compact_ratio 必须在 0.1..=0.95 之间，收到 0.99"},
      {"tail turns", [](AppConfig& c) { c.context.tail_turns = 0; },
       "context.tail_turns 至少为 1，否则压缩会把当前工具链也吃掉"},
      {"checkpoint off ignores sizes",
       [](AppConfig& c) {
         c.checkpoint.enabled = false;
         c.checkpoint.max_file_size_mb = 0;
         c.checkpoint.budget_gb = 0;
       },
       std::nullopt},
      {"file size", [](AppConfig& c) { c.checkpoint.max_file_size_mb = 0; },
       "checkpoint.max_file_size_mb 为 0 会让所有文件都被跳过"},
      {"budget", [](AppConfig& c) { c.checkpoint.budget_gb = 0; }, "checkpoint.budget_gb 为 0 会让快照永远超预算"},
      {"blank worktree", [](AppConfig& c) { c.worktree.dir = "   "; }, "worktree.dir 不能是空的"},
      {"currency lower case", [](AppConfig& c) { c.cost.display_currency = "usd"; }, std::nullopt},
      {"currency sign", [](AppConfig& c) { c.cost.display_currency = "$"; },
       "cost.display_currency 应当是货币代码（如 USD / CNY），收到 \"$\""},
      {"max rounds", [](AppConfig& c) { c.limits.max_rounds = 0; }, "limits.max_rounds 至少为 1，否则一轮都跑不了"},
      {"max depth",
       [](AppConfig& c) {
         c.limits.max_rounds = 10;
         c.limits.max_depth = 0;
       },
       "limits.max_depth 至少为 1（不想要 sub-agent 就别启用那个工具）"},
      {"web search", [](AppConfig& c) { c.tools.web_search.provider = "bing"; },
       "tools.web_search.provider 只能是 exa 或 parallel，收到 \"bing\""},
      {"provider quota",
       [](AppConfig& c) {
         c.providers["acme"].enabled = false;  // disabled providers are checked too
         c.providers["acme"].quotas = {warned_quota("")};
       },
       "providers.acme.quotas: quota.label 不能为空"},
      {"model quota", [](AppConfig& c) { c.providers["acme"].models["m1"].quotas = {warned_quota("q", 1.5)}; },
       "providers.acme.models.m1.quotas: quota.warn 必须是大于 0、小于 1 的比例"},
      {"role chain ok",
       [](AppConfig& c) {
         c.llm_roles["title"].models = {"light", "session", "deepseek:deepseek-v4-flash"};
       },
       std::nullopt},
      {"role chain keyword case",
       [](AppConfig& c) {
         c.llm_roles["title"].models = {"light", "Main"};
       },
       "llm_roles.title.models 的点名模型必须是 provider:model 形式，收到 Main"},
      {"default model trailing colon", [](AppConfig& c) { c.default_model = "anthropic:"; },
       "default_model 必须是 provider:model 形式，收到 anthropic:"},
      {"default model leading colon", [](AppConfig& c) { c.default_model = ":claude-opus-5"; },
       "default_model 必须是 provider:model 形式，收到 :claude-opus-5"},
      {"default model two colons", [](AppConfig& c) { c.default_model = "a:b:c"; }, std::nullopt},
  };
  for (const auto& c : cases) {
    AppConfig config;
    c.change(config);
    auto result = config.validate();
    if (!c.expected) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, ConfigError::Kind::Invalid);
    EXPECT_EQ(result.error().message(), "配置无效：" + *c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vantro::config
