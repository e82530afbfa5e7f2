#pragma once
// Builds event-stream frames for the tests: string headers, a payload and correct checksums, which
// a test may then corrupt.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro::llm::bedrock::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

inline std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// `raw_headers` is appended to the headers block as it stands (for other header types).
inline std::string frame(const Headers& headers, std::string_view payload, std::string_view raw_headers = {}) {
  std::string block;
  for (const auto& [name, value] : headers) {
    block.push_back(static_cast<char>(name.size()));
    block += name;
    block.push_back(7);
    block.push_back(static_cast<char>((value.size() >> 8) & 0xFF));
    block.push_back(static_cast<char>(value.size() & 0xFF));
    block += value;
  }
  block += raw_headers;
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(16 + block.size() + payload.size()));
  put_u32(out, static_cast<std::uint32_t>(block.size()));
  put_u32(out, crc_of(out));
  out += block;
  out += payload;
  put_u32(out, crc_of(out));
  return out;
}

// An event frame of the Converse stream.
inline std::string event(std::string_view type, std::string_view payload) {
  return frame({{":event-type", std::string(type)}, {":content-type", "application/json"}, {":message-type", "event"}},
               payload);
}

inline std::string delta(unsigned index, std::string_view body) {
  return event("contentBlockDelta",
               R"({"contentBlockIndex":)" + std::to_string(index) + R"(,"delta":)" + std::string(body) + "}");
}
inline std::string tool_start(unsigned index, std::string_view id, std::string_view name) {
  return event("contentBlockStart", R"({"contentBlockIndex":)" + std::to_string(index) +
                                        R"(,"start":{"toolUse":{"toolUseId":")" + std::string(id) + R"(","name":")" +
                                        std::string(name) + R"("}}})");
}
inline std::string block_stop(unsigned index) {
  return event("contentBlockStop", R"({"contentBlockIndex":)" + std::to_string(index) + "}");
}
inline std::string message_stop(std::string_view reason) {
  return event("messageStop", R"({"stopReason":")" + std::string(reason) + R"("})");
}

// A whole answer: signed reasoning, text, two tool calls with interleaved input, the stop and usage.
inline const std::string& answer_frames() {
  static const std::string frames =
      event("messageStart", R"({"role":"assistant"})") + delta(0, R"({"reasoningContent":{"text":"Think"}})") +
      delta(0, R"({"reasoningContent":{"text":" more"}})") + delta(0, R"({"reasoningContent":{"signature":"sig/"}})") +
      delta(0, R"({"reasoningContent":{"signature":"+1=="}})") + block_stop(0) + delta(1, R"({"text":"Hi"})") +
      block_stop(1) + tool_start(2, "tooluse_A", "read") + delta(2, R"({"toolUse":{"input":"{\"path\":"}})") +
      tool_start(3, "tooluse_B", "now") + delta(2, R"({"toolUse":{"input":"\"a\"}"}})") +
      delta(3, R"({"toolUse":{"input":"{}"}})") + block_stop(2) + block_stop(3) + message_stop("tool_use") +
      event("metadata", R"({"usage":{"inputTokens":10,"outputTokens":5,"cacheReadInputTokens":100,)"
                        R"("cacheWriteInputTokens":7},"metrics":{"latencyMs":5}})");
  return frames;
}

}  // namespace vantro::llm::bedrock::testing
