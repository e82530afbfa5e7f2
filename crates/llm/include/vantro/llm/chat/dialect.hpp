#pragma once
// The eight chat-completions provider kinds as one table of dialect entries. Everything that tells
// one kind from another, on the request side and in the stream, is an entry of this table; the
// body builder, the chunk handler and the client read nothing else about the kind.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/config/model_records.hpp"
#include "vantro/llm/json.hpp"
#include "vantro/llm/provider.hpp"
#include "vantro/llm/request.hpp"
#include "vantro/llm/usage.hpp"

namespace vantro::llm::chat {

// The dialect data a client holds: the provider's generic block for `OpenAiGeneric`, an empty
// record for the other kinds.
using DialectData = config::GenericOpenAiDialect;

// Returns the thinking parameters for the body; may append one warning.
using ThinkingWriter = Json (*)(const DialectData& data, const ThinkingIntent& intent,
                                const config::ThinkingCapability& capability, std::vector<std::string>& warnings);
// The kind's own top-level body keys, inserted after the thinking parameters.
using OwnSteps = void (*)(Json& body, const ChatRequest& request, const DialectData& data);
// The "response_format" value; may append a warning.
using ResponseFormatWriter = Json (*)(const ResponseFormat& format, std::vector<std::string>& warnings);

// Where a chunk's delta carries reasoning.
enum class ReasoningSource : std::uint8_t {
  None,              // openai_chat
  ReasoningContent,  // "reasoning_content"
  Details,           // "reasoning", then "reasoning_details" merged
  Configured,        // the generic dialect's reasoning_carrier, when set
};

enum class ThinkTagRule : std::uint8_t { Off, Always, Configured };

struct ChatDialect {
  ProviderKind kind;
  ThinkingWriter thinking;
  OwnSteps own_steps;  // null: none
  bool replay_reasoning;
  bool empty_reasoning_field;  // deepseek: "reasoning_content": "" where nothing was replayed
  ResponseFormatWriter response_format;
  ReasoningSource reasoning;
  const UsageDefaults* usage;
  std::optional<std::string_view> carrier;  // the stream's replay carrier (Configured: the data's)
  ThinkTagRule think_tags;

  // The replay carrier of a stream of this kind.
  std::optional<std::string> stream_carrier(const DialectData& data) const;
  bool splits_think_tags(const DialectData& data) const;
};

// The entry of a chat kind; null for the native kinds (Responses, Anthropic, Gemini, Bedrock).
const ChatDialect* chat_dialect(ProviderKind kind) noexcept;

}  // namespace vantro::llm::chat
