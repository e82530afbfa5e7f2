// A transcript made with one dialect (tool ids, replay values) sent to every dialect: the request
// keeps the shape each vendor accepts, the dialect's own replay values come back byte for byte,
// and foreign ones are dropped with a warning.

#include <gtest/gtest.h>

#include <regex>

#include "../memory_body.hpp"
#include "native_support.hpp"
#include "vantro/llm/anthropic/client.hpp"
#include "vantro/llm/chat/client.hpp"
#include "vantro/llm/responses/client.hpp"
#include "vantro/llm/sse_stream.hpp"

namespace vantro::llm {
namespace {

using namespace native_testing;

enum class Dialect { Chat, Responses, Anthropic };
std::string name_of(Dialect d) {
  return d == Dialect::Chat ? "chat" : d == Dialect::Responses ? "responses" : "anthropic";
}

// One answer of each dialect: reasoning with its replay value, then one tool call.
std::string answer_of(Dialect d) {
  switch (d) {
    case Dialect::Chat:
      return sse_data(R"({"choices":[{"delta":{"reasoning_content":"why"}}]})") +
             sse_data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call:0/x","function":{"name":"read",)"
                      R"("arguments":"{\"p\":1}"}}]},"finish_reason":"tool_calls"}]})") +
             "data: [DONE]\n\n";
    case Dialect::Responses:
      return sse_data(R"({"type":"response.output_item.added","item":{"id":"rs_1","type":"reasoning"}})") +
             sse_data(R"({"type":"response.reasoning_summary_text.delta","delta":"why"})") +
             sse_data(R"({"type":"response.output_item.done","item":{"id":"rs_1","type":"reasoning",)"
                      R"("encrypted_content":"gAAA=="}})") +
             sse_data(R"({"type":"response.output_item.added","item":{"id":"fc_1","type":"function_call",)"
                      R"("call_id":"call_A","name":"read"}})") +
             sse_data(R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"{\"p\":1}"})") +
             sse_data(R"({"type":"response.completed","response":{}})");
    case Dialect::Anthropic:
      return sse_data(R"({"type":"content_block_start","content_block":{"type":"thinking"}})") +
             sse_data(R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"why"}})") +
             sse_data(R"({"type":"content_block_delta","delta":{"type":"signature_delta","signature":"SIG"}})") +
             sse_data(R"({"type":"content_block_stop"})") +
             sse_data(R"({"type":"content_block_start","content_block":{"type":"tool_use","id":"toolu_01",)"
                      R"("name":"read"}})") +
             sse_data(
                 R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{\"p\":1}"}})") +
             sse_data(R"({"type":"content_block_stop"})") +
             sse_data(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})") +
             sse_data(R"({"type":"message_stop"})");
  }
  return {};
}

ProviderStreamPtr source_stream(Dialect d) {
  auto body = vantro::llm::testing::MemoryBody::whole(answer_of(d));
  ToolIdGuard ids("r1", {});
  switch (d) {
    case Dialect::Chat:
      return chat::chat_event_stream(*chat::chat_dialect(ProviderKind::DeepSeek),
                                     std::make_shared<const chat::DialectData>(), {}, std::move(body), std::move(ids));
    case Dialect::Responses:
      return responses::responses_event_stream({}, std::move(body), std::move(ids));
    case Dialect::Anthropic:
      return anthropic::anthropic_event_stream({}, std::move(body), std::move(ids));
  }
  return nullptr;
}

ChatRequest transcript_of(Dialect d) {
  ChatRequest request;
  request.model = "m";
  request.messages.push_back(user({text("go")}));
  auto stream = source_stream(d);
  auto parts = answer_parts(*stream);
  request.messages.push_back(model(parts));
  const auto& call = std::get<core::ToolCallPart>(parts.back()).calls.at(0);
  request.messages.push_back(user({result(call.id, "one"), text("next")}));
  return request;
}

ModelProviderPtr target(Dialect d, const std::string& base) {
  ClientSettings s;
  s.base_url = base;
  s.thinking = config::ThinkingCapability{true, true, {}, false};
  auto shared = std::make_shared<const ClientSettings>(s);
  switch (d) {
    case Dialect::Chat:
      return chat::ChatClient::make(ProviderKind::DeepSeek, s, make_curl_transport()).value_or(nullptr);
    case Dialect::Responses:
      return std::make_shared<responses::ResponsesClient>(shared, make_curl_transport(), std::nullopt);
    case Dialect::Anthropic:
      return std::make_shared<anthropic::AnthropicClient>(shared, make_curl_transport(), std::nullopt);
  }
  return nullptr;
}

std::string path_of(Dialect d) {
  return d == Dialect::Chat ? "/chat/completions" : d == Dialect::Responses ? "/v1/responses" : "/v1/messages";
}

// What each vendor would refuse in the body; empty when the shape is accepted.
Lines shape_problems(Dialect d, const Json& body) {
  Lines problems;
  std::set<std::string> calls;
  auto call_id = [&](std::string_view id) {
    if (!calls.contains(std::string(id))) problems.push_back("result for unknown call " + std::string(id));
  };
  if (d == Dialect::Anthropic) {
    static const std::regex kId("^[A-Za-z0-9_-]+$");
    for (const auto& message : body.find("messages")->as_array()) {
      for (const auto& block : message.find("content")->as_array()) {
        const std::string_view type = block.find("type")->as_string();
        if (type == "tool_use") {
          const std::string id(block.find("id")->as_string());
          if (!std::regex_match(id, kId)) problems.push_back("bad tool_use id " + id);
          calls.insert(id);
        } else if (type == "tool_result") {
          call_id(block.find("tool_use_id")->as_string());
        } else if (type != "text" && type != "thinking" && type != "redacted_thinking") {
          problems.push_back("unknown block " + std::string(type));
        }
      }
    }
  } else if (d == Dialect::Responses) {
    for (const auto& item : body.find("input")->as_array()) {
      const std::string_view type = item.find("type")->as_string();
      if (type == "function_call") calls.insert(std::string(item.find("call_id")->as_string()));
      if (type == "function_call_output") call_id(item.find("call_id")->as_string());
      if (type == "reasoning" && !item.find("encrypted_content")) problems.push_back("reasoning without content");
    }
  } else {
    static const std::set<std::string> kAssistantKeys = {"role", "content", "tool_calls", "reasoning_content"};
    for (const auto& message : body.find("messages")->as_array()) {
      for (const auto& [key, value] : message.as_object()) {
        if (message.find("role")->as_string() == "assistant" && !kAssistantKeys.contains(key.str()))
          problems.push_back("assistant key " + key.str());
      }
      if (const Json* tool_calls = message.find("tool_calls")) {
        for (const auto& call : tool_calls->as_array()) {
          if (call.as_object().size() != 3) problems.push_back("extra tool_call keys");
          calls.insert(std::string(call.find("id")->as_string()));
        }
      }
      if (const Json* id = message.find("tool_call_id")) call_id(id->as_string());
    }
  }
  return problems;
}

struct ReplayCase {
  Dialect from;
  Dialect to;
  std::string replayed;  // the reasoning replay the body carries, as JSON text; empty: none
  Lines warnings;
};

const std::string kForeignCall = "dropped foreign tool-call metadata \"itemId\"";
const std::string kUnrecognised = "dropped unrecognised reasoning raw";
const std::string kNoEncrypted = "dropped a reasoning item without encrypted_content (store:false cannot replay by id)";

TEST(CrossProviderReplay, EveryDialectAcceptsEveryTranscript) {
  const std::vector<ReplayCase> cases = {
      {Dialect::Chat, Dialect::Chat, R"("why")", {}},
      {Dialect::Chat, Dialect::Responses, "", {kNoEncrypted}},
      {Dialect::Chat, Dialect::Anthropic, "", {kUnrecognised}},
      {Dialect::Responses, Dialect::Chat, "", {kUnrecognised, kForeignCall}},
      {Dialect::Responses,
       Dialect::Responses,
       R"({"type":"reasoning","summary":[],"id":"rs_1","encrypted_content":"gAAA=="})",
       {}},
      {Dialect::Responses, Dialect::Anthropic, "", {kUnrecognised}},
      {Dialect::Anthropic, Dialect::Chat, "", {kUnrecognised}},
      {Dialect::Anthropic, Dialect::Responses, "", {kNoEncrypted}},
      {Dialect::Anthropic, Dialect::Anthropic, R"({"type":"thinking","thinking":"why","signature":"SIG"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c.from) + " -> " + name_of(c.to));
    StreamServer server(path_of(c.to), false, complete_answer);
    auto provider = target(c.to, server.url(""));
    ASSERT_TRUE(provider);
    auto stream = provider->stream(transcript_of(c.from));
    VANTRO_ASSERT_OK(stream);
    const Lines events = drain(**stream);
    EXPECT_EQ(events.back(), "finish Stop");
    const Lines warnings = c.to == Dialect::Chat ? chat::chat_stream_warnings(**stream) : sse_stream_warnings(**stream);
    EXPECT_EQ(warnings, c.warnings);

    const Json body = parse(server.bodies().at(0));
    EXPECT_EQ(shape_problems(c.to, body), Lines{});
    const std::string text = server.bodies().at(0);
    if (c.replayed.empty()) {
      EXPECT_EQ(text.find("why\""), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(c.replayed), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace vantro::llm
