// The provider factory: default endpoints, the configuration faults it refuses, a client for every
// provider of the built-in catalogue, and every kind's client holding its request at the caller's gate.

#include <gtest/gtest.h>

#include "native/native_support.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/llm/factory.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::llm {
namespace {

config::ResolvedModel resolved(config::Sdk sdk, std::optional<std::string> base_url = std::nullopt) {
  config::ResolvedModel model;
  model.kind.sdk = sdk;
  if (sdk == config::Sdk::OpenAiGeneric) model.kind.dialect = config::GenericOpenAiDialect{};
  model.base_url = std::move(base_url);
  model.wire_model = "m";
  return model;
}

credential::AwsCredentials aws() { return {"AKID", "secret", std::nullopt, "eu-west-1"}; }

TEST(Factory, EndpointlessKindsAndBedrockWithoutCredentialsAreRefused) {
  const auto transport = make_curl_transport();
  struct Case {
    config::Sdk sdk;
    std::string message;
  };
  const std::vector<Case> cases = {
      {config::Sdk::QwenLocal, "sdk: QwenLocal 没有默认端点，必须在配置里给 base_url"},
      {config::Sdk::OpenAiGeneric, "sdk: OpenAiGeneric 没有默认端点，必须在配置里给 base_url"},
      {config::Sdk::Bedrock, "sdk: bedrock 需要 region ＋ AWS 凭据；它不吃 Bearer token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(config::to_string(c.sdk)));
    auto provider = build_model_provider(resolved(c.sdk), "key", std::nullopt, transport);
    ASSERT_FALSE(provider.has_value());
    EXPECT_EQ(provider.error().message, c.message);
    EXPECT_EQ(provider.error().kind, LlmErrorKind::BadRequest);
  }
  // An empty configured base URL is no endpoint either.
  auto empty = build_model_provider(resolved(config::Sdk::Glm, ""), "key", std::nullopt, transport);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "sdk: Glm 没有默认端点，必须在配置里给 base_url");
}

// The region names the endpoint's host: none of these may build a client that sends anywhere.
TEST(Factory, BedrockRegionsThatCouldMoveTheHostAreRefused) {
  const auto transport = make_curl_transport();
  for (const std::string region : {"evil.com/", "x@evil.com#", "us-east-1.evil.com", "us-east-1?", "eu west",
                                   "eu-west-1\r\nx-injected: 1", "%2F", "区域"}) {
    SCOPED_TRACE(region);
    credential::AwsCredentials credentials = aws();
    credentials.region = region;
    auto provider = build_model_provider(resolved(config::Sdk::Bedrock), std::nullopt, credentials, transport);
    ASSERT_FALSE(provider.has_value());
    EXPECT_EQ(provider.error().message, "sdk: bedrock region may hold only letters, digits and '-'");
    EXPECT_EQ(provider.error().kind, LlmErrorKind::BadRequest);
  }
}

TEST(Factory, DefaultEndpoints) {
  EXPECT_EQ(default_base_url(ProviderKind::Glm), "https://open.bigmodel.cn/api/paas/v4");
  EXPECT_EQ(default_base_url(ProviderKind::Anthropic), "https://api.anthropic.com");
  EXPECT_EQ(default_base_url(ProviderKind::Bedrock, "eu-west-1"), "https://bedrock-runtime.eu-west-1.amazonaws.com");
  EXPECT_EQ(default_base_url(ProviderKind::QwenLocal), std::nullopt);
  for (int i = 0; i <= static_cast<int>(config::Sdk::Bedrock); ++i) {
    const auto sdk = static_cast<config::Sdk>(i);
    EXPECT_EQ(provider_kind_name(provider_kind_of(sdk)), config::display_name(sdk));
  }
}

TEST(Factory, EveryKindBuilds) {
  const auto transport = make_curl_transport();
  for (int i = 0; i <= static_cast<int>(config::Sdk::Bedrock); ++i) {
    const auto sdk = static_cast<config::Sdk>(i);
    const ProviderKind kind = provider_kind_of(sdk);
    SCOPED_TRACE(std::string(provider_kind_name(kind)));
    auto provider = build_model_provider(resolved(sdk, "http://127.0.0.1:1"), "key", aws(), transport);
    VANTRO_EXPECT_OK(provider);
  }
}

// Each model of the catalogue, resolved by the configuration and pointed at a loopback server
// that speaks its protocol, answers a call.
TEST(Factory, EveryCatalogueProviderBuildsAWorkingClient) {
  auto catalogue = config::builtin_model_catalogue();
  VANTRO_ASSERT_OK(catalogue);
  native_testing::StreamServer server(R"(/[a-z]+/.*)", false, native_testing::complete_answer);
  const auto transport = make_curl_transport();
  ASSERT_FALSE(catalogue->providers.empty());
  for (const auto& [provider_id, provider] : catalogue->providers) {
    for (const auto& [model_id, model] : provider.models) {
      SCOPED_TRACE(provider_id + ":" + model_id);
      std::vector<std::string> warnings;
      auto resolved =
          config::AppConfig::materialise(provider_id, provider, model_id, model, 0, 0.8f, false, {}, warnings);
      VANTRO_ASSERT_OK(resolved);
      resolved->base_url = server.url("/" + provider_id);
      auto built = build_model_provider(*resolved, "key", aws(), transport);
      VANTRO_ASSERT_OK(built);
      ChatRequest request;
      request.model = resolved->wire_model;
      request.messages.push_back(native_testing::user({native_testing::text("hi")}));
      auto stream = (*built)->stream(request);
      VANTRO_ASSERT_OK(stream);
      EXPECT_EQ(native_testing::drain(**stream).back(), "finish Stop");
    }
  }
}

// The output-limit fields of a sent body, top level and one level down ("generationConfig", ...), as
// "path=value" in body order.
std::vector<std::string> limit_fields(const Json& body, const std::string& prefix = "") {
  std::vector<std::string> out;
  for (const auto& [key, value] : body.as_object()) {
    const std::string path = prefix + std::string(key.view());
    if (value.is_object() && prefix.empty()) {
      for (auto& inner : limit_fields(value, path + ".")) out.push_back(std::move(inner));
    } else if (common::ascii_lower(key.view()).starts_with("max") && value.is_unsigned()) {
      out.push_back(path + "=" + std::to_string(value.as_unsigned()));
    }
  }
  return out;
}

// A call's cap reaches every dialect under its own field, wins over the model's limit and over a
// parameter of that field, and no dialect gets another's field.
TEST(Factory, ACallsOutputCapGoesOutInEachDialectsOwnField) {
  native_testing::StreamServer server(R"(/[a-z]+/.*)", false, native_testing::complete_answer);
  const auto transport = make_curl_transport();
  struct Case {
    config::Sdk sdk;
    bool completion_tokens;
    const char* param;  // a parameter of the dialect's own field, which the cap overrides
    std::vector<std::string> capped;
    std::vector<std::string> uncapped;
  } cases[] = {
      {config::Sdk::OpenAiChat, false, "max_tokens", {"max_tokens=32"}, {"max_tokens=500"}},
      {config::Sdk::OpenAiChat,
       true,
       "max_completion_tokens",
       {"max_completion_tokens=32"},
       {"max_completion_tokens=500"}},
      {config::Sdk::DeepSeek, false, nullptr, {"max_tokens=32"}, {}},
      {config::Sdk::OpenAiGeneric, false, nullptr, {"max_tokens=32"}, {}},
      {config::Sdk::OpenAiResponses, false, "max_output_tokens", {"max_output_tokens=32"}, {"max_output_tokens=500"}},
      // Their floor of 1024 makes room beside a thinking budget; it does not lift a call's own cap.
      {config::Sdk::Anthropic, false, "max_tokens", {"max_tokens=32"}, {"max_tokens=1024"}},
      {config::Sdk::Gemini,
       false,
       "maxOutputTokens",
       {"generationConfig.maxOutputTokens=32"},
       {"generationConfig.maxOutputTokens=500"}},
      {config::Sdk::Bedrock, false, "maxTokens", {"inferenceConfig.maxTokens=32"}, {"inferenceConfig.maxTokens=1024"}},
      {config::Sdk::Bedrock, false, nullptr, {"inferenceConfig.maxTokens=32"}, {"inferenceConfig.maxTokens=64000"}},
      {config::Sdk::Gemini,
       false,
       nullptr,
       {"generationConfig.maxOutputTokens=32"},
       {"generationConfig.maxOutputTokens=64000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(config::to_string(c.sdk)) + (c.param ? std::string(" ") + c.param : ""));
    auto model = resolved(c.sdk, server.url("/k"));
    model.max_output_tokens = 64000;
    model.max_completion_tokens = c.completion_tokens;
    auto provider = build_model_provider(model, "key", aws(), transport);
    VANTRO_ASSERT_OK(provider);
    auto sent = [&](std::optional<std::uint64_t> cap) {
      ChatRequest request;
      request.model = "m";
      request.messages.push_back(native_testing::user({native_testing::text("hi")}));
      if (c.param) request.params.insert_or_assign(c.param, Json(500));
      request.max_output_tokens = cap;
      auto stream = (*provider)->stream(request);
      if (!stream) return std::vector<std::string>{"error: " + stream.error().message};
      native_testing::drain(**stream);
      return limit_fields(native_testing::parse(server.bodies().back()));
    };
    EXPECT_EQ(sent(32), c.capped);
    EXPECT_EQ(sent(std::nullopt), c.uncapped);
  }
  // Never above the model's own limit, a chat model's included (a review's 4096 on a model of 1024).
  const std::pair<config::Sdk, const char*> limited[] = {{config::Sdk::OpenAiResponses, "max_output_tokens=1024"},
                                                         {config::Sdk::OpenAiChat, "max_tokens=1024"},
                                                         {config::Sdk::OpenAiGeneric, "max_tokens=1024"}};
  for (const auto& [sdk, expected] : limited) {
    SCOPED_TRACE(std::string(config::to_string(sdk)));
    auto model = resolved(sdk, server.url("/k"));
    model.max_output_tokens = 1024;
    auto provider = build_model_provider(model, "key", aws(), transport);
    VANTRO_ASSERT_OK(provider);
    ChatRequest request;
    request.model = "m";
    request.messages.push_back(native_testing::user({native_testing::text("hi")}));
    request.max_output_tokens = 4096;
    auto stream = (*provider)->stream(request);
    VANTRO_ASSERT_OK(stream);
    native_testing::drain(**stream);
    EXPECT_EQ(limit_fields(native_testing::parse(server.bodies().back())), (std::vector<std::string>{expected}));
  }
}

// A key written among the wiring's headers never reaches an error text, however the server echoes it: the
// whole value or the token after its scheme word.
TEST(Factory, AKeyInTheWiringsHeadersIsMaskedInErrors) {
  vantro::testing::TestServer server;
  server.http().Post(R"(/k/.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 401;
    const std::string auth = req.get_header_value("Authorization");
    res.set_content(R"({"error":{"message":"bad keys )" + req.get_header_value("X-Gateway") + " and " +
                        auth.substr(auth.find(' ') + 1) + R"("}})",
                    "application/json");
  });
  server.start();
  auto model = resolved(config::Sdk::OpenAiChat, server.url("/k"));
  model.wiring.headers = {{"X-Gateway", "plain-value-not-secret"}, {"Authorization", "Bearer tok-0123456789abcdef"}};
  auto provider = build_model_provider(model, std::nullopt, std::nullopt, make_curl_transport());
  VANTRO_ASSERT_OK(provider);
  ChatRequest request;
  request.model = "m";
  request.messages.push_back(native_testing::user({native_testing::text("hi")}));
  auto stream = (*provider)->stream(request);
  std::string shown = stream ? "" : stream.error().display();
  if (stream)
    for (const auto& line : native_testing::drain(**stream)) shown += line;
  EXPECT_NE(shown.find("bad keys plain-value-not-secret and "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("tok-0123456789abcdef"), std::string::npos) << shown;
}

// The server sees nothing before the gate has passed, and nothing at all when it refuses.
TEST(Factory, EveryKindsClientHoldsItsRequestAtTheGate) {
  native_testing::StreamServer server(R"(/[a-z]+/.*)", false, native_testing::complete_answer);
  const auto transport = make_curl_transport();
  auto gated = [](SendGatePtr gate) {
    ChatRequest request;
    request.model = "m";
    request.messages.push_back(native_testing::user({native_testing::text("hi")}));
    request.send_gate = std::move(gate);
    return request;
  };
  for (int i = 0; i <= static_cast<int>(config::Sdk::Bedrock); ++i) {
    const auto sdk = static_cast<config::Sdk>(i);
    SCOPED_TRACE(std::string(provider_kind_name(provider_kind_of(sdk))));
    auto provider = build_model_provider(resolved(sdk, server.url("/k")), "key", aws(), transport);
    VANTRO_ASSERT_OK(provider);
    const std::size_t before = server.bodies().size();
    std::optional<std::size_t> seen_at_wait;
    auto stream = (*provider)->stream(gated(std::make_shared<SendGate>([&] {
      seen_at_wait = server.bodies().size();
      return true;
    })));
    VANTRO_ASSERT_OK(stream);
    EXPECT_EQ(native_testing::drain(**stream).back(), "finish Stop");
    EXPECT_EQ(seen_at_wait, std::optional<std::size_t>(before));

    auto refused = (*provider)->stream(gated(std::make_shared<SendGate>([] { return false; })));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, LlmErrorKind::Aborted);
    EXPECT_EQ(server.bodies().size(), before + 1);
  }
}

}  // namespace
}  // namespace vantro::llm
