#include "vantro/llm/split_surrogates.hpp"

namespace vantro::llm {
namespace {

constexpr std::size_t kEscape = 6;  // \uXXXX

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A "\u" escape of a high (D800-DBFF) or low (DC00-DFFF) surrogate starts at `at`.
bool surrogate_at(std::string_view text, std::size_t at, bool high) {
  if (at + kEscape > text.size() || text[at] != '\\' || (text[at + 1] != 'u' && text[at + 1] != 'U')) return false;
  for (std::size_t i = at + 2; i < at + kEscape; ++i)
    if (!is_hex(text[i])) return false;
  if (text[at + 1] != 'u' || (text[at + 2] != 'd' && text[at + 2] != 'D')) return false;
  const char third = static_cast<char>(text[at + 3] | 0x20);
  return high ? (third >= '8' && third <= '9') || third == 'a' || third == 'b' : third >= 'c' && third <= 'f';
}

// The character at `at` is not itself escaped by a backslash run before it.
bool unescaped(std::string_view text, std::size_t at) {
  std::size_t slashes = 0;
  while (at > slashes && text[at - slashes - 1] == '\\') ++slashes;
  return slashes % 2 == 0;
}

}  // namespace

std::optional<std::string> SplitSurrogates::join(std::string_view payload, bool& dropped) {
  dropped = false;
  if (held_.empty() && payload.find("\\u") == std::string_view::npos) return std::nullopt;
  std::string text(payload);
  bool changed = false;
  if (!held_.empty()) {
    bool joined = false;
    // A real quote before a low surrogate can only open a string.
    for (std::size_t q = text.find('"'); q != std::string::npos; q = text.find('"', q + 1)) {
      if (!unescaped(text, q) || !surrogate_at(text, q + 1, false)) continue;
      text.insert(q + 1, held_);
      joined = changed = true;
      break;
    }
    dropped = !joined;
    held_.clear();
  }
  // From the back, so that the last one is the one held.
  for (std::size_t q = text.rfind('"'); q != std::string::npos && q >= kEscape; q = text.rfind('"', q - 1)) {
    const std::size_t at = q - kEscape;
    if (!unescaped(text, q) || !surrogate_at(text, at, true) || !unescaped(text, at)) continue;
    if (held_.empty()) held_ = text.substr(at, kEscape);
    text.erase(at, kEscape);
    changed = true;
    q = at;
    if (q == 0) break;
  }
  if (!changed) return std::nullopt;
  return text;
}

}  // namespace vantro::llm
