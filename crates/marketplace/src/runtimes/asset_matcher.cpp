// Release asset names a runtime accepts, and the digest token of a checksum file.

#include <algorithm>

#include "vantro/common/ascii.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/marketplace/runtimes/catalogue.hpp"

namespace vantro::marketplace::runtimes {

AssetMatcher AssetMatcher::exact(std::string name) {
  AssetMatcher m;
  m.accepted_ = std::move(name);
  return m;
}

AssetMatcher AssetMatcher::any_of(std::vector<AssetPattern> patterns) {
  AssetMatcher m;
  m.accepted_ = std::move(patterns);
  return m;
}

bool AssetMatcher::matches(std::string_view name) const {
  if (const auto* exact = std::get_if<std::string>(&accepted_)) return name == *exact;
  const auto& patterns = std::get<std::vector<AssetPattern>>(accepted_);
  return std::any_of(patterns.begin(), patterns.end(), [&](const AssetPattern& p) {
    // The prefix and the suffix may overlap in a short name.
    return p.suffix ? name.starts_with(p.prefix) && name.ends_with(*p.suffix) : name == p.prefix;
  });
}

std::string AssetMatcher::describe() const {
  if (const auto* exact = std::get_if<std::string>(&accepted_)) return *exact;
  std::string out;
  for (const auto& p : std::get<std::vector<AssetPattern>>(accepted_)) {
    if (!out.empty()) out += " or ";
    out += p.prefix;
    if (p.suffix) out += '*' + *p.suffix;
  }
  return out;
}

bool is_lower_sha256(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> find_sha256_token(std::string_view text) {
  std::size_t i = 0;
  std::size_t start = 0;
  auto piece = [&](std::size_t end) -> std::optional<std::string> {
    const std::string_view token = text.substr(start, end - start);
    if (token.size() != 64 || !std::all_of(token.begin(), token.end(), [](char c) { return common::is_hex_digit(c); }))
      return std::nullopt;
    return common::ascii_lower(token);
  };
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = common::decode_utf8(text, i, cp);
    if (len == 0) {
      ++i;  // a stray byte belongs to the piece it sits in
      continue;
    }
    if (common::is_unicode_white_space(cp)) {
      if (auto found = piece(i)) return found;
      start = i + len;
    }
    i += len;
  }
  return piece(text.size());
}

}  // namespace vantro::marketplace::runtimes
