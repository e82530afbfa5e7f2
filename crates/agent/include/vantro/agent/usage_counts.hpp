#pragma once
// Token counts and tool-call counters: the one declaration that the turn stream, the turn state and the usage
// reports all read and write.

#include <cstdint>
#include <optional>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"

namespace vantro::transcript {
enum class ToolStatus : std::uint8_t;
}  // namespace vantro::transcript

namespace vantro::agent {

// Token counts; the three optional counts are left out when absent, and no value differs from 0.
struct TokenUsage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::optional<std::uint64_t> cache_read{};
  std::optional<std::uint64_t> cache_write{};
  std::optional<std::uint64_t> reasoning{};
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};
constexpr auto describe(codec::tag_t<TokenUsage>) {
  using namespace codec;
  return record<TokenUsage>("TokenUsage", required("input", &TokenUsage::input),
                            required("output", &TokenUsage::output), omissible("cache_read", &TokenUsage::cache_read),
                            omissible("cache_write", &TokenUsage::cache_write),
                            omissible("reasoning", &TokenUsage::reasoning));
}

// Sums with saturation; optional counts stay absent only when both sides lack them.
TokenUsage add_usage(const TokenUsage& a, const TokenUsage& b);

// Outcome counts of tool calls, each a 32-bit count.
struct ToolStats {
  std::uint32_t total = 0;
  std::uint32_t succeeded = 0;
  std::uint32_t failed = 0;
  std::uint32_t denied = 0;
  std::uint32_t timed_out = 0;
  std::uint32_t cancelled = 0;
  // Counts one finished call under its status.
  void count(transcript::ToolStatus status);
  void add(const ToolStats& more);
  friend bool operator==(const ToolStats&, const ToolStats&) = default;
};
constexpr auto describe(codec::tag_t<ToolStats>) {
  using namespace codec;
  return record<ToolStats>("ToolStats", required("total", &ToolStats::total),
                           required("succeeded", &ToolStats::succeeded), required("failed", &ToolStats::failed),
                           required("denied", &ToolStats::denied), required("timed_out", &ToolStats::timed_out),
                           required("cancelled", &ToolStats::cancelled));
}

}  // namespace vantro::agent

// Compiled once, in src/stream_event_codecs.cpp.
VANTRO_CODEC_DECLARE(vantro::agent::TokenUsage);
VANTRO_CODEC_DECLARE(vantro::agent::ToolStats);
