#pragma once
// Decoding a byte stream that arrives in pieces (a pipe) as one UTF-8 text: a character cut between
// two pieces is held back and decoded whole, never turned into U+FFFD.

#include <string>
#include <string_view>
#include <utility>

namespace vantro::common {

class Utf8StreamDecoder {
 public:
  // The text of everything up to the last complete character of `bytes` (after what was held back).
  // Ill-formed bytes become U+FFFD exactly as utf8_lossy of the whole stream would give them.
  std::string decode(std::string_view bytes);
  // The bytes held back: the start of a character whose rest has not arrived (at most three bytes).
  const std::string& pending() const { return pending_; }
  // Hands the held-back bytes to the caller (a new owner of the stream) and forgets them.
  std::string take_pending() { return std::exchange(pending_, {}); }
  // At the end of the stream: the held-back bytes, as utf8_lossy gives them.
  std::string finish();

 private:
  std::string pending_;
};

}  // namespace vantro::common
