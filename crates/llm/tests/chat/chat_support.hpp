#pragma once
// Shared pieces of the chat-client tests: requests, settings, event rendering and draining.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/llm/chat/client.hpp"
#include "vantro/llm/provider.hpp"

namespace vantro::llm::chat::testing {

inline Json parse(std::string_view text) {
  auto value = codec::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Json();
}

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VANTRO_CHAT_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline transcript::ChatMessage user(std::vector<transcript::ContentPart> parts) {
  return transcript::ChatMessage{transcript::Speaker::User, std::move(parts), std::nullopt};
}
inline transcript::ChatMessage model(std::vector<transcript::ContentPart> parts) {
  return transcript::ChatMessage{transcript::Speaker::Model, std::move(parts), std::nullopt};
}
inline transcript::ContentPart text(std::string t) { return transcript::TextPart{std::move(t)}; }
inline transcript::ContentPart reasoning(std::string t, std::optional<Json> raw) {
  return transcript::ReasoningPart{std::move(t), std::move(raw)};
}

// A model that thinks, can switch it off, takes efforts low and high and a budget.
inline ClientSettings thinking_settings() {
  ClientSettings s;
  s.base_url = "http://127.0.0.1:1/v1";
  s.thinking = config::ThinkingCapability{true, true, {config::Effort::Low, config::Effort::High}, true};
  return s;
}

// One line per event: "start 0 text", "delta 0 hi", "tool 1 #0 id name", "end 0 text hi",
// "usage in=1 out=2 ...", "finish ToolCalls"; error items as "error Server: message".
inline std::string render(const ProviderEvent& event) {
  struct V {
    std::string operator()(const BlockStart& e) const {
      return "start " + std::to_string(e.index) + " " + std::string(block_kind_name(e.kind));
    }
    std::string operator()(const Delta& e) const { return "delta " + std::to_string(e.index) + " " + e.text; }
    std::string operator()(const ToolDetected& e) const {
      return "tool " + std::to_string(e.index) + " #" + std::to_string(e.call_index) + " " + e.id.value_or("-") + " " +
             e.name;
    }
    std::string operator()(const BlockEnd& e) const {
      std::string out = "end " + std::to_string(e.index) + (e.truncated ? " truncated" : "");
      if (const auto* r = std::get_if<ReasoningBlock>(&e.block)) {
        out += " reasoning " + r->text;
        if (r->replay) out += " replay " + codec::to_json(*r->replay);
      } else if (const auto* t = std::get_if<TextBlock>(&e.block)) {
        out += " text " + t->text;
        if (t->replay) out += " replay " + codec::to_json(*t->replay);
      } else {
        for (const auto& c : std::get<ToolCallsBlock>(e.block).calls)
          out += " [" + c.id + " " + c.name + " " + c.args + "]";
      }
      return out;
    }
    std::string operator()(const Usage& e) const {
      const auto& u = e.report;
      std::string out = "usage in=" + std::to_string(u.input) + " out=" + std::to_string(u.output);
      if (u.cache_read) out += " cache=" + std::to_string(*u.cache_read);
      if (u.reasoning) out += " reasoning=" + std::to_string(*u.reasoning);
      if (u.cost) out += " cost=" + codec::to_json(Json(u.cost->amount)) + " " + u.cost->currency;
      return out;
    }
    std::string operator()(const Notice& e) const { return "notice " + e.code; }
    std::string operator()(const Finish& e) const { return "finish " + std::string(stop_reason_name(e.reason)); }
  };
  return std::visit(V{}, event);
}

inline std::vector<std::string> drain(ProviderStream& stream) {
  std::vector<std::string> out;
  while (auto item = stream.next()) {
    if (*item) {
      out.push_back(render(**item));
    } else {
      out.push_back("error " + item->error().display());
    }
  }
  return out;
}

// The parts a transcript keeps of an answer, from its closed blocks.
inline std::vector<transcript::ContentPart> answer_parts(ProviderStream& stream) {
  std::vector<transcript::ContentPart> parts;
  while (auto item = stream.next()) {
    if (!*item) {
      ADD_FAILURE() << item->error().display();
      break;
    }
    const auto* end = std::get_if<BlockEnd>(&**item);
    if (!end) continue;
    if (const auto* r = std::get_if<ReasoningBlock>(&end->block)) {
      parts.push_back(transcript::ReasoningPart{r->text, r->replay});
    } else if (const auto* t = std::get_if<TextBlock>(&end->block)) {
      parts.push_back(transcript::TextPart{t->text, t->replay});
    } else {
      parts.push_back(transcript::ToolCallPart{std::get<ToolCallsBlock>(end->block).calls});
    }
  }
  return parts;
}

}  // namespace vantro::llm::chat::testing
