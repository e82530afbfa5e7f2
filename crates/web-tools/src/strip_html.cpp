// The four passes of strip_html.

#include "vantro/web_tools/strip_html.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::web_tools {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_tag(std::string_view text, std::size_t lt) {
  if (lt + 1 >= text.size()) return false;
  const char next = text[lt + 1];
  return is_ascii_letter(next) || next == '/' || next == '!' || next == '?';
}

bool tag_ends_line(std::string_view tag) {
  static constexpr std::array<std::string_view, 17> kBlocks = {"p",   "li",    "tr",      "h1",      "h2",        "h3",
                                                               "h4",  "h5",    "h6",      "ul",      "ol",        "div",
                                                               "pre", "table", "article", "section", "blockquote"};
  const bool closing = tag.starts_with('/');
  const std::size_t from = tag.find_first_not_of('/');
  if (from == std::string_view::npos) return false;
  const std::string_view rest = tag.substr(from);
  const std::string_view name = rest.substr(0, rest.find_first_of("/ "));
  if (name == "br") return true;
  if (!closing) return false;
  for (std::string_view block : kBlocks)
    if (name == block) return true;
  return false;
}

std::string drop_tags(std::string_view text) {
  std::string out;
  std::string tag;
  bool in_tag = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<' && starts_tag(text, i)) {
      in_tag = true;
      tag.clear();
    } else if (c == '>' && in_tag) {
      if (tag_ends_line(tag)) out.push_back('\n');
      in_tag = false;
    } else if (in_tag) {
      tag.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The scalar value of "#65", "#x41", "#+65"; nothing when the form is not exactly that.
std::optional<char32_t> numeric_reference(std::string_view name) {
  int base = 10;
  std::string_view digits = name.substr(1);
  if (digits.starts_with('x')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::optional<std::string> decode_reference(std::string_view raw) {
  const std::string name = common::ascii_lower(raw);
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos" || name == "#39") return "'";
  if (name == "nbsp") return " ";
  if (name == "ndash") return "\u2013";
  if (name == "mdash") return "\u2014";
  if (name == "hellip") return "\u2026";
  if (!name.starts_with('#')) return std::nullopt;
  const auto cp = numeric_reference(name);
  if (!cp) return std::nullopt;
  std::string out;
  common::append_utf8(out, *cp);
  return out;
}

// The window of at most 12 bytes from the "&", shortened so that it never ends inside a character.
std::string_view reference_window(std::string_view text, std::size_t amp) {
  std::size_t end = std::min(text.size(), amp + 12);
  while (end > amp + 1 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(amp, end - amp);
}

std::string decode_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    const std::string_view window = reference_window(text, i);
    const std::size_t semi = window.find(';');
    if (semi != std::string_view::npos) {
      if (auto decoded = decode_reference(window.substr(1, semi - 1))) {
        out += *decoded;
        i += semi + 1;
        continue;
      }
    }
    out.push_back('&');
    ++i;
  }
  return out;
}

std::string tidy_lines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = common::trim_unicode_white_space(text.substr(start, end - start));
    if (!line.empty()) {
      if (!out.empty()) out.push_back('\n');
      out += line;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string remove_blocks(std::string_view text, std::string_view open, std::string_view close) {
  const std::string lower = common::ascii_lower(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = lower.find(open, pos);
    if (at == std::string::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, at - pos));
    // The search for the close starts at the opener itself, so "<!-->" is a whole comment.
    const std::size_t end = lower.find(close, at);
    if (end == std::string::npos) return out;
    pos = end + close.size();
  }
}

std::string strip_html(std::string_view html) {
  std::string text = remove_blocks(html, "<script", "</script>");
  text = remove_blocks(text, "<style", "</style>");
  text = remove_blocks(text, "<!--", "-->");
  return tidy_lines(decode_references(drop_tags(text)));
}

}  // namespace vantro::web_tools
