// Cross-dialect replay into the Gemini and Bedrock bodies: an answer recorded from each dialect's
// stream (tool ids and replay values as the transcript keeps them) goes to each of the two as
// history. The body must keep the shape the vendor accepts, and replay values of another dialect
// are dropped with a warning, never sent.

#include <regex>
#include <set>

#include "bedrock/frames.hpp"
#include "chat/chat_support.hpp"
#include "memory_body.hpp"
#include "vantro/llm/bedrock/body.hpp"
#include "vantro/llm/bedrock/client.hpp"
#include "vantro/llm/chat/dialect.hpp"
#include "vantro/llm/gemini/body.hpp"
#include "vantro/llm/gemini/client.hpp"

namespace vantro::llm {
namespace {

using chat::testing::answer_parts;
using chat::testing::fixture;
using chat::testing::model;
using chat::testing::text;
using chat::testing::user;
using Lines = std::vector<std::string>;
using testing::MemoryBody;

enum class Source { Chat, Gemini, Bedrock };

std::string gemini_sse() {
  std::ifstream in(std::string(VANTRO_GEMINI_FIXTURES) + "/gemini.sse", std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The parts of one recorded answer, as the transcript stores them.
std::vector<core::ContentPart> recorded(Source source) {
  ProviderStreamPtr stream;
  switch (source) {
    case Source::Chat:
      stream = chat::chat_event_stream(*chat::chat_dialect(ProviderKind::Glm), std::make_shared<chat::DialectData>(),
                                       {}, MemoryBody::whole(fixture("glm.sse")), ToolIdGuard("r7", {}));
      break;
    case Source::Gemini:
      stream = gemini::gemini_event_stream({}, MemoryBody::whole(gemini_sse()), ToolIdGuard("r7", {}));
      break;
    case Source::Bedrock:
      stream = bedrock::bedrock_event_stream({}, MemoryBody::whole(bedrock::testing::answer_frames()),
                                             ToolIdGuard("r7", {}));
      break;
  }
  return answer_parts(*stream);
}

// go, the answer, a result for each of its calls, and a follow-up.
ChatRequest transcript(Source source) {
  ChatRequest request;
  request.messages.push_back(user({text("go")}));
  auto parts = recorded(source);
  std::vector<core::ContentPart> results;
  for (const auto& part : parts) {
    if (const auto* calls = std::get_if<core::ToolCallPart>(&part)) {
      for (const auto& call : calls->calls) results.push_back(core::ToolResultPart{call.id, call.name, "ok", {}, false});
    }
  }
  EXPECT_FALSE(results.empty());
  request.messages.push_back(model(std::move(parts)));
  request.messages.push_back(user(std::move(results)));
  request.messages.push_back(user({text("thanks")}));
  return request;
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

const std::string kGeminiForeign = "dropped a replay value of another dialect (not a gemini thought signature)";

TEST(NativeReplay, EachDialectsAnswerGoesToGeminiAndBedrock) {
  struct Case {
    Source source;
    std::string name;
    Lines gemini_warnings;
    Lines bedrock_warnings;
  };
  const std::vector<Case> cases = {
      {Source::Chat, "chat", {kGeminiForeign}, {"dropped unrecognised reasoning raw"}},
      {Source::Gemini,
       "gemini",
       {},
       {"dropped unrecognised reasoning raw", "dropped unrecognised text raw", "dropped unrecognised tool call raw"}},
      {Source::Bedrock, "bedrock", {kGeminiForeign}, {}},
  };
  ClientSettings settings;
  settings.thinking = {true, true, {}, true};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChatRequest request = transcript(c.source);
    Lines warnings;
    const Json gemini_body = gemini::build_gemini_body(request, settings, 8192, warnings);
    EXPECT_EQ(gemini_problems(gemini_body), Lines{}) << codec::to_json(gemini_body);
    EXPECT_EQ(warnings, c.gemini_warnings);
    warnings.clear();
    const Json bedrock_body = bedrock::build_bedrock_body(request, settings, 8192, warnings);
    EXPECT_EQ(bedrock_problems(bedrock_body), Lines{}) << codec::to_json(bedrock_body);
    EXPECT_EQ(warnings, c.bedrock_warnings);
  }
}

TEST(NativeReplay, OwnReplayValuesGoBackByteForByte) {
  ClientSettings settings;
  Lines warnings;
  const std::string gemini = codec::to_json(gemini::build_gemini_body(transcript(Source::Gemini), settings,
                                                                      std::nullopt, warnings));
  for (std::string_view signature : {R"("thoughtSignature":"c2lnLzE+Kw==")", R"("thoughtSignature":"dHh0")",
                                     R"({"functionCall":{"name":"read","args":{"path":"a.txt","n":1}},"thoughtSignature":"ZmM="})"}) {
    EXPECT_NE(gemini.find(signature), std::string::npos) << signature;
  }
  const std::string bedrock = codec::to_json(bedrock::build_bedrock_body(transcript(Source::Bedrock), settings,
                                                                         std::nullopt, warnings));
  EXPECT_NE(bedrock.find(R"({"reasoningContent":{"reasoningText":{"text":"Think more","signature":"sig/+1=="}}})"),
            std::string::npos);
  EXPECT_NE(bedrock.find(R"("toolUseId":"tooluse_A")"), std::string::npos);
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace vantro::llm
