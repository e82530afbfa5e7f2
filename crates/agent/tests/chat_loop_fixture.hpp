#pragma once
// The loop fixture with a real chat-completions client talking to a scripted loopback server.

#include <vantro/testing/chat_server.hpp>

#include "loop_fixture.hpp"
#include "vantro/llm/chat/client.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::agent::testing {

namespace sse = vantro::testing::chat_sse;
using Reply = vantro::testing::ScriptedChatServer::Reply;

class ChatLoopTest : public LoopTest {
 protected:
  llm::ModelProviderPtr provider() {
    llm::ClientSettings settings;
    settings.base_url = server.base_url();
    auto client = llm::chat::ChatClient::make(llm::ProviderKind::OpenAiChat, settings, llm::make_curl_transport());
    if (!client) throw std::runtime_error(client.error().display());
    return *client;
  }

  // A round input over the tools whose options call the loopback provider.
  RoundInput chat_input(std::shared_ptr<RunServices> svc, const tool_api::ToolSet& set) {
    RoundInput input = round_input(std::move(svc), set);
    auto options = std::make_shared<TurnOptions>(*input.options);
    options->model.wire_model = "m";
    options->provider = provider();
    input.options = options;
    return input;
  }

  vantro::testing::ScriptedChatServer server;
};

}  // namespace vantro::agent::testing
