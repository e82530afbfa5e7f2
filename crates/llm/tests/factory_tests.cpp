// The provider factory: default endpoints, the configuration faults it refuses, a client for every
// provider of the built-in catalogue, and every kind's client holding its request at the caller's gate.

#include <gtest/gtest.h>

#include "native/native_support.hpp"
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
  auto catalogue = config::builtin_catalogue();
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
