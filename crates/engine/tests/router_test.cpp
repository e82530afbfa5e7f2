// Choosing a model: the chain of a purpose and its expansion, the thinking rule, the parameter merges, the
// skipped candidates and their log lines, and the reuse of clients.
#include <gtest/gtest.h>

#include <algorithm>

#include <vantro/testing/chat_server.hpp>
#include <vantro/testing/state_fixture.hpp>
#include "fake_credentials.hpp"
#include "vantro/engine/review_call.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/llm/transport.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/log_capture.hpp"

namespace vantro::engine {
namespace {

using common::Purpose;
using config::Tier;
using vantro::testing::must;

config::ModelSettings routed_model(std::optional<Tier> tier, config::JsonMap no_think = {}) {
  config::ModelSettings out;
  out.tier = tier;
  out.no_think_params = std::move(no_think);
  return out;
}

config::ProviderSettings routed_provider(std::map<std::string, config::ModelSettings> models,
                                         config::Sdk sdk = config::Sdk::OpenAiChat) {
  config::ProviderSettings out;
  out.sdk = sdk;
  out.base_url = "http://127.0.0.1:9/v1";
  out.models = std::move(models);
  return out;
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    auto& c = snapshot.config;
    c.auto_detect_env = false;
    c.providers["a"] = routed_provider({{"fast", routed_model(Tier::Light, {{"reasoning", config::JsonValue("none")}})},
                                        {"big", routed_model(Tier::Main)}});
    c.providers["b"] = routed_provider({{"small", routed_model(Tier::Light)}, {"plain", routed_model(std::nullopt)}});
    c.providers["rock"] = routed_provider({{"claude", routed_model(Tier::Main)}}, config::Sdk::Bedrock);
    c.providers["rock"].base_url.reset();
  }

  std::unique_ptr<Router> router(std::map<std::string, std::string> keys) {
    auto current = std::make_shared<ConfigSnapshot>(snapshot);
    return std::make_unique<Router>([current] { return current; },
                                    std::make_shared<test_support::FakeCredentials>(std::move(keys)),
                                    llm::make_curl_transport());
  }

  // The references tried before the router gave up, or the chosen one.
  static std::vector<std::string> tried_by(const std::expected<RoutedModel, EngineError>& result) {
    if (result) return {"chose " + result->reference()};
    const auto* none = result.error().get<engine_error::ModelUnavailable>();
    return none ? none->tried : std::vector<std::string>{result.error().message()};
  }

  ConfigSnapshot snapshot;
};

TEST_F(RouterTest, ChainsExpandInTheirOrderAndAFailedSelectionListsEveryTry) {
  snapshot.config.default_model = "b:plain";
  snapshot.config.llm_roles["utility"].models = {"nonsense", "thinking"};
  const auto none = router({});
  struct Case {
    Purpose purpose;
    std::optional<std::string> pinned;
    std::vector<std::string> tried;
  };
  const std::vector<std::string> session = {"b:plain", "a:big", "rock:claude", "a:fast", "b:small", "b:plain"};
  auto then_session = [&](std::vector<std::string> head) {
    head.insert(head.end(), session.begin(), session.end());
    return head;
  };
  const Case cases[] = {
      {Purpose{Purpose::Kind::Title, {}}, "x:y", then_session({"a:fast", "b:small", "x:y"})},
      {Purpose{Purpose::Kind::Main, {}}, std::nullopt, session},
      {Purpose{Purpose::Kind::ApprovalDeep, {}}, std::nullopt, then_session({"a:big", "rock:claude"})},
      {Purpose{Purpose::Kind::Utility, {}}, std::nullopt, then_session({"nonsense"})},
      {Purpose::agent_named("review"), "a:big", then_session({"a:big"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.purpose.as_str());
    const auto result = none->select_model(c.purpose, c.pinned);
    EXPECT_EQ(tried_by(result), c.tried);
    ASSERT_FALSE(result);
    EXPECT_EQ(api_error_from(result.error()).code, "model_unavailable");
  }
}

TEST_F(RouterTest, ThinkingRuleAndParameterMerges) {
  snapshot.config.providers["a"].models["fast"].default_params["temperature"] = config::JsonValue(1);
  auto keyed = router({{"keyring:a", "key-a"}, {"keyring:b", "key-b"}});

  // No role entry: a title suppresses thinking and takes the model's no-think parameters.
  auto title = must(keyed->select_model(Purpose{Purpose::Kind::Title, {}}, std::nullopt));
  EXPECT_EQ(title.reference(), "a:fast");
  EXPECT_EQ(title.chain_entry, "light");
  EXPECT_EQ(title.thinking.mode, llm::ThinkingMode::Off);
  EXPECT_EQ(title.model.default_params.at("reasoning"), config::JsonValue("none"));

  // A role of "session" only with thinking on uses the pinned model at its own thinking; its params win.
  auto& role = snapshot.config.llm_roles["title"];
  role.models = {"session"};
  role.thinking = config::RoleThinking::On;
  role.params["temperature"] = config::JsonValue(0);
  keyed = router({{"keyring:a", "key-a"}, {"keyring:b", "key-b"}});
  title = must(keyed->select_model(Purpose{Purpose::Kind::Title, {}}, "a:fast"));
  EXPECT_EQ(title.chain_entry, "session");
  EXPECT_EQ(title.thinking.mode, llm::ThinkingMode::Default);
  EXPECT_FALSE(title.model.default_params.contains("reasoning"));
  EXPECT_EQ(title.model.default_params.at("temperature"), config::JsonValue(0));

  // An entry without models keeps the default chain but still gives its params and thinking.
  role.models.clear();
  role.thinking = config::RoleThinking::Off;
  keyed = router({{"keyring:b", "key-b"}});
  title = must(keyed->select_model(Purpose{Purpose::Kind::Title, {}}, std::nullopt));
  EXPECT_EQ(title.reference(), "b:small");
  EXPECT_EQ(title.thinking.mode, llm::ThinkingMode::Off);
  EXPECT_EQ(title.model.default_params.at("temperature"), config::JsonValue(0));
}

TEST_F(RouterTest, SkippedCandidatesAreLoggedAndTheSessionFallsBack) {
  snapshot.config.providers["b"].enabled = false;
  snapshot.config.llm_roles["approval_deep"].models = {"rock:claude"};
  testing::LogCapture log;
  const auto keyed = router({{"keyring:a", "key-a"}, {"keyring:rock", "key-rock"}});
  const auto chosen = must(keyed->select_model(Purpose{Purpose::Kind::Main, {}}, "b:plain"));
  EXPECT_EQ(chosen.reference(), "a:big");
  EXPECT_EQ(chosen.chain_entry, "session");
  const auto warned = log.containing("会话模型不可用");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("b:plain"), std::string::npos);

  // Bedrock with a key but without AWS credentials is skipped, and the debug line says why.
  const auto approval = must(keyed->select_model(Purpose{Purpose::Kind::ApprovalDeep, {}}, std::nullopt));
  EXPECT_EQ(approval.reference(), "a:big");
  const auto skipped = log.containing("候选不可用，继续往下试");
  EXPECT_TRUE(std::ranges::any_of(skipped, [](const std::string& line) {
    return line.find("rock:claude") != std::string::npos &&
           line.find("AWS_ACCESS_KEY_ID + AWS_SECRET_ACCESS_KEY") != std::string::npos;
  }));
}

TEST_F(RouterTest, ClientsAreReusedUntilTheKeyOrTheRevisionChanges) {
  auto keys = std::make_shared<test_support::FakeCredentials>(std::map<std::string, std::string>{{"keyring:a", "k1"}});
  auto current = std::make_shared<ConfigSnapshot>(snapshot);
  Router keyed([&current] { return current; }, keys, llm::make_curl_transport());
  const Purpose main{Purpose::Kind::Main, {}};
  const auto first = must(keyed.select_model(main, std::nullopt)).client;
  EXPECT_EQ(must(keyed.select_model(main, std::nullopt)).client, first);
  ASSERT_TRUE(keys->set("a", "k2"));
  const auto rekeyed = must(keyed.select_model(main, std::nullopt)).client;
  EXPECT_NE(rekeyed, first);
  current = std::make_shared<ConfigSnapshot>(ConfigSnapshot{snapshot.config, {}, 7});
  EXPECT_NE(must(keyed.select_model(main, std::nullopt)).client, rekeyed);
}

TEST(ModelClient, AMissingKeyNamesEveryReference) {
  config::ResolvedModel model;
  model.credential_refs = {"keyring:a", "env:A_API_KEY"};
  const auto missing = build_model_client(model, "a:m", test_support::FakeCredentials{}, llm::make_curl_transport());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "a:m 的凭据 keyring:a 或 env:A_API_KEY 取不到");
  model.credential_refs.clear();
  const auto none = model_key(model, "a:m", test_support::FakeCredentials{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "a:m 的凭据  取不到");
}

class ReviewCallTest : public state::test_support::DbTest {
 protected:
  ReviewCallTest() {
    config::ProviderSettings fake = routed_provider({{"judge", routed_model(Tier::Light)}});
    fake.base_url = chat.base_url();
    snapshot->config.providers["fake"] = fake;
    snapshot->config.auto_detect_env = false;
  }
  permissions::ReviewModelCall call(std::map<std::string, std::string> keys) {
    auto router = std::make_shared<Router>([this] { return snapshot; },
                                           std::make_shared<test_support::FakeCredentials>(std::move(keys)),
                                           llm::make_curl_transport());
    return review_model_call(router, std::shared_ptr<const state::StateDb>(&db, [](const state::StateDb*) {}));
  }
  permissions::ReviewCall review() {
    permissions::ReviewCall out;
    out.system_prompt = "classify";
    out.user_text = "{}";
    out.schema = config::JsonValue();
    out.session_id = session(workspace().workspace_id).session_id;
    out.turn_id = common::TurnId::generate();
    out.round_id = common::RoundId::generate();
    return out;
  }

  vantro::testing::ScriptedChatServer chat;
  std::shared_ptr<ConfigSnapshot> snapshot = std::make_shared<ConfigSnapshot>();
};

TEST_F(ReviewCallTest, TheReviewAsksTheApprovalModelAndChargesTheTurn) {
  const auto request = review();
  chat.push(vantro::testing::chat_sse::answer(R"({"should_block":false,"reason":"asked for"})", 40, 5));
  EXPECT_EQ(must(call({{"keyring:fake", "k"}})(request, {})), R"({"should_block":false,"reason":"asked for"})");
  const auto body = chat.bodies().at(0);
  for (const auto* part : {R"("max_tokens":4096)", R"("name":"classify_result")", R"("temperature":0)"})
    EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM usage_event WHERE purpose = 'approval' AND turn_id = '" +
                  request.turn_id.to_string() + "' AND input_tokens = 40"),
            1);

  chat.push(vantro::testing::ScriptedChatServer::Reply{401, R"({"error":{"message":"bad key"}})"});
  const auto failed = call({{"keyring:fake", "k"}})(request, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("review model failed: ")) << failed.error();
  const auto none = call({})(request, {});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("review model unavailable: ")) << none.error();
}

}  // namespace
}  // namespace vantro::engine
