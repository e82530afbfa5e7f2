#pragma once
// Declarations that let the codec read and write the configuration records (YAML documents,
// the JSON configuration view and the price snapshot). The codecs of the few value types of their own are
// declared here and built in codecs.cpp, so that a header naming these records needs no reader or writer.

#include <map>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/fwd.hpp"
#include "vantro/config/model_records.hpp"
#include "vantro/config/prices.hpp"
#include "vantro/config/sections.hpp"

namespace vantro::config {

// ---- enumerations ----

constexpr auto describe(codec::tag_t<Sdk>) {
  return codec::unit_enum<Sdk>("Sdk", "openai_generic", "openai_chat", "openai_responses", "deepseek", "glm",
                               "dashscope", "qwen_local", "openrouter", "fireworks", "anthropic", "gemini", "bedrock");
}
constexpr auto describe(codec::tag_t<Tier>) { return codec::unit_enum<Tier>("Tier", "light", "main", "thinking"); }
constexpr auto describe(codec::tag_t<Effort>) {
  return codec::unit_enum<Effort>("Effort", "minimal", "low", "medium", "high", "xhigh", "max");
}
constexpr auto describe(codec::tag_t<QuotaMetric>) {
  return codec::unit_enum<QuotaMetric>("QuotaMetric", "input_tokens", "output_tokens", "total_tokens", "cost_usd",
                                       "requests");
}
constexpr auto describe(codec::tag_t<QuotaPeriod>) {
  return codec::unit_enum<QuotaPeriod>("QuotaPeriod", "day", "week", "month");
}
constexpr auto describe(codec::tag_t<WeekStart>) { return codec::unit_enum<WeekStart>("WeekStart", "mon", "sun"); }
constexpr auto describe(codec::tag_t<ShellPreference>) {
  return codec::unit_enum<ShellPreference>("ShellPreference", "auto", "git_bash", "ps7", "powershell", "cmd", "bash");
}
constexpr auto describe(codec::tag_t<RoleThinking>) {
  return codec::unit_enum<RoleThinking>("RoleThinking", "on", "off");
}

// ---- quotas ----

constexpr auto describe(codec::tag_t<CalendarWindow>) {
  using namespace codec;
  return record<CalendarWindow>("Calendar", required("period", &CalendarWindow::period),
                                defaulted("timezone", &CalendarWindow::timezone).only_strings(),
                                defaulted("week_start", &CalendarWindow::week_start),
                                defaulted("anchor_day", &CalendarWindow::anchor_day));
}
constexpr auto describe(codec::tag_t<RollingWindow>) {
  using namespace codec;
  return record<RollingWindow>("Rolling", required("hours", &RollingWindow::hours));
}
constexpr auto describe(codec::tag_t<QuotaWindow>) {
  using namespace codec;
  return internally_tagged<QuotaWindow>("QuotaWindow", "kind", variant<CalendarWindow>("calendar"),
                                        variant<RollingWindow>("rolling"));
}
constexpr auto describe(codec::tag_t<QuotaConfig>) {
  using namespace codec;
  return record<QuotaConfig>("QuotaConfig", required("label", &QuotaConfig::label),
                             required("metric", &QuotaConfig::metric), omissible("currency", &QuotaConfig::currency),
                             required("window", &QuotaConfig::window), required("limit", &QuotaConfig::limit),
                             omissible("warn", &QuotaConfig::warn), omissible("warn_at", &QuotaConfig::warn_at))
      .refuse_unknown_keys();
}

// ---- models ----

constexpr auto describe(codec::tag_t<ThinkingCapability>) {
  using namespace codec;
  return record<ThinkingCapability>("ThinkingCapability", required("supported", &ThinkingCapability::supported),
                                    defaulted("can_disable", &ThinkingCapability::can_disable),
                                    omissible("efforts", &ThinkingCapability::efforts),
                                    defaulted("budget", &ThinkingCapability::budget));
}
constexpr auto describe(codec::tag_t<Pricing>) {
  using namespace codec;
  return record<Pricing>("Pricing", required("input_per_m", &Pricing::input_per_m),
                         defaulted("cached_input_per_m", &Pricing::cached_input_per_m).omit_when_empty(),
                         defaulted("cache_write_per_m", &Pricing::cache_write_per_m).omit_when_empty(),
                         required("output_per_m", &Pricing::output_per_m), defaulted("currency", &Pricing::currency));
}
constexpr auto describe(codec::tag_t<ModelSettings>) {
  using namespace codec;
  using M = ModelSettings;
  return record<M>("ModelSettings", nullable("wire_model", &M::wire_model).omit_when_empty(),
                   nullable("display_name", &M::display_name).omit_when_empty(),
                   nullable("context_window", &M::context_window).omit_when_empty(),
                   nullable("max_output_tokens", &M::max_output_tokens).omit_when_empty(),
                   nullable("compaction_threshold", &M::compaction_threshold).omit_when_empty(),
                   nullable("tier", &M::tier).omit_when_empty(), nullable("vision", &M::vision).omit_when_empty(),
                   nullable("thinking", &M::thinking).omit_when_empty(),
                   nullable("pricing", &M::pricing).omit_when_empty(), defaulted("default_params", &M::default_params),
                   defaulted("no_think_params", &M::no_think_params), defaulted("quotas", &M::quotas),
                   nullable("sdk", &M::sdk).omit_when_empty(),
                   nullable("max_completion_tokens", &M::max_completion_tokens).omit_when_empty())
      .refuse_unknown_keys();
}

// ---- providers ----

constexpr auto describe(codec::tag_t<UsageFieldMap>) {
  using namespace codec;
  using U = UsageFieldMap;
  return record<U>("UsageFieldMap", omissible("input", &U::input), omissible("output", &U::output),
                   omissible("cache_read", &U::cache_read), omissible("cache_write", &U::cache_write),
                   omissible("reasoning", &U::reasoning), omissible("cost", &U::cost),
                   omissible("input_includes_cache", &U::input_includes_cache),
                   omissible("output_includes_reasoning", &U::output_includes_reasoning));
}
constexpr auto describe(codec::tag_t<GenericOpenAiDialect>) {
  using namespace codec;
  using G = GenericOpenAiDialect;
  return record<G>("GenericOpenAiDialect", omissible("reasoning_carrier", &G::reasoning_carrier),
                   defaulted("think_tags", &G::think_tags), omissible("effort_field", &G::effort_field),
                   omissible("effort_map", &G::effort_map), omissible("thinking_on", &G::thinking_on),
                   omissible("thinking_off", &G::thinking_off), defaulted("usage_fields", &G::usage_fields),
                   omissible("extra_body", &G::extra_body));
}
constexpr auto describe(codec::tag_t<Wiring>) {
  using namespace codec;
  return record<Wiring>("Wiring", omissible("auth_header", &Wiring::auth_header), omissible("query", &Wiring::query),
                        omissible("headers", &Wiring::headers))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<ProviderSettings>) {
  using namespace codec;
  using P = ProviderSettings;
  return record<P>("ProviderSettings", nullable("sdk", &P::sdk).omit_when_empty(),
                   nullable("base_url", &P::base_url).omit_when_empty(),
                   nullable("guide_url", &P::guide_url).omit_when_empty(),
                   nullable("generic", &P::generic).omit_when_empty(), defaulted("wiring", &P::wiring),
                   defaulted("default_params", &P::default_params), defaulted("quotas", &P::quotas),
                   defaulted("models", &P::models), defaulted("enabled", &P::enabled),
                   nullable("plain_http_private_network", &P::plain_http_private_network).omit_when_empty())
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<ModelsFile>) {
  using namespace codec;
  return record<ModelsFile>("ModelsFile", nullable("auto_detect_env", &ModelsFile::auto_detect_env),
                            defaulted("providers", &ModelsFile::providers))
      .refuse_unknown_keys();
}

// ---- config.yaml ----

constexpr auto describe(codec::tag_t<AutoTitle>) {
  using namespace codec;
  return record<AutoTitle>("AutoTitle", defaulted("enabled", &AutoTitle::enabled),
                           defaulted("max_chars", &AutoTitle::max_chars).width_name("usize"),
                           defaulted("source_chars", &AutoTitle::source_chars).width_name("usize"))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<SessionConfig>) {
  using namespace codec;
  return record<SessionConfig>("SessionConfig", defaulted("auto_title", &SessionConfig::auto_title),
                               defaulted("god_mode", &SessionConfig::god_mode))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<ContextConfig>) {
  using namespace codec;
  return record<ContextConfig>("ContextConfig", defaulted("compact_ratio", &ContextConfig::compact_ratio),
                               defaulted("tail_turns", &ContextConfig::tail_turns),
                               defaulted("overflow_retries", &ContextConfig::overflow_retries))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<WebSearchConfig>) {
  using namespace codec;
  using W = WebSearchConfig;
  return record<W>("WebSearchConfig", defaulted("provider", &W::provider), defaulted("exa_url", &W::exa_url),
                   defaulted("parallel_url", &W::parallel_url), defaulted("timeout_secs", &W::timeout_secs))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<ToolsConfig>) {
  using namespace codec;
  using T = ToolsConfig;
  return record<T>("ToolsConfig", defaulted("default_shell", &T::default_shell),
                   defaulted("max_result_chars", &T::max_result_chars).width_name("usize"),
                   defaulted("timeout_secs", &T::timeout_secs), defaulted("web_search", &T::web_search))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<LogConfig>) {
  using namespace codec;
  return record<LogConfig>("LogConfig", defaulted("level", &LogConfig::level),
                           defaulted("to_file", &LogConfig::to_file))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<CheckpointConfig>) {
  using namespace codec;
  using C = CheckpointConfig;
  return record<C>("CheckpointConfig", defaulted("enabled", &C::enabled),
                   defaulted("max_file_size_mb", &C::max_file_size_mb), defaulted("budget_gb", &C::budget_gb),
                   defaulted("exclude", &C::exclude), defaulted("exclude_dirs", &C::exclude_dirs),
                   defaulted("build_dirs", &C::build_dirs),
                   defaulted("max_build_dir_files", &C::max_build_dir_files).width_name("usize"),
                   defaulted("retention_days", &C::retention_days))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<WorktreeConfig>) {
  using namespace codec;
  return record<WorktreeConfig>("WorktreeConfig", defaulted("dir", &WorktreeConfig::dir)).refuse_unknown_keys();
}
}  // namespace vantro::config

// The cost section's records are common's; their YAML form is the configuration's, so it is declared here,
// in their own namespace where the codec looks for it.
namespace vantro::common {
constexpr auto describe(codec::tag_t<ExchangeRate>) {
  using namespace codec;
  return record<ExchangeRate>("ExchangeRate", required("from", &ExchangeRate::from), required("to", &ExchangeRate::to),
                              required("rate", &ExchangeRate::rate))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<CostConfig>) {
  using namespace codec;
  return record<CostConfig>("CostConfig", defaulted("display_currency", &CostConfig::display_currency),
                            defaulted("rates", &CostConfig::rates))
      .refuse_unknown_keys();
}
}  // namespace vantro::common

namespace vantro::config {
constexpr auto describe(codec::tag_t<LimitsConfig>) {
  using namespace codec;
  return record<LimitsConfig>("LimitsConfig", defaulted("max_rounds", &LimitsConfig::max_rounds),
                              defaulted("max_depth", &LimitsConfig::max_depth),
                              defaulted("task_wait_secs", &LimitsConfig::task_wait_secs))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<MarketplaceConfig>) {
  using namespace codec;
  return record<MarketplaceConfig>("MarketplaceConfig",
                                   nullable("github_release_mirror", &MarketplaceConfig::github_release_mirror),
                                   nullable("node_dist_mirror", &MarketplaceConfig::node_dist_mirror))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<RoleSettings>) {
  using namespace codec;
  return record<RoleSettings>("RoleSettings", defaulted("models", &RoleSettings::models),
                              defaulted("params", &RoleSettings::params), nullable("thinking", &RoleSettings::thinking))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<ConfigFile>) {
  using namespace codec;
  using C = ConfigFile;
  return record<C>("ConfigFile", nullable("default_model", &C::default_model), defaulted("providers", &C::providers),
                   defaulted("llm_roles", &C::llm_roles), nullable("session", &C::session),
                   nullable("context", &C::context), nullable("tools", &C::tools), nullable("log", &C::log),
                   nullable("checkpoint", &C::checkpoint), nullable("worktree", &C::worktree),
                   nullable("cost", &C::cost), nullable("limits", &C::limits), nullable("marketplace", &C::marketplace))
      .refuse_unknown_keys();
}

// ---- price snapshot ----

constexpr auto describe(codec::tag_t<PriceFile>) {
  using namespace codec;
  return record<PriceFile>("PriceFile", required("source", &PriceFile::source),
                           required("fetched_at", &PriceFile::fetched_at), required("prices", &PriceFile::prices));
}

}  // namespace vantro::config

namespace vantro::config::detail {

// A YAML list that also takes an empty value (nothing after the key) as the empty list. Built for the
// element types named below only.
template <class X>
struct ListCodec {
  using List = std::vector<X>;
  static bool read(codec::TextReader& r, List& v);
  static bool read(const codec::BufferedValue& n, List& v, codec::TreeContext& c);
  static bool read(const codec::JsonDocument& n, List& v, codec::TreeContext& c);
  static void write(codec::JsonWriter& w, const List& v);
  static bool empty(const List& v) { return v.empty(); }
};
extern template struct ListCodec<Text>;
extern template struct ListCodec<Effort>;
extern template struct ListCodec<QuotaConfig>;
extern template struct ListCodec<ExchangeRate>;

// Parameter maps: YAML values become JSON values; an integer outside the 64-bit ranges is refused.
struct JsonMapCodec {
  static bool read(codec::TextReader& r, JsonMap& v);
  static bool read(const codec::BufferedValue& n, JsonMap& v, codec::TreeContext& c);
  static bool read(const codec::JsonDocument& n, JsonMap& v, codec::TreeContext& c);
  static void write(codec::JsonWriter& w, const JsonMap& v);
  static bool empty(const JsonMap& v) { return v.empty(); }
};

// Effort levels key the dialect's effort map; written in level order.
using EffortMap = std::map<Effort, codec::JsonDocument>;
struct EffortMapCodec {
  static bool read(codec::TextReader& r, EffortMap& v);
  static bool read(const codec::BufferedValue& n, EffortMap& v, codec::TreeContext& c);
  static bool read(const codec::JsonDocument& n, EffortMap& v, codec::TreeContext& c);
  static void write(codec::JsonWriter& w, const EffortMap& v);
  static bool empty(const EffortMap& v) { return v.empty(); }
};

// A plain YAML integer beyond the 64-bit ranges (read as a float) has no JSON form.
bool integer_out_of_range(const codec::BufferedValue& v);
bool find_integer_out_of_range(const codec::BufferedValue& v, const codec::BufferedValue*& at);
// YAML infinities and not-a-number have no JSON form either; they become null.
void null_non_finite(codec::JsonDocument& v);

}  // namespace vantro::config::detail

// Text settings read and write as strings (in YAML any scalar is taken as its text).
template <>
struct vantro::codec::Codec<vantro::config::Text> {
  static bool read(TextReader& r, config::Text& v);
  static bool read(const BufferedValue& n, config::Text& v, TreeContext& c);
  static bool read(const JsonDocument& n, config::Text& v, TreeContext& c);
  static void write(JsonWriter& w, const config::Text& v);
  static bool empty(const config::Text& v) { return v.empty(); }
};

// A quota's calendar period and week start read as their names or, as another form of the file writes
// them, as the 0-based index of the name (period 2 is month); they are written as names.
namespace vantro::config::detail {
template <class E>
struct IndexedEnumCodec {
  static bool read(codec::TextReader& r, E& v);
  static bool read(const codec::BufferedValue& n, E& v, codec::TreeContext& c);
  static bool read(const codec::JsonDocument& n, E& v, codec::TreeContext& c);
  static void write(codec::JsonWriter& w, E v);
  static bool empty(E) { return false; }
};
extern template struct IndexedEnumCodec<QuotaPeriod>;
extern template struct IndexedEnumCodec<WeekStart>;
}  // namespace vantro::config::detail
template <>
struct vantro::codec::Codec<vantro::config::QuotaPeriod>
    : vantro::config::detail::IndexedEnumCodec<vantro::config::QuotaPeriod> {};
template <>
struct vantro::codec::Codec<vantro::config::WeekStart>
    : vantro::config::detail::IndexedEnumCodec<vantro::config::WeekStart> {};

template <>
struct vantro::codec::Codec<std::vector<vantro::config::Text>>
    : vantro::config::detail::ListCodec<vantro::config::Text> {};
template <>
struct vantro::codec::Codec<std::vector<vantro::config::Effort>>
    : vantro::config::detail::ListCodec<vantro::config::Effort> {};
template <>
struct vantro::codec::Codec<std::vector<vantro::config::QuotaConfig>>
    : vantro::config::detail::ListCodec<vantro::config::QuotaConfig> {};
template <>
struct vantro::codec::Codec<std::vector<vantro::config::ExchangeRate>>
    : vantro::config::detail::ListCodec<vantro::config::ExchangeRate> {};

template <>
struct vantro::codec::Codec<vantro::config::JsonMap> : vantro::config::detail::JsonMapCodec {};
template <>
struct vantro::codec::Codec<vantro::config::detail::EffortMap> : vantro::config::detail::EffortMapCodec {};

// The settings records are read and written by many sources; their codecs are compiled once (codecs.cpp).
VANTRO_CODEC_DECLARE(vantro::config::QuotaWindow);
VANTRO_CODEC_DECLARE(vantro::config::QuotaConfig);
VANTRO_CODEC_DECLARE(vantro::config::ThinkingCapability);
VANTRO_CODEC_DECLARE(vantro::config::Pricing);
VANTRO_CODEC_DECLARE(vantro::config::ModelSettings);
VANTRO_CODEC_DECLARE(vantro::config::UsageFieldMap);
VANTRO_CODEC_DECLARE(vantro::config::GenericOpenAiDialect);
VANTRO_CODEC_DECLARE(vantro::config::Wiring);
VANTRO_CODEC_DECLARE(vantro::config::ProviderSettings);
VANTRO_CODEC_DECLARE(vantro::config::ModelsFile);
VANTRO_CODEC_DECLARE(vantro::config::AutoTitle);
VANTRO_CODEC_DECLARE(vantro::config::SessionConfig);
VANTRO_CODEC_DECLARE(vantro::config::ContextConfig);
VANTRO_CODEC_DECLARE(vantro::config::WebSearchConfig);
VANTRO_CODEC_DECLARE(vantro::config::ToolsConfig);
VANTRO_CODEC_DECLARE(vantro::config::LogConfig);
VANTRO_CODEC_DECLARE(vantro::config::CheckpointConfig);
VANTRO_CODEC_DECLARE(vantro::config::WorktreeConfig);
VANTRO_CODEC_DECLARE(vantro::config::ExchangeRate);
VANTRO_CODEC_DECLARE(vantro::config::CostConfig);
VANTRO_CODEC_DECLARE(vantro::config::LimitsConfig);
VANTRO_CODEC_DECLARE(vantro::config::MarketplaceConfig);
VANTRO_CODEC_DECLARE(vantro::config::RoleSettings);
VANTRO_CODEC_DECLARE(vantro::config::ConfigFile);
VANTRO_CODEC_DECLARE(vantro::config::PriceFile);
