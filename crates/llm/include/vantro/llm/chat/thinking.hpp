#pragma once
// How a request's thinking wish meets the model's declared thinking capability, and the thinking
// writers of the chat kinds. Nothing here fails: what cannot be honoured is adapted and noted on
// the call's warnings.

#include <span>
#include <string>
#include <vector>

#include "vantro/llm/chat/dialect.hpp"

namespace vantro::llm::chat {

enum class ThinkingAction : std::uint8_t { Omit, Enable, Disable, Floor };

// Appends "thinking requested but the model does not support it" or the floor note when it decides so.
ThinkingAction decide_thinking(const ThinkingIntent& intent, const config::ThinkingCapability& capability,
                               std::vector<std::string>& warnings);

// The requested level if listed, else the highest listed below it, else the lowest listed.
// `efforts` must not be empty.
config::Effort floor_effort(config::Effort requested, std::span<const config::Effort> efforts);

// The writers; each calls `decide_thinking` once and returns a fresh object (possibly empty).
Json thinking_type_params(const DialectData&, const ThinkingIntent&, const config::ThinkingCapability&,
                          std::vector<std::string>&);  // deepseek, glm
Json dashscope_thinking_params(const DialectData&, const ThinkingIntent&, const config::ThinkingCapability&,
                               std::vector<std::string>&);
Json qwen_local_thinking_params(const DialectData&, const ThinkingIntent&, const config::ThinkingCapability&,
                                std::vector<std::string>&);
Json fireworks_thinking_params(const DialectData&, const ThinkingIntent&, const config::ThinkingCapability&,
                               std::vector<std::string>&);
Json openai_chat_thinking_params(const DialectData&, const ThinkingIntent&, const config::ThinkingCapability&,
                                 std::vector<std::string>&);
Json openrouter_reasoning_params(const DialectData&, const ThinkingIntent&, const config::ThinkingCapability&,
                                 std::vector<std::string>&);
// The generic dialect's writer: its thinking_on/off objects, effort field and effort map; a value
// of the wrong shape adds nothing and one warning.
Json generic_effort_params(const DialectData& dialect, const ThinkingIntent& intent,
                           const config::ThinkingCapability& capability, std::vector<std::string>& warnings);

}  // namespace vantro::llm::chat
