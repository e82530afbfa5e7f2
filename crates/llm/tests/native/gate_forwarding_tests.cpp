// Every protocol's client, as the factory builds it, hands the request's gate to the transport: the
// server sees nothing before the gate has passed, and nothing at all when it refuses.

#include <gtest/gtest.h>

#include "native_support.hpp"
#include "vantro/llm/factory.hpp"

namespace vantro::llm {
namespace {

using namespace native_testing;

struct Protocol {
  ProviderKind kind;
  std::string path;  // the pattern the server answers
};

ModelProviderPtr provider_for(ProviderKind kind, const std::string& base) {
  ClientSpec spec;
  spec.settings.base_url = base;
  spec.settings.api_key = "k";
  if (kind == ProviderKind::Bedrock) spec.settings.aws = credential::AwsCredentials{"AKID", "secret", {}, "us-east-1"};
  spec.max_output_tokens = 64;
  return vantro::testing::must(build_provider(kind, std::move(spec), make_curl_transport()));
}

ChatRequest gated(SendGatePtr gate) {
  ChatRequest request;
  request.model = "m";
  request.messages.push_back(user({text("hi")}));
  request.send_gate = std::move(gate);
  return request;
}

TEST(SendGateForwarding, EveryProtocolWaitsAtTheGateAndARefusalSendsNothing) {
  const std::vector<Protocol> protocols = {{ProviderKind::OpenAiChat, "/chat/completions"},
                                           {ProviderKind::OpenAiResponses, "/v1/responses"},
                                           {ProviderKind::Anthropic, "/v1/messages"},
                                           {ProviderKind::Gemini, "/v1beta/models/.*"},
                                           {ProviderKind::Bedrock, "/model/m/converse-stream"}};
  for (const Protocol& p : protocols) {
    SCOPED_TRACE(std::string(provider_kind_name(p.kind)));
    StreamServer server(p.path, false, complete_answer);
    auto provider = provider_for(p.kind, server.url(""));

    std::optional<std::size_t> seen_at_wait;
    auto passing = std::make_shared<SendGate>([&] {
      seen_at_wait = server.bodies().size();
      return true;
    });
    auto stream = provider->stream(gated(passing));
    ASSERT_TRUE(stream.has_value()) << stream.error().display();
    drain(**stream);
    EXPECT_EQ(seen_at_wait, std::optional<std::size_t>(0));
    EXPECT_EQ(server.bodies().size(), 1u);

    auto refused = provider->stream(gated(std::make_shared<SendGate>([] { return false; })));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, LlmErrorKind::Aborted);
    EXPECT_EQ(server.bodies().size(), 1u);
  }
}

}  // namespace
}  // namespace vantro::llm
