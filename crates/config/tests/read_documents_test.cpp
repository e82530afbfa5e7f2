#include <gtest/gtest.h>

#include <functional>

#include "json_helpers.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::config {
namespace {

using testing::J;

// A document that must read, with a check of what it gave.
struct Accepts {
  const char* yaml;
  std::function<void(const ConfigFile&)> check;
};

// A document that must be refused, with a piece of the message.
struct Refuses {
  const char* yaml;
  const char* message_part;
};

const char* kConfigKeys =
    "expected one of `default_model`, `providers`, `llm_roles`, `session`, `context`, `tools`, `log`, "
    "`checkpoint`, `worktree`, `cost`, `limits`, `marketplace`";

TEST(ReadConfigFile, Accepts) {
  const Accepts cases[] = {
      {"", [](const ConfigFile& f) { EXPECT_EQ(f, ConfigFile{}); }},
      {"# only a comment\n\n", [](const ConfigFile& f) { EXPECT_EQ(f, ConfigFile{}); }},
      {"session:\n", [](const ConfigFile& f) { EXPECT_FALSE(f.session); }},
      {"session: ~\n", [](const ConfigFile& f) { EXPECT_FALSE(f.session); }},
      {"session: null\n", [](const ConfigFile& f) { EXPECT_FALSE(f.session); }},
      {"session: {}\n", [](const ConfigFile& f) { EXPECT_EQ(f.session, SessionConfig{}); }},
      {"providers:\n", [](const ConfigFile& f) { EXPECT_TRUE(f.providers.empty()); }},
      {"llm_roles:\n", [](const ConfigFile& f) { EXPECT_TRUE(f.llm_roles.empty()); }},
      {"limits:\n  max_depth: 5\n",
       [](const ConfigFile& f) {
         EXPECT_EQ(f.limits, (LimitsConfig{150, 5, 60}));
       }},
      {"limits: {max_rounds: 4294967295}\n", [](const ConfigFile& f) { EXPECT_EQ(f.limits->max_rounds, 4294967295u); }},
      {"context: {compact_ratio: 1}\n", [](const ConfigFile& f) { EXPECT_EQ(f.context->compact_ratio, 1.0f); }},
      {"context: {compact_ratio: 0.5}\n", [](const ConfigFile& f) { EXPECT_EQ(f.context->compact_ratio, 0.5f); }},
      {"worktree:\n  dir:\n", [](const ConfigFile& f) { EXPECT_EQ(f.worktree->dir, ""); }},
      {"worktree: {}\n", [](const ConfigFile& f) { EXPECT_EQ(f.worktree->dir, "../{workspace}-worktrees"); }},
      {"log: {level: 3}\n", [](const ConfigFile& f) { EXPECT_EQ(f.log->level, "3"); }},
      {"marketplace:\n  node_dist_mirror: ~\n  github_release_mirror:\n",
       [](const ConfigFile& f) { EXPECT_EQ(f.marketplace, MarketplaceConfig{}); }},
      {"tools:\n  max_result_chars: 5000\n",
       [](const ConfigFile& f) {
         ToolsConfig expected;
         expected.max_result_chars = 5000;
         EXPECT_EQ(f.tools, expected);
       }},
      {"tools:\n  default_shell: cmd\n  web_search:\n",
       [](const ConfigFile& f) {
         EXPECT_EQ(f.tools->default_shell, ShellPreference::Cmd);
         EXPECT_EQ(f.tools->web_search.timeout_secs, 25u);
       }},
      {"checkpoint:\n  exclude_dirs: [node_modules]\n  enabled: false\n  budget_gb: 0\n  max_file_size_mb: 0x10\n",
       [](const ConfigFile& f) {
         EXPECT_EQ(f.checkpoint->exclude_dirs, std::vector<Text>{"node_modules"});
         EXPECT_EQ(f.checkpoint->max_file_size_mb, 16u);
         EXPECT_FALSE(f.checkpoint->enabled);
       }},
      {"cost:\n  rates:\n    - {from: USD, to: CNY, rate: 7}\n",
       [](const ConfigFile& f) {
         EXPECT_EQ(f.cost->display_currency, "USD");
         EXPECT_EQ(f.cost->rates, (std::vector<ExchangeRate>{{"USD", "CNY", 7.0}}));
       }},
      // Any scalar is a currency's text.
      {"cost:\n  display_currency: 1\n  rates:\n    - {from: true, to: 2, rate: 0.5}\n",
       [](const ConfigFile& f) {
         EXPECT_EQ(f.cost, (CostConfig{"1", {{"true", "2", 0.5}}}));
       }},
      {"cost:\n  rates:\n", [](const ConfigFile& f) { EXPECT_EQ(f.cost, CostConfig{}); }},
      {"session:\n  auto_title:\n  god_mode: TRUE\n",
       [](const ConfigFile& f) {
         EXPECT_TRUE(f.session->god_mode);
         EXPECT_EQ(f.session->auto_title, AutoTitle{});
       }},
      {"default_model: a:b\nllm_roles:\n  title:\n  approval: {models: [session, light], thinking: ~}\n  odd: "
       "{thinking: off}\n",
       [](const ConfigFile& f) {
         EXPECT_EQ(f.default_model, "a:b");
         EXPECT_EQ(f.llm_roles.at("title"), RoleSettings{});
         EXPECT_EQ(f.llm_roles.at("approval").models, (std::vector<Text>{"session", "light"}));
         EXPECT_EQ(f.llm_roles.at("approval").thinking, std::nullopt);
         EXPECT_EQ(f.llm_roles.at("odd").thinking, RoleThinking::Off);
       }},
  };
  for (const auto& c : cases) {
    auto read = read_config_file(c.yaml);
    ASSERT_TRUE(read.has_value()) << c.yaml << "\n" << read.error();
    c.check(*read);
  }

  // Aliases read as the value they point to.
  auto alias_ok = read_config_file("default_model: &m a:b\nllm_roles: {t: {models: [*m]}}\n");
  ASSERT_TRUE(alias_ok.has_value()) << alias_ok.error();
  EXPECT_EQ(alias_ok->llm_roles.at("t").models, std::vector<Text>{"a:b"});
}

TEST(ReadConfigFile, Refuses) {
  const Refuses cases[] = {
      {"providers: ~\n", "invalid type"},
      {"llm_roles: ~\n", "invalid type"},
      {"Default_model: a:b\n", kConfigKeys},
      {"model: a:b\n", "unknown field `model`"},
      {"limit: {}\n", "unknown field `limit`"},
      {"log: {}\nlog: {}\n", "duplicate field `log`"},
      {"---\nlog: {}\n---\nlog: {}\n", "more than one document"},
      {"- a\n- b\n", "invalid type"},
      {"just text\n", "struct ConfigFile"},
      {"limits: {max_rounds: 4294967296}\n", "invalid value"},
      {"limits: {max_rounds: 5000000000}\n", "invalid value"},
      {"limits: {max_round: 1}\n", "expected one of `max_rounds`, `max_depth`, `task_wait_secs`"},
      {"limits: 3\n", "struct LimitsConfig"},
      {"context: {tail_turns: 2.5}\n", "invalid type"},
      {"session: {god_mode: yes}\n", "invalid type"},
      {"session: {auto_title: ~}\n", "struct AutoTitle"},
      {"tools: {default_shell: PowerShell}\n",
       "unknown variant `PowerShell`, expected one of `auto`, `git_bash`, `ps7`, `powershell`, `cmd`, `bash`"},
      {"tools: {default_shell: zsh}\n", "unknown variant `zsh`"},
      {"tools: {web_search: ~}\n", "struct WebSearchConfig"},
      {"checkpoint: {exclude_dirs: node_modules}\n", "invalid type"},
      {"checkpoint: {exclude: ~}\n", "invalid type"},
      {"checkpoint: {exclude: [[a]]}\n", "invalid type"},
      {"checkpoint: {max_file_size_mb: \"20\"}\n", "invalid type"},
      {"cost: {rates: [{from: USD, to: CNY}]}\n", "missing field `rate`"},
      {"cost: {rates: [{from: USD, to: CNY, rate: 1, note: x}]}\n", "expected one of `from`, `to`, `rate`"},
      {"cost:\n  rates:\n    -\n", "missing field `from`"},
      {"llm_roles: {title: {thinking: On}}\n", "unknown variant `On`, expected `on` or `off`"},
      {"llm_roles: {title: {thinking: yes}}\n", "unknown variant `yes`"},
      {"llm_roles: {title: {model: [light]}}\n", "expected one of `models`, `params`, `thinking`"},
      {"llm_roles: {title: text}\n", "struct RoleSettings"},
  };
  for (const auto& c : cases) {
    auto read = read_config_file(c.yaml);
    ASSERT_FALSE(read.has_value()) << c.yaml;
    EXPECT_NE(read.error().find(c.message_part), std::string::npos) << c.yaml << "\n" << read.error();
    if (!std::string_view(c.yaml).starts_with("---")) {
      EXPECT_NE(read.error().find(" at line "), std::string::npos) << c.yaml << "\n" << read.error();
    }
  }
}

TEST(ReadModelsFile, AcceptsProviderAndModelForms) {
  auto read = read_models_file(R"(auto_detect_env: false
providers:
  zeta:
  alpha:
    sdk: openai_generic
    base_url: ""
    generic:
      reasoning_carier: typo
      thinking_off: { reasoning_effort: none }
      thinking_on: 5
      effort_map: {high: {a: 1}, high: {a: 2}}
      usage_fields: {input_includes_cache: true, total: x}
    wiring:
      query: {api-version: "2024", flag: "true"}
    default_params: {temperature: 0.2, big: 18446744073709551615, neg: -5, list: [1, "2"], nothing: ~, inf: .inf}
    quotas:
    models:
      m0:
      m1: {display_name: later}
      m2:
        context_window: 0x20000
        max_output_tokens: +0o17
        compaction_threshold: 0b101
        tier: main
        thinking: {supported: true, extra: 1}
        pricing: {input_per_m: 5, output_per_m: 25, note: x}
        no_think_params: {chat_template_kwargs: {enable_thinking: false}}
        sdk: ~
  dup:
    base_url: second
)");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->auto_detect_env, false);
  std::vector<std::string> ids;
  for (const auto& [id, p] : read->providers) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "dup", "zeta"}));
  EXPECT_EQ(read->providers.at("zeta"), ProviderSettings{});
  EXPECT_TRUE(read->providers.at("dup").enabled);
  EXPECT_EQ(read->providers.at("dup").base_url, "second");

  const auto& alpha = read->providers.at("alpha");
  EXPECT_EQ(alpha.base_url, "");
  ASSERT_TRUE(alpha.generic.has_value());
  EXPECT_EQ(alpha.generic->reasoning_carrier, std::nullopt);
  EXPECT_EQ(alpha.generic->thinking_off, J(R"({"reasoning_effort":"none"})"));
  EXPECT_EQ(alpha.generic->thinking_on, J("5"));
  EXPECT_EQ(alpha.generic->effort_map.at(Effort::High), J(R"({"a":2})"));
  UsageFieldMap usage;
  usage.input_includes_cache = true;
  EXPECT_EQ(alpha.generic->usage_fields, usage);
  EXPECT_EQ(alpha.wiring.query, (std::map<std::string, std::string>{{"api-version", "2024"}, {"flag", "true"}}));
  EXPECT_EQ(alpha.default_params, (JsonMap{{"big", J("18446744073709551615")},
                                           {"inf", J("null")},
                                           {"list", J(R"([1,"2"])")},
                                           {"neg", J("-5")},
                                           {"nothing", J("null")},
                                           {"temperature", J("0.2")}}));
  EXPECT_EQ(alpha.models.at("m0"), ModelSettings{});
  EXPECT_EQ(alpha.models.at("m1").display_name, "later");
  const auto& m2 = alpha.models.at("m2");
  EXPECT_EQ(m2.context_window, 131072u);
  EXPECT_EQ(m2.max_output_tokens, 15u);
  EXPECT_EQ(m2.compaction_threshold, 5u);
  EXPECT_EQ(m2.tier, Tier::Main);
  EXPECT_EQ(m2.thinking, (ThinkingCapability{true, false, {}, false}));
  EXPECT_EQ(m2.pricing, (Pricing{5, {}, {}, 25, "USD"}));
  EXPECT_EQ(m2.no_think_params, (JsonMap{{"chat_template_kwargs", J(R"({"enable_thinking":false})")}}));
  EXPECT_EQ(m2.sdk, std::nullopt);

  auto empty = read_models_file("# nothing\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->auto_detect_env, std::nullopt);
  EXPECT_EQ(must(read_models_file("auto_detect_env: ~\n")).auto_detect_env, std::nullopt);
}

// Text fields take any scalar as written, as the config.yaml settings do.
TEST(ReadModelsFile, ScalarsInTextFieldsAreText) {
  auto read = read_models_file(R"(providers:
  p:
    base_url: 8080
    wiring:
      query: {api-version: 2024, flag: true, rate: 1.50, blank: , tilde: ~}
    models:
      m:
        display_name: 5
        wire_model: 0x10
)");
  ASSERT_TRUE(read.has_value()) << read.error();
  const auto& p = read->providers.at("p");
  EXPECT_EQ(p.base_url, "8080");
  EXPECT_EQ(p.wiring.query,
            (std::map<std::string, std::string>{
                {"api-version", "2024"}, {"blank", ""}, {"flag", "true"}, {"rate", "1.50"}, {"tilde", "~"}}));
  EXPECT_EQ(p.models.at("m").display_name, "5");
  EXPECT_EQ(p.models.at("m").wire_model, "0x10");
}

TEST(ReadModelsFile, Refuses) {
  const Refuses cases[] = {
      {"provider: {}\n", "unknown field `provider`, expected `auto_detect_env` or `providers`"},
      {"providers: {p: {api_key: x}}\n",
       "unknown field `api_key`, expected one of `sdk`, `base_url`, `guide_url`, `generic`, `wiring`, "
       "`default_params`, `quotas`, `models`, `enabled`"},
      {"providers: {p: {sdk: OpenAI_Chat}}\n", "unknown variant `OpenAI_Chat`, expected one of `openai_generic`"},
      {"providers: {p: {sdk: openai-chat}}\n", "`bedrock`"},
      {"providers: {p: {wiring: {timeout: 1}}}\n", "expected one of `auth_header`, `query`, `headers`"},
      {"providers: {p: {wiring: null}}\n", "struct Wiring"},
      {"providers: {p: {wiring: {}, wiring: {}}}\n", "duplicate field `wiring`"},
      {"providers: {p: {generic: {think_tags: x}}}\n", "invalid type"},
      {"providers: {p: {generic: {usage_fields: ~}}}\n", "struct UsageFieldMap"},
      {"providers: {p: {generic: {think_tags: true, think_tags: false}}}\n", "duplicate field `think_tags`"},
      {"providers: {p: {generic: {effort_map: {ultra: {}}}}}\n",
       "unknown variant `ultra`, expected one of `minimal`, `low`, `medium`, `high`, `xhigh`, `max`"},
      {"providers: {p: {generic: {reasoning_carrier: {a: 1}}}}\n", "invalid type"},
      {"providers: {p: {models: ~}}\n", "invalid type"},
      {"providers: {p: {quotas: ~}}\n", "invalid type"},
      {"providers: {p: {models: {m: ~}}}\n", "struct ModelSettings"},
      {"providers: {p: {models: {m: {context: 1}}}}\n", "unknown field `context`, expected one of `wire_model`"},
      {"providers: {p: {models: {m: {tier: Main}}}}\n",
       "unknown variant `Main`, expected one of `light`, `main`, `thinking`"},
      {"providers: {p: {models: {m: {context_window: 128k}}}}\n", "invalid type"},
      {"providers: {p: {models: {m: {context_window: -1}}}}\n", "invalid value"},
      {"providers: {p: {models: {m: {context_window: 1.5}}}}\n", "invalid type"},
      {"providers: {p: {models: {m: {context_window: 18446744073709551616}}}}\n", ""},
      {"providers: {p: {models: {m: {thinking: {efforts: [low]}}}}}\n", "missing field `supported`"},
      {"providers: {p: {models: {m: {thinking: {}}}}}\n", "missing field `supported`"},
      {"providers: {p: {models: {m: {thinking: {supported: true, efforts: [huge]}}}}}\n",
       "expected one of `minimal`, `low`, `medium`, `high`, `xhigh`, `max`"},
      {"providers: {p: {models: {m: {pricing: {input_per_m: 5}}}}}\n", "missing field `output_per_m`"},
      {"providers: {p: {models: {m: {default_params: {x: 18446744073709551616}}}}}\n", "JSON number out of range"},
      {"providers: {p: {models: {m: {default_params: ~}}}}\n", "invalid type"},
      {"providers: {p: {models: {m: {pricing: [1, 2]}}}}\n", "invalid type: sequence, expected struct Pricing"},
      {"providers: {p: {wiring: [a, {}, {}]}}\n", "invalid type: sequence, expected struct Wiring"},
  };
  for (const auto& c : cases) {
    auto read = read_models_file(c.yaml);
    ASSERT_FALSE(read.has_value()) << c.yaml;
    EXPECT_NE(read.error().find(c.message_part), std::string::npos) << c.yaml << "\n" << read.error();
  }
}

TEST(ReadQuotas, WindowsAndRefusals) {
  auto read = read_models_file(R"(providers:
  p:
    quotas:
      - label: 每月请求数
        metric: requests
        window: { kind: calendar, period: month, timezone: Asia/Shanghai }
        limit: 10000
        warn: 0.8
      - label: weekly cost
        metric: cost_usd
        currency: USD
        window: { hours: 168, kind: rolling, period: day }
        limit: 50
      - {label: w, metric: total_tokens, window: {kind: calendar, period: week, hours: 3}, limit: 1, warn_at: 100}
      - {label: a, metric: input_tokens, window: {kind: calendar, period: month, anchor_day: 31}, limit: 1}
)");
  ASSERT_TRUE(read.has_value()) << read.error();
  const auto& quotas = read->providers.at("p").quotas;
  ASSERT_EQ(quotas.size(), 4u);
  EXPECT_EQ(quotas[0].window, QuotaWindow(CalendarWindow{QuotaPeriod::Month, "Asia/Shanghai", WeekStart::Mon, 1}));
  EXPECT_EQ(quotas[0].warn, 0.8);
  EXPECT_EQ(quotas[1].window, QuotaWindow(RollingWindow{168}));
  EXPECT_EQ(quotas[1].limit, 50.0);
  EXPECT_EQ(quotas[2].window, QuotaWindow(CalendarWindow{QuotaPeriod::Week}));
  EXPECT_EQ(std::get<CalendarWindow>(quotas[3].window).anchor_day, 31);

  auto quota = [](std::string window, std::string extra = "") {
    return "providers: {p: {quotas: [{label: q, metric: requests, window: " + window + ", limit: 1" + extra + "}]}}\n";
  };
  // The period and the week start also read as the index of their name.
  const std::pair<std::string, CalendarWindow> indexed[] = {
      {"{kind: calendar, period: 2}", CalendarWindow{QuotaPeriod::Month}},
      {"{kind: calendar, period: 1, week_start: 1}", CalendarWindow{QuotaPeriod::Week, "UTC", WeekStart::Sun}},
      {"{kind: calendar, period: 0, week_start: sun}", CalendarWindow{QuotaPeriod::Day, "UTC", WeekStart::Sun}},
  };
  for (const auto& [window, expected] : indexed) {
    auto r = read_models_file(quota(window));
    ASSERT_TRUE(r.has_value()) << window << "\n" << r.error();
    EXPECT_EQ(r->providers.at("p").quotas.at(0).window, QuotaWindow(expected)) << window;
  }
  const std::pair<std::string, const char*> refusals[] = {
      {quota("{kind: calendar, period: 3}"), "invalid type: integer `3`, expected string or map"},
      {quota("{kind: calendar, period: day, week_start: 2}"), "invalid type: integer `2`"},
      {quota("{kind: rolling}"), "missing field `hours`"},
      {quota("{kind: calendar}"), "missing field `period`"},
      {quota("{period: month}"), "missing field `kind`"},
      {quota("{kind: weekly}"), "unknown variant `weekly`, expected `calendar` or `rolling`"},
      {quota("{kind: Rolling, hours: 1}"), "unknown variant `Rolling`"},
      {quota("{kind: calendar, period: month, week_start: tue}"), "unknown variant `tue`, expected `mon` or `sun`"},
      {quota("{kind: calendar, period: month, anchor_day: 256}"), "invalid value"},
      {quota("{kind: rolling, hours: -1}"), "invalid value"},
      {quota("{kind: rolling, hours: 1.5}"), "invalid type"},
      {quota("{kind: rolling, hours: 1, hours: 2}"), "duplicate field `hours`"},
      // A zone is a name: a YAML null or number is not taken as its text.
      {quota("{kind: calendar, period: day, timezone: null}"), "invalid type: unit value, expected a string"},
      {quota("{kind: calendar, period: day, timezone: ~}"), "invalid type: unit value, expected a string"},
      {quota("{kind: calendar, period: day, timezone: 8}"), "invalid type: integer `8`, expected a string"},
      {quota("{kind: rolling, kind: rolling, hours: 1}"), "duplicate field `kind`"},
      {quota("{kind: rolling, hours: 1}", ", models: x"),
       "expected one of `label`, `metric`, `currency`, `window`, `limit`, `warn`, `warn_at`"},
      {quota("{kind: rolling, hours: 1}", ", metric: requests"), "duplicate field `metric`"},
      {"providers: {p: {quotas: [{}]}}\n", "missing field `label`"},
      {"providers: {p: {quotas: [{label: q, metric: bytes, window: {kind: rolling, hours: 1}, limit: 1}]}}\n",
       "unknown variant `bytes`"},
      {"providers: {p: {quotas: [{label: q, metric: requests, limit: 1}]}}\n", "missing field `window`"},
  };
  for (const auto& [yaml, part] : refusals) {
    auto r = read_models_file(yaml);
    ASSERT_FALSE(r.has_value()) << yaml;
    EXPECT_NE(r.error().find(part), std::string::npos) << yaml << "\n" << r.error();
  }
}

TEST(ReadDocuments, HostileInputIsRefused) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  EXPECT_FALSE(read_models_file("providers: {p: {default_params: {x: " + deep + "}}}\n").has_value());

  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 12; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) bomb += std::string(j ? ", " : "") + "*a" + std::to_string(i - 1);
    bomb += "]\n";
  }
  EXPECT_FALSE(read_config_file(bomb).has_value());
}

}  // namespace
}  // namespace vantro::config
