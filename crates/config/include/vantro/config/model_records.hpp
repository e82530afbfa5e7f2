#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/config/json.hpp"

namespace vantro::config {

// The kind of provider client that speaks to an endpoint.
enum class Sdk {
  OpenAiGeneric,
  OpenAiChat,
  OpenAiResponses,
  DeepSeek,
  Glm,
  DashScope,
  QwenLocal,
  OpenRouter,
  Fireworks,
  Anthropic,
  Gemini,
  Bedrock,
};
std::string_view to_string(Sdk sdk);     // "openai_generic", ...
std::string_view display_name(Sdk sdk);  // "OpenAiGeneric", ...
std::optional<Sdk> sdk_from_name(std::string_view name);

enum class Tier { Light, Main, Thinking };
std::string_view to_string(Tier tier);

enum class Effort { Minimal, Low, Medium, High, Xhigh, Max };
std::string_view to_string(Effort effort);

enum class QuotaMetric { InputTokens, OutputTokens, TotalTokens, CostUsd, Requests };
std::string_view to_string(QuotaMetric metric);

enum class QuotaPeriod { Day, Week, Month };
std::string_view to_string(QuotaPeriod period);

enum class WeekStart { Mon, Sun };
std::string_view to_string(WeekStart start);

struct CalendarWindow {
  QuotaPeriod period = QuotaPeriod::Day;
  std::string timezone = "UTC";
  WeekStart week_start = WeekStart::Mon;
  std::uint8_t anchor_day = 1;
  bool operator==(const CalendarWindow&) const = default;
};

struct RollingWindow {
  std::uint32_t hours = 0;
  bool operator==(const RollingWindow&) const = default;
};

// Tagged by `kind`: calendar or rolling.
struct QuotaWindow : std::variant<CalendarWindow, RollingWindow> {
  using variant::variant;
};

struct QuotaConfig {
  std::string label;
  QuotaMetric metric = QuotaMetric::Requests;
  std::optional<std::string> currency;
  QuotaWindow window;
  double limit = 0;
  std::optional<double> warn;
  std::optional<double> warn_at;
  bool operator==(const QuotaConfig&) const = default;
};

struct ThinkingCapability {
  bool supported = false;
  bool can_disable = false;
  std::vector<Effort> efforts;
  bool budget = false;
  bool operator==(const ThinkingCapability&) const = default;
};

struct Pricing {
  double input_per_m = 0;
  std::optional<double> cached_input_per_m;
  std::optional<double> cache_write_per_m;
  double output_per_m = 0;
  std::string currency = "USD";
  bool operator==(const Pricing&) const = default;
};

// One model entry; everything a user entry leaves unset is filled by merging.
struct ModelSettings {
  std::optional<std::string> wire_model;
  std::optional<std::string> display_name;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output_tokens;
  // The chat-completions endpoint takes a call's output cap only as "max_completion_tokens".
  std::optional<bool> max_completion_tokens;
  std::optional<std::uint64_t> compaction_threshold;
  std::optional<Tier> tier;
  std::optional<bool> vision;
  std::optional<ThinkingCapability> thinking;
  std::optional<Pricing> pricing;
  JsonMap default_params;
  JsonMap no_think_params;
  std::vector<QuotaConfig> quotas;
  std::optional<Sdk> sdk;

  // Completes this entry from `base`: unset fields take the base's, maps gain the base's
  // missing keys, an empty quota list takes the base's.
  void merge(ModelSettings base);

  bool operator==(const ModelSettings&) const = default;
};

struct UsageFieldMap {
  std::optional<std::string> input;
  std::optional<std::string> output;
  std::optional<std::string> cache_read;
  std::optional<std::string> cache_write;
  std::optional<std::string> reasoning;
  std::optional<std::string> cost;
  std::optional<bool> input_includes_cache;
  std::optional<bool> output_includes_reasoning;
  bool operator==(const UsageFieldMap&) const = default;
};

// The chat-completions dialect of an OpenAI-like endpoint.
struct GenericOpenAiDialect {
  std::optional<std::string> reasoning_carrier;
  bool think_tags = false;
  std::optional<std::string> effort_field;
  std::map<Effort, JsonValue> effort_map;
  std::optional<JsonValue> thinking_on;
  std::optional<JsonValue> thinking_off;
  UsageFieldMap usage_fields;
  JsonMap extra_body;
  bool operator==(const GenericOpenAiDialect&) const = default;
};

struct Wiring {
  std::optional<std::string> auth_header;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;

  bool sets_anything() const { return auth_header.has_value() || !query.empty() || !headers.empty(); }
  bool operator==(const Wiring&) const = default;
};

struct ProviderSettings {
  std::optional<Sdk> sdk;
  std::optional<std::string> base_url;
  std::optional<std::string> guide_url;
  std::optional<GenericOpenAiDialect> generic;
  Wiring wiring;
  // Credentials may go over plain HTTP to a private-network address (10/8, 172.16/12, 192.168/16,
  // fc00::/7, link-local) written literally in the URL; loopback needs no leave. Unset: refused.
  std::optional<bool> plain_http_private_network;
  JsonMap default_params;
  std::vector<QuotaConfig> quotas;
  std::map<std::string, ModelSettings> models;
  bool enabled = true;
  // Set at run time by the engine; never read from or written to a file.
  bool has_credential = false;

  // Lays `overlay` over this entry field by field.
  void merge(ProviderSettings overlay);

  bool operator==(const ProviderSettings&) const = default;
};

using ProviderMap = std::map<std::string, ProviderSettings>;

}  // namespace vantro::config
