#pragma once
// The request record of one model call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/common/cost.hpp"
#include "vantro/config/model_records.hpp"
#include "vantro/transcript/chat_message.hpp"
#include "vantro/llm/json.hpp"
#include "vantro/llm/message_list.hpp"
#include "vantro/llm/send_gate.hpp"
#include "vantro/llm/tool_list.hpp"

namespace vantro::llm {

struct SystemPart {
  std::string text;
  bool stable = false;
};

using transcript::ChatMessage;
using transcript::Source;
using transcript::Speaker;

struct RequestMeta {
  std::string session_id;
  std::string turn_id;
  std::string round_id;
  common::Purpose purpose;
};

enum class CacheMessages : std::uint8_t { None, LatestUser };

struct CacheHint {
  bool tools = false;
  bool system = false;
  CacheMessages messages = CacheMessages::None;
  std::optional<std::uint32_t> ttl_seconds;
  std::optional<std::string> prompt_key;
};

struct JsonFormat {};
struct JsonSchemaFormat {
  std::string name;
  Json schema;
  bool strict = false;
};
using ResponseFormat = std::variant<JsonFormat, JsonSchemaFormat>;

enum class ThinkingMode : std::uint8_t { On, Off, Default };

struct ThinkingIntent {
  ThinkingMode mode = ThinkingMode::Default;
  std::optional<config::Effort> effort;
  std::optional<std::uint32_t> budget_tokens;
};

// Passed by value: each call owns its copy.
struct ChatRequest {
  std::string model;
  std::vector<SystemPart> system;
  MessageList messages;  // oldest first
  ToolList tools;
  RequestMeta meta;
  CacheHint cache;
  std::optional<ResponseFormat> response_format;
  std::map<std::string, Json> params;
  // The most tokens this call may produce, in no dialect's words: each body builder writes it under its
  // own field (never above the model's limit), and it wins over a parameter of that field. Unset: the
  // model's limit where the dialect sends one.
  std::optional<std::uint64_t> max_output_tokens;
  ThinkingIntent thinking;
  // Passed by the transport just before the request is sent; null sends at once.
  SendGatePtr send_gate;
};

}  // namespace vantro::llm
