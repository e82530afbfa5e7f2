// Pasted content: the strict base64 of the page, the safe file name, and a store that never reuses a name.
#include <glib.h>

#include <chrono>
#include <system_error>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/base64.hpp"
#include "vantro/desktop/attachments.hpp"

namespace vantro::desktop {
namespace {

bool kept(gunichar c) {
  if (c == '-' || c == '.' || c == '_') return true;
  if (g_unichar_isalpha(c)) return true;
  const auto type = g_unichar_type(c);
  return type == G_UNICODE_DECIMAL_NUMBER || type == G_UNICODE_LETTER_NUMBER || type == G_UNICODE_OTHER_NUMBER;
}

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string safe_paste_name(std::string_view name) {
  std::string out;
  bool only_marks = true;
  const char* p = name.data();
  const char* end = name.data() + name.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back('_');
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (kept(c)) {
      out.append(p, next);
      if (c != '_' && c != '.') only_marks = false;
    } else {
      out.push_back('_');
    }
    p = next;
  }
  return only_marks ? "pasted.bin" : out;
}

std::expected<std::string, std::string> decode_paste(std::string_view text) {
  // The reasons name the first fault the way the page's users see them from other tools.
  std::size_t data_end = text.size();
  while (data_end > 0 && text[data_end - 1] == '=') --data_end;
  auto invalid = [](std::size_t i, unsigned char c) {
    return std::unexpected("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (symbol_value(c) < 0 && c != '=') return invalid(i, c);
  }
  // "=" only as the last one or two characters.
  for (std::size_t i = 0; i < data_end; ++i) {
    if (text[i] == '=') return invalid(i, '=');
  }
  if (text.size() - data_end > 2) return invalid(data_end, '=');
  if (data_end % 4 == 1) return std::unexpected("Invalid input length: " + std::to_string(data_end));
  if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid padding"));
  if (data_end > 0 && data_end % 4 != 0) {
    const auto last = symbol_value(static_cast<unsigned char>(text[data_end - 1]));
    const int unused = data_end % 4 == 2 ? 0x0f : 0x03;
    if ((last & unused) != 0) {
      return std::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data_end - 1])) +
                             ", offset " + std::to_string(data_end - 1) + ".");
    }
  }
  auto bytes = common::base64_decode(text);
  if (!bytes) return std::unexpected(std::string("Invalid padding"));
  return std::move(*bytes);
}

std::expected<PickedFile, std::string> save_pasted_bytes(const std::filesystem::path& folder, std::string_view name,
                                                         std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  const std::string safe = safe_paste_name(name);
  for (int attempt = 1;; ++attempt) {
    std::string file = std::to_string(millis) + "-";
    if (attempt > 1) file.append(std::to_string(attempt)).append("-");
    file.append(safe);
    auto created = common::create_file_exclusive(folder / file, bytes);
    if (!created) return std::unexpected(created.error().code.message());
    if (*created) return picked_file_from_path(folder / file);
  }
}

}  // namespace vantro::desktop
