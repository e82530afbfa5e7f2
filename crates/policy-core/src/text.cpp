#include "vantro/policy_core/text.hpp"

#include <fstream>

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include "vantro/common/ascii.hpp"

namespace vantro::policy_core {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return common::ascii_lower(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t ulen = 0;
  u_strFromUTF8(nullptr, 0, &ulen, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return common::ascii_lower(text);
  std::u16string u(static_cast<std::size_t>(ulen), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(u.data(), ulen, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return common::ascii_lower(text);
  std::u16string lower(u.size() * 3 + 4, u'\0');
  status = U_ZERO_ERROR;
  int32_t llen = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), u.data(), ulen, "", &status);
  if (U_FAILURE(status)) return common::ascii_lower(text);
  std::string out(static_cast<std::size_t>(llen) * 4 + 4, '\0');
  int32_t olen = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &olen, lower.data(), llen, &status);
  if (U_FAILURE(status)) return common::ascii_lower(text);
  out.resize(static_cast<std::size_t>(olen));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool in_git_folder(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (common::ascii_iequals(path.substr(start, end - start), ".git")) return true;
    start = end + 1;
  }
  return false;
}

bool is_variable_name(std::string_view name) {
  if (name.empty() || !(is_ascii_alpha(name[0]) || name[0] == '_')) return false;
  for (char c : name)
    if (!(is_ascii_alnum(c) || c == '_')) return false;
  return true;
}

bool long_option_names(std::string_view word, std::string_view full) {
  if (!word.starts_with("--") || !full.starts_with("--")) return false;
  word = word.substr(0, word.find('='));
  return word.size() >= 4 && full.starts_with(word);
}

std::optional<std::string> read_text_up_to(const std::string& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(max_bytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > max_bytes) return std::nullopt;
  return text;
}

}  // namespace vantro::policy_core
