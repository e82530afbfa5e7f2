// The configuration operations through the engine interface on a temporary home: the view and its
// revision, provider edits on hand-commented files, the price refresh against a loopback server, the
// usage view's days across a change of summer time, and homes and requests a hostile user put together.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include "vantro/codec/codec.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/llm/transport.hpp"
#include "vantro/store/session.hpp"
#include "vantro/store/timestamp.hpp"
#include "vantro/store/usage.hpp"
#include "vantro/testing/checkout.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/http_server.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
using testing::must;

std::string read_text(const fs::path& path) {
  auto text = must(common::read_file_if_exists(path));
  return text.value_or("<absent>");
}

std::string golden(std::string_view name) {
  const fs::path path = vantro::testing::checkout_dir() / "crates/engine/tests/data/config" / name;
  return read_text(path);
}

constexpr const char* kConfig = R"(# My settings, written by hand.
default_model: mine:m1   # the one I use

limits:
  # keep turns short
  max_rounds: 40
)";

constexpr const char* kModels = R"(# Providers I run myself.
auto_detect_env: false  # no guessing from the environment

providers:
  mine:
    sdk: openai_generic
    base_url: http://127.0.0.1:9
    models:
      m1: {context_window: 1000}

# End of my providers.
)";

class ConfigHomeTest : public ::testing::Test {
 protected:
  ConfigHomeTest() {
    fs::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config" / "config.yaml") << kConfig;
    std::ofstream(home.path() / "config" / "models.yaml") << kModels;
  }
  ~ConfigHomeTest() override {
    if (assembly) assembly->shutdown();
  }

  EngineApi& engine() {
    if (!assembly) {
      BootstrapOptions options;
      options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
      options.object_gc = false;
      options.widgets = false;
      assembly.emplace(must(engine_bootstrap(std::move(options))));
    }
    return *assembly->engine;
  }
  std::string config_text() const { return read_text(home / "config" / "config.yaml"); }
  std::string models_text() const { return read_text(home / "config" / "models.yaml"); }
  std::uint64_t revision() { return must(engine().config_get()).revision; }

  testing::TempDir home;
  std::optional<EngineAssembly> assembly;
};

TEST_F(ConfigHomeTest, ViewReloadAndAStaleUpdateThatWritesNothing) {
  auto first = engine().config_get();
  VANTRO_ASSERT_OK(first);
  EXPECT_EQ(must(engine().config_get()).revision, first->revision);
  ASSERT_EQ(first->default_model, "mine:m1");
  ASSERT_EQ(first->providers.size(), 1u);
  EXPECT_EQ(first->providers[0].origin, api::ProviderOrigin::user);
  EXPECT_EQ(first->settings.limits.max_rounds, 40u);

  auto reloaded = engine().config_reload();
  VANTRO_ASSERT_OK(reloaded);
  EXPECT_EQ(reloaded->revision, first->revision + 1);

  config::LimitsConfig limits;
  limits.max_rounds = 7;
  auto stale =
      engine().config_update({.limits = limits, .auto_detect_env = true, .expected_revision = first->revision});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "engine_state_conflict");
  EXPECT_NE(stale.error().message.fallback.find("期望版本 " + std::to_string(first->revision)), std::string::npos);
  EXPECT_EQ(config_text(), kConfig);
  EXPECT_EQ(models_text(), kModels);

  // Sections at their defaults leave the file; the user's other lines and comments stay.
  auto updated = engine().config_update(
      {.limits = config::LimitsConfig{}, .auto_detect_env = true, .expected_revision = reloaded->revision});
  VANTRO_ASSERT_OK(updated);
  EXPECT_GT(updated->revision, reloaded->revision);
  EXPECT_EQ(config_text(), "# My settings, written by hand.\ndefault_model: mine:m1   # the one I use\n\n");
  EXPECT_EQ(models_text().find("auto_detect_env"), std::string::npos);
  EXPECT_NE(models_text().find("# Providers I run myself."), std::string::npos);
}

// Turning full authorization on takes its own confirmation; sending the session section for another
// reason never turns it on.
TEST_F(ConfigHomeTest, FullAuthorizationIsOnlyTurnedOnWhenConfirmed) {
  config::SessionConfig session;
  session.god_mode = true;
  auto refused = engine().config_update({.session = session});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "engine_invalid_argument");
  EXPECT_EQ(config_text(), kConfig);
  EXPECT_FALSE(assembly->full_authorization_flag->load());

  auto confirmed = engine().config_update({.session = session, .confirm_god_mode = true});
  VANTRO_ASSERT_OK(confirmed);
  EXPECT_TRUE(confirmed->settings.session.god_mode);
  EXPECT_TRUE(assembly->full_authorization_flag->load());

  // Already on: other changes to the section need no new confirmation.
  session.auto_title.max_chars = 20;
  VANTRO_EXPECT_OK(engine().config_update({.session = session}));
}

TEST_F(ConfigHomeTest, ProviderEditsRewriteOnlyTheProvidersBlock) {
  auto created = engine().config_upsert_openai_compatible({.provider_id = " gw.b-1 ",
                                                           .base_url = "https://gw.example/v1//",
                                                           .create_scope = api::CreateScope::provider,
                                                           .expected_revision = revision()});
  VANTRO_ASSERT_OK(created);
  EXPECT_EQ(models_text(), golden("created.yaml"));

  config::Pricing price{1.5, std::nullopt, std::nullopt, 6, "USD"};
  VANTRO_ASSERT_OK(engine().config_upsert_openai_compatible({.provider_id = "gw.b-1",
                                                             .base_url = "https://gw.example/v1",
                                                             .model_id = "big",
                                                             .display_name = " Big one ",
                                                             .context_window = 128000,
                                                             .pricing = price,
                                                             .create_scope = api::CreateScope::model}));
  // Sent again without prices: they go, the context window stays.
  auto changed = engine().config_upsert_openai_compatible(
      {.provider_id = "gw.b-1", .base_url = "https://gw.example/v1", .model_id = "big", .tier = config::Tier::Main});
  VANTRO_ASSERT_OK(changed);
  EXPECT_EQ(models_text(), golden("changed.yaml"));
  const auto& entry = changed->providers[0];
  ASSERT_EQ(entry.provider_id, "gw.b-1");
  EXPECT_EQ(entry.sdk, config::Sdk::OpenAiGeneric);
  ASSERT_EQ(entry.models.size(), 1u);
  EXPECT_EQ(entry.models[0].context_window, 128000u);
  EXPECT_FALSE(entry.models[0].pricing);

  VANTRO_ASSERT_OK(engine().config_remove_provider({.provider_id = "gw.b-1", .model_id = "big"}));
  VANTRO_ASSERT_OK(engine().config_remove_provider({.provider_id = "mine", .expected_revision = revision()}));
  EXPECT_EQ(models_text(), golden("removed.yaml"));
  EXPECT_EQ(config_text(), kConfig);
}

TEST_F(ConfigHomeTest, RefusedProviderEditsLeaveTheFileAlone) {
  struct Case {
    api::OpenAiCompatibleProviderReq req;
    std::string code;
    std::string text;
  };
  auto req = [](std::string id, std::string url) {
    return api::OpenAiCompatibleProviderReq{.provider_id = std::move(id), .base_url = std::move(url)};
  };
  const std::string bad_id = "provider id 只能包含小写字母、数字、-、_、.，且必须以字母或数字开头";
  auto zero = req("ok", "https://a.example");
  zero.context_window = 0;
  auto exists = req("mine", "https://a.example");
  exists.create_scope = api::CreateScope::provider;
  auto model_exists = req("mine", "https://a.example");
  model_exists.create_scope = api::CreateScope::model;
  model_exists.model_id = "m1";
  auto foreign_model = req("openai", "https://a.example");
  foreign_model.create_scope = api::CreateScope::model;
  foreign_model.model_id = "x";
  const std::vector<Case> cases{
      {req("Upper", "https://a.example"), "engine_invalid_argument", bad_id},
      {req("-lead", "https://a.example"), "engine_invalid_argument", bad_id},
      {req("a b", "https://a.example"), "engine_invalid_argument", bad_id},
      {req("   ", "https://a.example"), "engine_invalid_argument", bad_id},
      {req("a\x01b", "https://a.example"), "engine_invalid_argument", bad_id},
      {req("../x", "https://a.example"), "engine_invalid_argument", bad_id},
      {req("a/../b", "https://a.example"), "engine_invalid_argument", bad_id},
      {zero, "engine_invalid_argument", "token 数必须大于 0"},
      {req("ok", "ftp://a.example"), "engine_invalid_argument", "base URL 必须是完整的 http:// 或 https:// 地址"},
      {req("ok", "a.example/v1"), "engine_invalid_argument", ""},
      {req("ok", "http://10.0.0.5:8000/v1"), "engine_invalid_argument", ""},
      {req("openai", "https://a.example"), "engine_invalid_argument",
       "openai 是内置 provider；请换一个自定义 id，避免把内置目录冻结到用户配置"},
      {exists, "engine_state_conflict", "provider mine 已存在；名称不能重复"},
      {model_exists, "engine_state_conflict", "模型 mine:m1 已存在；名称不能重复"},
      {foreign_model, "engine_invalid_argument", "只能向你自己声明过的 provider 添加模型：openai"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.req.provider_id + " " + c.req.base_url);
    auto result = engine().config_upsert_openai_compatible(c.req);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    if (!c.text.empty()) {
      EXPECT_EQ(result.error().message.fallback, c.text);
    }
    EXPECT_EQ(models_text(), kModels);
  }
  const std::pair<api::ConfigRemoveProviderReq, std::string> removals[] = {
      {{.provider_id = "openai"}, "openai 不在你自己的配置里 —— 内置 provider 删不掉（要让它消失请停用它）"},
      {{.provider_id = "openai", .model_id = "x"}, "openai 不在你自己的配置里 —— 内置 provider 的模型删不掉"},
      {{.provider_id = "mine", .model_id = " m9 "}, "mine 下没有模型 m9"},
  };
  for (const auto& [removal, text] : removals) {
    auto result = engine().config_remove_provider(removal);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "config_provider_not_user_defined");
    EXPECT_EQ(result.error().category, transcript::ErrorCategory::NotFound);
    EXPECT_EQ(result.error().message.fallback, text);
    EXPECT_EQ(models_text(), kModels);
  }
  // Accepted forms: digits first, inner punctuation, blanks around, loopback over plain http.
  VANTRO_EXPECT_OK(engine().config_upsert_openai_compatible(req(" 9a.b_c-d ", "http://localhost:8080/v1/")));
}

// A price catalogue served on this machine: a good answer, then answers that must leave it in force.
TEST_F(ConfigHomeTest, PriceRefreshKeepsTheOldPricesOnEveryFailure) {
  testing::TestServer server;
  const std::string good =
      R"({"openai":{"models":{"gpt-5.6":{"cost":{"input":1.25,"output":10,"cache_read":0.125}}}},"other":{}})";
  server.http().Get(
      "/ok", [&](const httplib::Request&, httplib::Response& res) { res.set_content(good, "application/json"); });
  server.http().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    res.set_content("{}", "application/json");
  });
  server.http().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(256 * 1024, ' ') + "{}", "application/json");
  });
  server.http().Get("/bad", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>not json</html>", "text/html");
  });
  server.http().Get("/redirect",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://127.0.0.1:9/ok"); });
  server.http().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      const std::string block(16 * 1024, ' ');
      return sink.write(block.data(), block.size());
    });
  });
  // Prices no model can have: costs that would pay the user back.
  server.http().Get("/lies", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"openai":{"models":{"gpt-5.6":{"cost":{"input":-1.25,"output":-10}}}}})", "application/json");
  });
  server.http().Get("/shape", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"models":[]})", "application/json");
  });
  server.start();

  engine();
  auto catalogue = engine().config_catalog();
  VANTRO_ASSERT_OK(catalogue);
  EXPECT_FALSE(catalogue->prices);

  PriceSource source;
  source.transport = llm::make_curl_transport({.connect = std::chrono::seconds(2),
                                               .idle = std::chrono::milliseconds(500),
                                               .get_total = std::chrono::milliseconds(500),
                                               .error_body = 1024,
                                               .get_body = 64 * 1024});
  source.url = server.url("/ok");
  assembly->config_service->set_price_source(source);
  // Plain http to this machine is taken only when allowed.
  auto refused = engine().config_refresh_prices();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "engine_invalid_argument");

  source.allow_loopback_http = true;
  assembly->config_service->set_price_source(source);
  const auto before = revision();
  auto refreshed = engine().config_refresh_prices();
  VANTRO_ASSERT_OK(refreshed);
  ASSERT_TRUE(refreshed->prices);
  EXPECT_EQ(refreshed->prices->source, server.url("/ok"));
  EXPECT_EQ(refreshed->prices->models, 1u);
  EXPECT_EQ(revision(), before + 1);
  const std::string stored = read_text(home / "data" / "prices.json");
  EXPECT_NE(stored.find("\"openai:gpt-5.6\""), std::string::npos);

  const std::pair<std::string, std::string> failures[] = {
      {"/slow", "拉 " + server.url("/slow") + " 失败："},
      {"/big", "拉 " + server.url("/big") + " 失败："},
      {"/redirect", "拉 " + server.url("/redirect") + " 失败："},
      {"/endless", "拉 " + server.url("/endless") + " 失败："},
      {"/bad", server.url("/bad") + " 返回的不是 JSON："},
      {"/shape", server.url("/shape") + " 里没有抽到任何认识的模型价格 —— 它的数据形状可能变了"},
      {"/lies", server.url("/lies") + " 里没有抽到任何认识的模型价格 —— 它的数据形状可能变了"},
      {"/missing", "拉 " + server.url("/missing") + " 失败："},
  };
  for (const auto& [path, text] : failures) {
    SCOPED_TRACE(path);
    source.url = server.url(path);
    assembly->config_service->set_price_source(source);
    auto failed = engine().config_refresh_prices();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "engine_invalid_argument");
    EXPECT_TRUE(failed.error().message.fallback.starts_with(text)) << failed.error().message.fallback;
    EXPECT_EQ(read_text(home / "data" / "prices.json"), stored);
  }
}

// Events around the spring change of summer time in Berlin (2026-03-29, 01:00 UTC): the zone puts each
// into its own local day, where a fixed offset would put the last one a day early.
TEST_F(ConfigHomeTest, UsageDaysFollowTheTimeZoneAcrossSummerTime) {
  engine();
  auto session = assembly->db->with(
      [&](auto& conn, auto& clock) { return store::SessionStore(conn, clock).create(store::NewSession{}); });
  VANTRO_ASSERT_OK(session);
  for (const char* at : {"2026-03-28T22:30:00Z", "2026-03-28T23:30:00Z", "2026-03-29T22:30:00Z"}) {
    VANTRO_ASSERT_OK(assembly->db->usage_record(
        store::UsageEvent{.session_id = session->session_id, .model_ref = "mine:m1", .input = 10, .output = 1}));
    const std::string stored = store::format_timestamp(*store::parse_rfc3339(at));
    auto moved = assembly->db->with([&](auto& conn, auto&) {
      return conn.execute_batch("UPDATE usage_event SET created_at = '" + stored +
                                "' WHERE id = (SELECT MAX(id) FROM usage_event)");
    });
    VANTRO_ASSERT_OK(moved);
  }
  auto days = [](const api::UsageSummary& summary) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& g : summary.by_day) out.emplace_back(g.key, g.calls);
    return out;
  };
  using Days = std::vector<std::pair<std::string, std::uint32_t>>;
  auto zoned = engine().usage_summary({.utc_offset_minutes = 60, .time_zone = "Europe/Berlin"});
  VANTRO_ASSERT_OK(zoned);
  EXPECT_EQ(days(*zoned), (Days{{"2026-03-28", 1}, {"2026-03-29", 1}, {"2026-03-30", 1}}));
  auto fixed = engine().usage_summary({.utc_offset_minutes = 60});
  VANTRO_ASSERT_OK(fixed);
  EXPECT_EQ(days(*fixed), (Days{{"2026-03-28", 1}, {"2026-03-29", 2}}));

  auto unknown = engine().usage_summary({.time_zone = "Mars/Olympus"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "engine_invalid_argument");
}

// Quota states over seeded rows: a provider quota on requests and a model quota on tokens.
TEST_F(ConfigHomeTest, QuotaStatesOverSeededRows) {
  std::ofstream(home.path() / "config" / "models.yaml") << R"(auto_detect_env: false
providers:
  mine:
    sdk: openai_generic
    base_url: http://127.0.0.1:9
    quotas:
      - {label: calls, metric: requests, window: {kind: rolling, hours: 24}, limit: 10, warn_at: 3}
    models:
      m1:
        context_window: 1000
        quotas:
          - {label: tokens, metric: total_tokens, window: {kind: calendar, period: day, timezone: Europe/Berlin}, limit: 40}
)";
  engine();
  auto session = assembly->db->with(
      [&](auto& conn, auto& clock) { return store::SessionStore(conn, clock).create(store::NewSession{}); });
  VANTRO_ASSERT_OK(session);
  for (int i = 0; i < 4; ++i)
    VANTRO_ASSERT_OK(assembly->db->usage_record(
        store::UsageEvent{.session_id = session->session_id, .model_ref = "mine:m1", .input = 8, .output = 2}));
  auto quotas = engine().usage_quotas();
  VANTRO_ASSERT_OK(quotas);
  ASSERT_EQ(quotas->size(), 2u);
  EXPECT_EQ((*quotas)[0].label, "calls");
  EXPECT_DOUBLE_EQ((*quotas)[0].used, 4);
  EXPECT_EQ((*quotas)[0].state, api::QuotaState::warn);
  EXPECT_EQ((*quotas)[1].label, "tokens");
  EXPECT_EQ((*quotas)[1].scope.model_name, "m1");
  EXPECT_DOUBLE_EQ((*quotas)[1].used, 40);
  EXPECT_EQ((*quotas)[1].state, api::QuotaState::exceeded);
  ASSERT_TRUE((*quotas)[1].window_reset_at_ms);
  EXPECT_FALSE((*quotas)[1].rolling_hours);
}

// A provider found through its key in the environment is laid under the user's own entry: the user's
// fields win, and the user can turn it off.
TEST_F(ConfigHomeTest, TheUsersEntryWinsOverADetectedProvider) {
  testing::ScopedEnv key("FIREWORKS_API_KEY", "fw-test");
  testing::ScopedEnv access("AWS_ACCESS_KEY_ID", "AKIA-test");
  testing::ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "secret");
  testing::ScopedEnv region("AWS_REGION", "eu-west-1.evil.example/");
  std::ofstream(home.path() / "config" / "models.yaml") << R"(providers:
  fireworks:
    guide_url: https://mine.example/guide
    enabled: false
)";
  auto view = engine().config_get();
  VANTRO_ASSERT_OK(view);
  auto snapshot = assembly->config_service->read_snapshot();
  const auto& fireworks = snapshot->config.providers.at("fireworks");
  EXPECT_FALSE(fireworks.enabled);
  EXPECT_EQ(fireworks.guide_url, "https://mine.example/guide");
  EXPECT_EQ(fireworks.sdk, config::Sdk::Fireworks);
  for (const auto& p : view->providers) EXPECT_NE(p.provider_id, "fireworks");
  // A region that is no region name never reaches the endpoint's host.
  const auto& bedrock = snapshot->config.providers.at("bedrock");
  EXPECT_FALSE(bedrock.base_url);
}

// The JSON forms the desktop sends and receives.
// An empty home gets both starter files and a warning each; a reload writes nothing more.
TEST(ConfigStarterFiles, WrittenOnceAndReportedAsWarnings) {
  testing::TempDir home;
  const config::AppDirs dirs{home / "config", home / "data", home / "state", home / "cache"};
  BootstrapOptions options;
  options.dirs = dirs;
  options.object_gc = false;
  options.widgets = false;
  {
    auto assembly = must(engine_bootstrap(std::move(options)));
    const auto view = must(assembly.engine->config_get());
    EXPECT_EQ(view.warnings,
              (std::vector<std::string>{"已写入默认配置 " + (dirs.config_dir / "models.yaml").string(),
                                        "已写入默认配置 " + (dirs.config_dir / "config.yaml").string()}));
    EXPECT_TRUE(must(assembly.engine->config_reload()).warnings.empty());
    assembly.shutdown();
  }
}

TEST(ConfigRecordsJson, RequestsReadAndRepliesLeaveOutWhatIsAbsent) {
  auto update = codec::read_json<api::ConfigUpdateReq>(
      R"({"default_model":" a:b ","limits":{"max_rounds":9},"expected_revision":4,"confirm_god_mode":true})");
  VANTRO_ASSERT_OK(update);
  EXPECT_EQ(update->limits->max_rounds, 9u);
  EXPECT_EQ(update->expected_revision, 4u);
  EXPECT_TRUE(update->confirm_god_mode);
  auto upsert = codec::read_json<api::OpenAiCompatibleProviderReq>(
      R"({"provider_id":"x","base_url":"https://x","create_scope":"model","sdk":"openai_chat"})");
  VANTRO_ASSERT_OK(upsert);
  EXPECT_EQ(upsert->create_scope, api::CreateScope::model);
  EXPECT_FALSE(codec::read_json<api::OpenAiCompatibleProviderReq>(R"({"provider_id":"x","create_scope":"user"})"));
  auto usage = codec::read_json<api::UsageSummaryReq>(
      R"({"since":"2026-01-01T00:00:00Z","utc_offset_minutes":-300,"time_zone":"America/New_York"})");
  VANTRO_ASSERT_OK(usage);
  EXPECT_EQ(usage->utc_offset_minutes, -300);

  api::QuotaStatus status{.label = "q",
                          .scope = {"p", std::nullopt},
                          .used = 1,
                          .limit = 2,
                          .pct = 0.5,
                          .window_start_ms = 1,
                          .window_end_ms = 2,
                          .rolling_hours = 24};
  EXPECT_EQ(codec::write_json(status),
            R"({"label":"q","scope":{"provider_name":"p"},"metric":"total_tokens","used":1.0,"limit":2.0,"pct":0.5,)"
            R"("state":"ok","window_start_ms":1,"window_end_ms":2,"rolling_hours":24})");
  const auto summary = codec::write_json(api::UsageSummary{});
  for (const char* absent : {"avg_first_token_ms", "avg_response_ms", "avg_turn_ms", "\"cost\"", "latest_turn"})
    EXPECT_EQ(summary.find(absent), std::string::npos) << absent;
}

}  // namespace
}  // namespace vantro::engine

namespace vantro::engine {
namespace {

constexpr const char* kHostileConfig = "# mine\nlimits:\n  max_rounds: 40\n";
constexpr const char* kHostileModels = R"(auto_detect_env: false
providers:
  mine:
    sdk: openai_generic
    base_url: http://127.0.0.1:9
    models:
      m1: {context_window: 1000}
)";

// A small text whose aliases would expand to a billion nodes.
std::string alias_bomb() {
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    const char prev = static_cast<char>(c - 1);
    text += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) text += std::string(i ? ", " : "") + "*" + prev;
    text += "]\n";
  }
  return text;
}

class ConfigHostileTest : public ::testing::Test {
 protected:
  ConfigHostileTest() {
    fs::create_directories(home / "config");
    std::ofstream(home / "config" / "config.yaml") << kHostileConfig;
    std::ofstream(home / "config" / "models.yaml") << kHostileModels;
  }
  ~ConfigHostileTest() override {
    if (assembly) assembly->shutdown();
  }
  EngineApi& engine(std::optional<fs::path> data_dir = std::nullopt) {
    if (!assembly) {
      BootstrapOptions options;
      options.dirs = config::AppDirs{home / "config", data_dir.value_or(home / "data"), home / "state", home / "cache"};
      options.object_gc = false;
      options.widgets = false;
      assembly.emplace(must(engine_bootstrap(std::move(options))));
    }
    return *assembly->engine;
  }
  fs::path config_path() const { return home / "config" / "config.yaml"; }
  fs::path models_path() const { return home / "config" / "models.yaml"; }

  testing::TempDir home;
  std::optional<EngineAssembly> assembly;
};

// Each file is put in place under a running engine: a reload and an update are refused with the reader's
// reason, nothing is written, and the picture in force stays.
TEST_F(ConfigHostileTest, UnreadableFilesAreRefusedAndLeaveEverythingAsItWas) {
  const auto before = must(engine().config_get());
  struct Case {
    std::string name;
    std::function<void()> put;
    std::string reason;
  };
  auto models = [&](std::string text) {
    return [this, text = std::move(text)] {
      fs::remove(models_path());
      std::ofstream(models_path(), std::ios::binary) << text;
    };
  };
  const std::vector<Case> cases{
      {"alias bomb", models(alias_bomb()), "repetition limit exceeded"},
      {"deep nesting", models("providers: " + std::string(300, '[') + std::string(300, ']') + "\n"),
       "recursion limit exceeded"},
      {"invalid UTF-8", models("auto_detect_env: false\n# \xff\xfe\n"), "UTF-8"},
      {"key named twice", models("auto_detect_env: false\nauto_detect_env: true\n"), "auto_detect_env"},
      {"link to a folder",
       [&] { fs::remove(models_path()), fs::create_directory_symlink(home / "config", models_path()); }, ""},
      {"link to /dev/zero", [&] { fs::remove(models_path()), fs::create_symlink("/dev/zero", models_path()); },
       "not a regular file"},
      {"a FIFO", [&] { fs::remove(models_path()), ::mkfifo(models_path().c_str(), 0600); }, "not a regular file"},
      {"link to /etc/passwd", [&] { fs::remove(models_path()), fs::create_symlink("/etc/passwd", models_path()); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.put();
    auto reloaded = engine().config_reload();
    ASSERT_FALSE(reloaded);
    // The reader's reason goes with the incident, not into the generic message.
    const std::string cause = reloaded.error().cause_text.value_or("");
    EXPECT_NE(cause.find(c.reason), std::string::npos) << cause;
    config::LimitsConfig limits;
    limits.max_rounds = 7;
    EXPECT_FALSE(engine().config_update({.limits = limits}));
    EXPECT_FALSE(engine().config_upsert_openai_compatible({.provider_id = "other", .base_url = "https://o.example"}));
    EXPECT_EQ(read_text(config_path()), kHostileConfig);
    auto view = engine().config_get();
    VANTRO_ASSERT_OK(view);
    EXPECT_EQ(view->settings.limits.max_rounds, 40u);
    ASSERT_EQ(view->providers.size(), before.providers.size());
  }
  // Put right again, the files are read as before.
  fs::remove(models_path());
  std::ofstream(models_path()) << kHostileModels;
  VANTRO_EXPECT_OK(engine().config_reload());
}

// A dangling link stands for an absent file; a change then writes a plain file where the link was, never
// through it.
TEST_F(ConfigHostileTest, ADanglingLinkIsReplacedNotFollowed) {
  engine();
  const fs::path target = home / "elsewhere.yaml";
  fs::remove(config_path());
  fs::create_symlink(target, config_path());
  VANTRO_ASSERT_OK(engine().config_reload());
  config::LimitsConfig limits;
  limits.max_rounds = 7;
  VANTRO_ASSERT_OK(engine().config_update({.limits = limits}));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::is_symlink(config_path()));
  EXPECT_NE(read_text(config_path()).find("max_rounds: 7"), std::string::npos);
}

// Expected revisions no engine handed out: the largest one is a conflict, the ones no count can be are
// refused as JSON.
TEST_F(ConfigHostileTest, RevisionsOutOfRange) {
  config::LimitsConfig limits;
  limits.max_rounds = 7;
  auto refused =
      engine().config_update({.limits = limits, .expected_revision = std::numeric_limits<std::uint64_t>::max()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "engine_state_conflict");
  EXPECT_EQ(read_text(config_path()), kHostileConfig);
  for (const char* text : {"-1", "18446744073709551616", "1.5", "\"3\"", "1e3"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(codec::read_json<api::ConfigUpdateReq>(std::string(R"({"expected_revision":)") + text + "}"));
  }
}

// The data folder may be the configuration folder itself (both variables set to one place): a price
// refresh, which saves under the configuration folder's lock, must not wait on that lock again.
TEST_F(ConfigHostileTest, PriceRefreshWhenTheDataFolderIsTheConfigFolder) {
  testing::TestServer server;
  server.http().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"openai":{"models":{"gpt-5.6":{"cost":{"input":1,"output":2}}}}})", "application/json");
  });
  server.start();
  engine(home / "config");
  PriceSource source;
  source.transport = llm::make_curl_transport({.connect = std::chrono::seconds(2),
                                               .idle = std::chrono::seconds(2),
                                               .get_total = std::chrono::seconds(2),
                                               .error_body = 1024,
                                               .get_body = 64 * 1024});
  source.url = server.url("/ok");
  source.allow_loopback_http = true;
  assembly->config_service->set_price_source(source);
  auto refreshed = engine().config_refresh_prices();
  VANTRO_ASSERT_OK(refreshed);
  EXPECT_NE(read_text(home / "config" / "prices.json").find("openai:gpt-5.6"), std::string::npos);
}

}  // namespace
}  // namespace vantro::engine
