#pragma once
// Characters outside the BMP written as two "\u" escapes can be cut between two streamed payloads
// by servers that slice text by UTF-16 units. Each payload alone is then invalid JSON; this joins
// the halves back at the text level before the payload is parsed.

#include <optional>
#include <string>
#include <string_view>

namespace vantro::llm {

class SplitSurrogates {
 public:
  // The payload to parse in place of `payload`, or nullopt when it is to be parsed unchanged. A held
  // high surrogate goes in front of the first low one that opens a string of the payload; a high surrogate
  // that closes a string is taken out and held for the next payload. `dropped` is set when a held
  // one found no partner.
  std::optional<std::string> join(std::string_view payload, bool& dropped);

 private:
  std::string held_;  // the six characters of the escape
};

}  // namespace vantro::llm
