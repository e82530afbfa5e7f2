#pragma once
// Turns a provider's usage object into the uniform usage report.

#include <array>
#include <expected>
#include <string>
#include <optional>
#include <string_view>

#include "vantro/llm/events.hpp"

namespace vantro::config {
struct UsageFieldMap;
}

namespace vantro::llm {

// Where one protocol family keeps its counters: paths of member names joined by '.'.
struct UsageDefaults {
  using Paths = std::array<std::string_view, 2>;  // unused slots are empty
  Paths input{};
  Paths output{};
  Paths cache_read{};
  Paths cache_write{};
  Paths reasoning{};
  Paths cost{};
  std::string_view currency = "USD";
  bool input_includes_cache = true;
  bool output_includes_reasoning = true;

  static const UsageDefaults chat_general;
  static const UsageDefaults chat_deepseek;
  static const UsageDefaults chat_openrouter;
  static const UsageDefaults responses;
  static const UsageDefaults anthropic;
  static const UsageDefaults gemini;
  static const UsageDefaults bedrock;
};

// Never fails: what is missing or malformed becomes 0 (input, output) or absent.
// The native protocols pass no field map; a generic chat endpoint passes its usage_fields block.
UsageReport usage_from_json(const Json& usage, const UsageDefaults& defaults);
UsageReport usage_from_json(const Json& usage, const UsageDefaults& defaults, const config::UsageFieldMap& fields);

// Reads one counter: the override path alone when set, else the table's paths in order.
std::optional<std::uint64_t> read_usage_count(const Json& usage, const UsageDefaults::Paths& paths,
                                              std::optional<std::string_view> override_path);

// Checks one override path of a counter; a message means the usage report is dropped.
std::optional<std::string> check_usage_path(std::string_view quantity, std::string_view path, const Json& usage,
                                            bool required);

// The override paths are checked first; a faulty one gives its message instead of a report.
[[nodiscard]] std::expected<UsageReport, std::string> chat_usage(const Json& usage, const UsageDefaults& defaults,
                                                                 const config::UsageFieldMap& fields);

}  // namespace vantro::llm
