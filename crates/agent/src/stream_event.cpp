// Sums and counters of the turn stream's records.
#include "vantro/agent/stream_event.hpp"

#include <limits>

namespace vantro::agent {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::optional<std::uint64_t> add_optional(const std::optional<std::uint64_t>& a,
                                          const std::optional<std::uint64_t>& b) {
  if (!a) return b;
  if (!b) return a;
  return saturating_add(*a, *b);
}

}  // namespace

TokenUsage add_usage(const TokenUsage& a, const TokenUsage& b) {
  return TokenUsage{saturating_add(a.input, b.input), saturating_add(a.output, b.output),
                    add_optional(a.cache_read, b.cache_read), add_optional(a.cache_write, b.cache_write),
                    add_optional(a.reasoning, b.reasoning)};
}

void ToolStats::add(const ToolStats& more) {
  total += more.total;
  succeeded += more.succeeded;
  failed += more.failed;
  denied += more.denied;
  timed_out += more.timed_out;
  cancelled += more.cancelled;
}

void ToolStats::count(transcript::ToolStatus status) {
  ++total;
  switch (status) {
    case transcript::ToolStatus::Completed: ++succeeded; break;
    case transcript::ToolStatus::Error: ++failed; break;
    case transcript::ToolStatus::Denied: ++denied; break;
    case transcript::ToolStatus::Timeout: ++timed_out; break;
    case transcript::ToolStatus::Cancelled: ++cancelled; break;
    // A refused pre-check is a failed call.
    case transcript::ToolStatus::PrecheckFailed: ++failed; break;
  }
}

std::string_view payload_type(const StreamPayload& payload) {
  static constexpr auto kNames = codec::descriptor_v<StreamPayload>.names();
  return kNames[payload.index()];
}

}  // namespace vantro::agent
