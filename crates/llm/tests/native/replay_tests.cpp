// A transcript made with one dialect (tool ids, replay values) sent to every dialect: the request
// keeps the shape each vendor accepts, the dialect's own replay values come back byte for byte,
// and foreign ones are dropped with a warning.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "../memory_body.hpp"
#include "native_support.hpp"
#include "vantro/llm/anthropic/client.hpp"
#include "vantro/llm/bedrock/client.hpp"
#include "vantro/llm/chat/client.hpp"
#include "vantro/llm/gemini/client.hpp"
#include "vantro/llm/responses/client.hpp"
#include "vantro/llm/sse_stream.hpp"

namespace vantro::llm {
namespace {

using namespace native_testing;

enum class Dialect { Chat, Responses, Anthropic, Gemini, Bedrock };
std::string name_of(Dialect d) {
  static const char* kNames[] = {"chat", "responses", "anthropic", "gemini", "bedrock"};
  return kNames[static_cast<int>(d)];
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
    case Dialect::Gemini:
      return sse_data(R"({"candidates":[{"content":{"parts":[{"text":"why","thought":true,)"
                      R"("thoughtSignature":"GSIG"}]}}]})") +
             sse_data(R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"read","args":{"p":1}},)"
                      R"("thoughtSignature":"CSIG"}]},"finishReason":"STOP"}]})");
    case Dialect::Bedrock:
      return bedrock::testing::delta(0, R"({"reasoningContent":{"text":"why"}})") +
             bedrock::testing::delta(0, R"({"reasoningContent":{"signature":"BSIG"}})") +
             bedrock::testing::block_stop(0) + bedrock::testing::tool_start(1, "tooluse_1", "read") +
             bedrock::testing::delta(1, R"({"toolUse":{"input":"{\"p\":1}"}})") +
             bedrock::testing::message_stop("tool_use");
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
    case Dialect::Responses: return responses::responses_event_stream({}, std::move(body), std::move(ids));
    case Dialect::Anthropic: return anthropic::anthropic_event_stream({}, std::move(body), std::move(ids));
    case Dialect::Gemini: return gemini::gemini_event_stream({}, std::move(body), std::move(ids));
    case Dialect::Bedrock: return bedrock::bedrock_event_stream({}, std::move(body), std::move(ids));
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
  const auto& call = std::get<transcript::ToolCallPart>(parts.back()).calls.at(0);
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
    case Dialect::Gemini: return std::make_shared<gemini::GeminiClient>(shared, make_curl_transport(), std::nullopt);
    case Dialect::Bedrock:
      return std::make_shared<bedrock::BedrockClient>(shared, make_curl_transport(), "us-east-1",
                                                      credential::AwsCredentials{"AKID", "secret", {}, "us-east-1"},
                                                      std::nullopt);
  }
  return nullptr;
}

std::string path_of(Dialect d) {
  static const char* kPaths[] = {"/chat/completions", "/v1/responses", "/v1/messages", "/v1beta/models/.*",
                                 "/model/m/converse-stream"};
  return kPaths[static_cast<int>(d)];
}

Lines warnings_of(Dialect d, const ProviderStream& stream) {
  if (d == Dialect::Chat) return chat::chat_stream_warnings(stream);
  if (d == Dialect::Bedrock) return bedrock::bedrock_stream_warnings(stream);
  return sse_stream_warnings(stream);
}

std::set<std::string_view> keys(const Json& object) {
  std::set<std::string_view> out;
  for (const auto& member : object.as_object()) out.insert(member.first.view());
  return out;
}

// What the Gemini endpoint refuses: turns that do not alternate, a part with no or two kinds of
// data or unknown keys, arguments that are not an object, calls not answered by responses.
Lines gemini_problems(const Json& body) {
  Lines problems;
  std::string_view last_role;
  std::size_t open_calls = 0;
  for (const Json& turn : body.find("contents")->as_array()) {
    const std::string_view role = turn.find("role")->as_string();
    if (role == last_role) problems.push_back("two turns of one role");
    last_role = role;
    std::size_t responses = 0;
    for (const Json& part : turn.find("parts")->as_array()) {
      std::size_t data = 0;
      for (std::string_view key : keys(part)) {
        if (key == "text" || key == "inlineData" || key == "functionCall" || key == "functionResponse") {
          ++data;
        } else if (key != "thought" && key != "thoughtSignature") {
          problems.push_back("unknown part key " + std::string(key));
        }
      }
      if (data != 1) problems.push_back("part with " + std::to_string(data) + " kinds of data");
      if (const Json* call = part.find("functionCall"); call && !call->find("args")->is_object()) {
        problems.push_back("arguments not an object");
      }
      if (const Json* signature = part.find("thoughtSignature"); signature && !signature->is_string()) {
        problems.push_back("signature not a text");
      }
      if (part.find("functionCall")) ++open_calls;
      if (part.find("functionResponse")) ++responses;
    }
    if (role == "user") {
      if (responses != open_calls) problems.push_back("calls and responses do not pair");
      open_calls = 0;
    }
  }
  return problems;
}

// What the Converse endpoint refuses: roles that do not alternate from the user, ids outside its
// alphabet, results that answer no call of the previous message, reasoning it did not produce.
Lines bedrock_problems(const Json& body) {
  static const std::regex kId("[A-Za-z0-9_-]+");
  Lines problems;
  std::string_view expected_role = "user";
  std::set<std::string> open_ids;
  for (const Json& message : body.find("messages")->as_array()) {
    const std::string_view role = message.find("role")->as_string();
    if (role != expected_role) problems.push_back("roles do not alternate");
    expected_role = role == "user" ? "assistant" : "user";
    std::set<std::string> answered;
    for (const Json& block : message.find("content")->as_array()) {
      if (const Json* use = block.find("toolUse")) {
        const std::string id(use->find("toolUseId")->as_string());
        if (!std::regex_match(id, kId)) problems.push_back("bad tool id " + id);
        if (!open_ids.insert(id).second) problems.push_back("tool id twice " + id);
      } else if (const Json* result = block.find("toolResult")) {
        const std::string id(result->find("toolUseId")->as_string());
        if (!open_ids.contains(id)) problems.push_back("result answers no call " + id);
        answered.insert(id);
      } else if (const Json* reasoning = block.find("reasoningContent")) {
        const Json* signed_text = reasoning->find("reasoningText");
        if (!reasoning->find("redactedContent") && !(signed_text && signed_text->find("signature"))) {
          problems.push_back("reasoning without a signature");
        }
      }
    }
    if (role == "user") {
      if (answered.size() != open_ids.size()) problems.push_back("calls and results do not pair");
      open_ids.clear();
    }
  }
  return problems;
}

// What each vendor would refuse in the body; empty when the shape is accepted.
Lines shape_problems(Dialect d, const Json& body) {
  if (d == Dialect::Gemini) return gemini_problems(body);
  if (d == Dialect::Bedrock) return bedrock_problems(body);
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
const std::string kGeminiForeign = "dropped a replay value of another dialect (not a gemini thought signature)";
const std::string kBedrockCall = "dropped unrecognised tool call raw";
// Gemini sends the reasoning text of any dialect as a thought part, without a signature.
const std::string kForeignThought = R"({"text":"why","thought":true})";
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
      {Dialect::Chat, Dialect::Gemini, kForeignThought, {kGeminiForeign}},
      {Dialect::Chat, Dialect::Bedrock, "", {kUnrecognised}},
      {Dialect::Responses, Dialect::Gemini, kForeignThought, {kGeminiForeign, kGeminiForeign}},
      {Dialect::Responses, Dialect::Bedrock, "", {kUnrecognised, kBedrockCall}},
      {Dialect::Anthropic, Dialect::Gemini, kForeignThought, {kGeminiForeign}},
      {Dialect::Anthropic, Dialect::Bedrock, "", {kUnrecognised}},
      {Dialect::Gemini, Dialect::Chat, "", {kUnrecognised, "dropped foreign tool-call metadata \"thoughtSignature\""}},
      {Dialect::Gemini, Dialect::Responses, "", {kNoEncrypted}},
      {Dialect::Gemini, Dialect::Anthropic, "", {kUnrecognised}},
      {Dialect::Gemini, Dialect::Gemini, R"({"text":"why","thought":true,"thoughtSignature":"GSIG"})", {}},
      {Dialect::Gemini, Dialect::Bedrock, "", {kUnrecognised, kBedrockCall}},
      {Dialect::Bedrock, Dialect::Chat, "", {kUnrecognised}},
      {Dialect::Bedrock, Dialect::Responses, "", {kNoEncrypted}},
      {Dialect::Bedrock, Dialect::Anthropic, "", {kUnrecognised}},
      {Dialect::Bedrock, Dialect::Gemini, kForeignThought, {kGeminiForeign}},
      {Dialect::Bedrock,
       Dialect::Bedrock,
       R"({"reasoningContent":{"reasoningText":{"text":"why","signature":"BSIG"}}})",
       {}},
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
    const Lines warnings = warnings_of(c.to, **stream);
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
