// Chat folder names and their creation without clobbering a folder another chat holds.
#include "workspaces/chat_dir.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <cerrno>

#include "vantro/common/utf8.hpp"

namespace vantro::engine::workspaces {
namespace {

constexpr std::size_t kMaxSlugChars = 40;

bool is_alphanumeric(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace

std::string chat_dir_slug(std::string_view name) {
  const std::string_view text = common::trim_unicode_white_space(name);
  std::string out;
  std::size_t written = 0;
  for (std::size_t i = 0; i < text.size() && written < kMaxSlugChars;) {
    char32_t cp = 0;
    std::size_t len = common::decode_utf8(text, i, cp);
    if (len == 0) {
      ++i;
      continue;
    }
    const std::string_view bytes = text.substr(i, len);
    i += len;
    if (cp == U' ') {
      out += '-';
    } else if (cp == U'-' || cp == U'_' || is_alphanumeric(cp)) {
      out += bytes;
    } else {
      continue;
    }
    ++written;
  }
  const auto first = out.find_first_not_of("-_.");
  if (first == std::string::npos) return "chat";
  const auto last = out.find_last_not_of("-_.");
  return out.substr(first, last - first + 1);
}

std::optional<std::filesystem::path> create_unique_dir(const std::filesystem::path& parent, const std::string& base) {
  for (int i = 0; i < 100; ++i) {
    auto candidate = parent / (i == 0 ? base : base + "-" + std::to_string(i));
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace vantro::engine::workspaces
