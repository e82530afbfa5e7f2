#include "vantro/llm/usage.hpp"

#include <cmath>
#include <limits>

#include "vantro/common/escape.hpp"
#include "vantro/config/model_records.hpp"

namespace vantro::llm {
namespace {

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

using OptPath = std::optional<std::string_view>;

struct Overrides {
  OptPath input, output, cache_read, cache_write, reasoning, cost;
  std::optional<bool> input_includes_cache, output_includes_reasoning;
};

// Generic so that the view points into the caller's text, never into a converted temporary.
template <class Text>
OptPath view(const std::optional<Text>& path) {
  return path ? OptPath(*path) : std::nullopt;
}

Overrides overrides_of(const config::UsageFieldMap& f) {
  return Overrides{view(f.input),     view(f.output), view(f.cache_read),     view(f.cache_write),
                   view(f.reasoning), view(f.cost),   f.input_includes_cache, f.output_includes_reasoning};
}

const Json* resolve(const Json& root, std::string_view path) {
  const Json* current = &root;
  for (;;) {
    const auto dot = path.find('.');
    const std::string_view piece = path.substr(0, dot);
    if (!current->is_object()) return nullptr;
    current = current->find(piece);
    if (current == nullptr) return nullptr;
    if (dot == std::string_view::npos) return current;
    path.remove_prefix(dot + 1);
  }
}

std::optional<std::uint64_t> to_count(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Unsigned: return v.as_unsigned();
    case Json::Kind::Signed: return 0;
    case Json::Kind::Float: {
      const double f = v.as_float();
      if (!(f > 0)) return 0;
      if (f >= 18446744073709551616.0) return kMax;
      return static_cast<std::uint64_t>(f);
    }
    default: return std::nullopt;
  }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

bool bad_path(std::string_view path) {
  return path.empty() || path.front() == '.' || path.back() == '.' || path.find("..") != std::string_view::npos;
}

UsageReport build(const Json& usage, const UsageDefaults& d, const Overrides& o) {
  UsageReport report;
  const auto input = read_usage_count(usage, d.input, o.input);
  const auto output = read_usage_count(usage, d.output, o.output);
  report.cache_read = read_usage_count(usage, d.cache_read, o.cache_read);
  report.cache_write = read_usage_count(usage, d.cache_write, o.cache_write);
  report.reasoning = read_usage_count(usage, d.reasoning, o.reasoning);
  const bool input_includes_cache = o.input_includes_cache.value_or(d.input_includes_cache);
  const bool output_includes_reasoning = o.output_includes_reasoning.value_or(d.output_includes_reasoning);
  report.output = output.value_or(0);
  if (!output_includes_reasoning && report.reasoning) report.output = saturating_add(report.output, *report.reasoning);
  report.input = input.value_or(0);
  if (!input_includes_cache) {
    if (report.cache_read) report.input = saturating_add(report.input, *report.cache_read);
    if (report.cache_write) report.input = saturating_add(report.input, *report.cache_write);
  }
  const Json* cost = nullptr;
  if (o.cost) {
    cost = resolve(usage, *o.cost);
  } else {
    for (std::string_view path : d.cost) {
      if (path.empty()) continue;
      const Json* found = resolve(usage, path);
      if (found != nullptr && found->is_number()) {
        cost = found;
        break;
      }
    }
  }
  if (cost != nullptr && cost->is_number()) report.cost = UsageCost{cost->as_double(), std::string(d.currency)};
  report.raw = usage;
  return report;
}

}  // namespace

const UsageDefaults UsageDefaults::chat_general{{"prompt_tokens", "input_tokens"},
                                                {"completion_tokens", "output_tokens"},
                                                {"prompt_tokens_details.cached_tokens", "cached_tokens"},
                                                {},
                                                {"completion_tokens_details.reasoning_tokens"},
                                                {},
                                                "USD",
                                                true,
                                                true};
const UsageDefaults UsageDefaults::chat_deepseek{{"prompt_tokens"},
                                                 {"completion_tokens"},
                                                 {"prompt_cache_hit_tokens"},
                                                 {},
                                                 {"completion_tokens_details.reasoning_tokens"},
                                                 {},
                                                 "USD",
                                                 true,
                                                 true};
const UsageDefaults UsageDefaults::chat_openrouter{{"prompt_tokens"},
                                                   {"completion_tokens"},
                                                   {"prompt_tokens_details.cached_tokens"},
                                                   {},
                                                   {"completion_tokens_details.reasoning_tokens"},
                                                   {"cost"},
                                                   "USD",
                                                   true,
                                                   true};
const UsageDefaults UsageDefaults::responses{{"input_tokens"},
                                             {"output_tokens"},
                                             {"input_tokens_details.cached_tokens"},
                                             {},
                                             {"output_tokens_details.reasoning_tokens"},
                                             {},
                                             "USD",
                                             true,
                                             true};
const UsageDefaults UsageDefaults::anthropic{{"input_tokens"},
                                             {"output_tokens"},
                                             {"cache_read_input_tokens"},
                                             {"cache_creation_input_tokens"},
                                             {},
                                             {},
                                             "USD",
                                             false,
                                             true};
const UsageDefaults UsageDefaults::gemini{{"promptTokenCount"},
                                          {"candidatesTokenCount"},
                                          {"cachedContentTokenCount"},
                                          {},
                                          {"thoughtsTokenCount"},
                                          {},
                                          "USD",
                                          true,
                                          false};
const UsageDefaults UsageDefaults::bedrock{
    {"inputTokens"}, {"outputTokens"}, {"cacheReadInputTokens"}, {"cacheWriteInputTokens"}, {}, {}, "USD", false, true};

std::optional<std::uint64_t> read_usage_count(const Json& usage, const UsageDefaults::Paths& paths,
                                              std::optional<std::string_view> override_path) {
  if (override_path) {
    const Json* found = resolve(usage, *override_path);
    return found != nullptr ? to_count(*found) : std::nullopt;
  }
  for (std::string_view path : paths) {
    if (path.empty()) continue;
    const Json* found = resolve(usage, path);
    if (found == nullptr) continue;
    if (auto count = to_count(*found)) return count;
  }
  return std::nullopt;
}

UsageReport usage_from_json(const Json& usage, const UsageDefaults& defaults) {
  return build(usage, defaults, Overrides{});
}

UsageReport usage_from_json(const Json& usage, const UsageDefaults& defaults, const config::UsageFieldMap& fields) {
  return build(usage, defaults, overrides_of(fields));
}

std::optional<std::string> check_usage_path(std::string_view quantity, std::string_view path, const Json& usage,
                                            bool required) {
  const std::string prefix = "usage_fields." + std::string(quantity);
  if (bad_path(path)) return prefix + " 的路径 " + common::quote_escaped(path) + " 无效；已忽略本次 usage";
  const Json* found = resolve(usage, path);
  if (found == nullptr) {
    if (required) return prefix + " 指向的 " + common::quote_escaped(path) + " 不存在；已忽略本次 usage";
    return std::nullopt;
  }
  const bool non_negative =
      (found->is_unsigned()) || (found->is_float() && std::isfinite(found->as_float()) && found->as_float() >= 0);
  if (!non_negative) return prefix + " 指向的 " + common::quote_escaped(path) + " 不是非负数；已忽略本次 usage";
  return std::nullopt;
}

std::expected<UsageReport, std::string> chat_usage(const Json& usage, const UsageDefaults& defaults,
                                                   const config::UsageFieldMap& fields) {
  const Overrides o = overrides_of(fields);
  const std::pair<std::string_view, OptPath> counters[] = {{"input", o.input},
                                                           {"output", o.output},
                                                           {"cache_read", o.cache_read},
                                                           {"cache_write", o.cache_write},
                                                           {"reasoning", o.reasoning}};
  for (const auto& [name, path] : counters) {
    if (!path) continue;
    const bool required = name == "input" || name == "output";
    if (auto message = check_usage_path(name, *path, usage, required)) return std::unexpected(std::move(*message));
  }
  if (o.cost) {
    if (bad_path(*o.cost))
      return std::unexpected("usage_fields.cost 的路径 " + common::quote_escaped(*o.cost) + " 无效；已忽略本次 usage");
    const Json* found = resolve(usage, *o.cost);
    if (found != nullptr && !(found->is_number() && std::isfinite(found->as_double())))
      return std::unexpected("usage_fields.cost 指向的 " + common::quote_escaped(*o.cost) +
                             " 不是有效数字；已忽略本次 usage");
  }
  return build(usage, defaults, o);
}

}  // namespace vantro::llm
