#include "vantro/file_tools/edit_matching.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "vantro/tool_api/text.hpp"
#include "vantro/common/replace_all.hpp"
#include "vantro/common/utf8_bom.hpp"

namespace vantro::file_tools {
namespace {

using common::replace_all;

std::string_view drop_bom(std::string_view text) { return text.starts_with(common::kUtf8Bom) ? text.substr(3) : text; }

void push_edit_variant(std::vector<EditVariant>& list, std::string old_text, std::string new_text) {
  if (old_text.empty() || old_text == new_text) return;
  EditVariant pair{std::move(old_text), std::move(new_text)};
  if (std::find(list.begin(), list.end(), pair) != list.end()) return;
  list.push_back(std::move(pair));
}

std::string to_convention(std::string_view text, bool crlf) {
  std::string lf = replace_all(text, "\r\n", "\n");
  return crlf ? replace_all(lf, "\n", "\r\n") : lf;
}

void add_edit_variant(std::string_view file_text, std::vector<EditVariant>& list, std::string_view old_text,
                      std::string_view new_text) {
  bool crlf = file_text.find("\r\n") != std::string_view::npos;
  std::string old_conv = to_convention(old_text, crlf);
  std::string new_conv = to_convention(new_text, crlf);
  if (old_conv == old_text && new_conv != new_text) {
    push_edit_variant(list, std::string(old_text), new_conv);
    push_edit_variant(list, std::string(old_text), std::string(new_text));
    return;
  }
  push_edit_variant(list, std::string(old_text), std::string(new_text));
  if (old_conv != old_text) push_edit_variant(list, old_conv, new_conv);
}

// The text without its white space: every other character, in order.
std::string squeeze(std::string_view text) {
  std::string out;
  out.reserve(text.size());  // growing by doubling would hold two copies of a large text at once
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = common::decode_utf8(text, i, cp);
    if (n == 0) {
      n = 1;
      cp = 0xFFFD;
    }
    if (!common::is_unicode_white_space(cp)) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

// Ranges of the squeezed text (ascending, not overlapping) as ranges of the text, found in one more pass
// over it: from the start of a range's first character to the end of its last. A range that starts or
// ends inside a character has no such span and is dropped. No table per character: a large file is
// held in its squeezed copy only.
std::vector<ByteRange> map_squeezed(std::string_view text, const std::vector<ByteRange>& squeezed) {
  std::vector<ByteRange> out;
  std::size_t k = 0, at = 0;  // the next range; the squeezed offset of the character at i
  std::optional<std::size_t> begin;
  for (std::size_t i = 0; i < text.size() && k < squeezed.size();) {
    char32_t cp = 0;
    std::size_t n = common::decode_utf8(text, i, cp);
    if (n == 0) {
      n = 1;
      cp = 0xFFFD;
    }
    if (!common::is_unicode_white_space(cp)) {
      while (k < squeezed.size() && !begin && squeezed[k].first < at) ++k;
      if (k < squeezed.size() && !begin && squeezed[k].first == at) begin = i;
      if (begin && squeezed[k].second <= at + n) {
        if (squeezed[k].second == at + n) out.push_back({*begin, i + n});
        begin.reset();
        ++k;
      }
      at += n;
    }
    i += n;
  }
  return out;
}

std::string hint_normal_form(std::string_view text) {
  std::string lf = replace_all(text, "\r\n", "\n");
  std::string out;
  std::size_t start = 0;
  while (start <= lf.size()) {
    std::size_t end = lf.find('\n', start);
    if (end == std::string::npos) end = lf.size();
    std::string_view line = common::trim_unicode_white_space(std::string_view(lf).substr(start, end - start));
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<EditVariant> build_edit_variants(std::string_view file_text, std::string_view old_string,
                                             std::string_view new_string) {
  std::string_view old_text = drop_bom(old_string);
  std::string_view new_text = drop_bom(new_string);
  std::vector<EditVariant> list;
  add_edit_variant(file_text, list, old_text, new_text);
  if (auto stripped_old = strip_line_number_prefixes(old_text)) {
    auto stripped_new = strip_line_number_prefixes(new_text);
    add_edit_variant(file_text, list, *stripped_old, stripped_new ? *stripped_new : std::string(new_text));
  }
  return list;
}

std::optional<std::string> strip_line_number_prefixes(std::string_view text) {
  std::string lf = replace_all(text, "\r\n", "\n");
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t end = lf.find('\n', start);
    if (end == std::string::npos) {
      pieces.push_back(std::string_view(lf).substr(start));
      break;
    }
    pieces.push_back(std::string_view(lf).substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string_view> kept;
  bool numbered = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    if (piece.empty()) {
      if (i + 1 != pieces.size()) return std::nullopt;
      kept.push_back(piece);
      break;
    }
    std::size_t p = 0;
    while (p < piece.size() && piece[p] == ' ') ++p;
    std::size_t digits = p;
    while (p < piece.size() && piece[p] >= '0' && piece[p] <= '9') ++p;
    if (p == digits || p == piece.size() || piece[p] != '\t') return std::nullopt;
    kept.push_back(piece.substr(p + 1));
    numbered = true;
  }
  if (!numbered) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\n';
    out += kept[i];
  }
  return out;
}

std::vector<ByteRange> find_exact(std::string_view text, std::string_view needle) {
  std::vector<ByteRange> out;
  if (needle.empty()) return out;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    out.push_back({at, at + needle.size()});
  }
  return out;
}

std::vector<ByteRange> find_ignoring_whitespace(std::string_view text, std::string_view needle) {
  std::string squeezed_needle = squeeze(needle);
  if (squeezed_needle.empty()) return {};
  return map_squeezed(text, find_exact(squeeze(text), squeezed_needle));
}

EditMatchCounts count_edit_matches(std::string_view file_text, const EditVariant& variant) {
  return {find_exact(file_text, variant.old_text).size(), find_ignoring_whitespace(file_text, variant.old_text).size()};
}

std::string edit_miss_hint(std::string_view file_text, std::string_view old_string) {
  std::string needle = hint_normal_form(old_string);
  if (!needle.empty() && hint_normal_form(file_text).find(needle) != std::string::npos) {
    return " The text is present but its whitespace differs \u2014 copy the exact spaces, tabs and line breaks.";
  }
  std::string lf = replace_all(old_string, "\r\n", "\n");
  std::string_view first;
  for (std::string_view line : lines_of(lf)) {
    std::string_view trimmed = common::trim_unicode_white_space(line);
    if (trimmed.size() > 4) {
      first = trimmed;
      break;
    }
  }
  if (first.empty()) return {};
  std::string file_lf = replace_all(file_text, "\r\n", "\n");
  std::size_t number = 0;
  for (std::string_view line : lines_of(file_lf)) {
    ++number;
    if (common::trim_unicode_white_space(line) == first) {
      return fmt::format(
          " A line matching the start of old_string is at line {}, but the text around it differs \u2014 re-read "
          "there and widen old_string.",
          number);
    }
  }
  return {};
}

}  // namespace vantro::file_tools
