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
  return frame({{":event-type", std::string(type)}, {":content-type", "application/json"},
                {":message-type", "event"}},
               payload);
}

}  // namespace vantro::llm::bedrock::testing
