#include "vantro/tool_api/tool_output.hpp"

#include <fmt/format.h>

#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/limits.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/truncation.hpp"

namespace vantro::tool_api {
namespace {

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

std::string clean_file_name(std::string_view name) {
  std::string out;
  bool pending_space = false;
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < name.size() && chars < kMaxFileNameChars) {
    char32_t cp = 0;
    std::size_t len = common::decode_utf8(name, i, cp);
    if (len == 0) {
      // Not UTF-8: keep the name readable rather than pass the byte on.
      cp = 0xFFFD;
      len = 1;
    }
    std::string_view piece = name.substr(i, len);
    i += len;
    if (is_control(cp) || is_unicode_white_space(cp)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      ++chars;
      pending_space = false;
      if (chars == kMaxFileNameChars) break;
    }
    if (cp == 0xFFFD && piece.size() == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out += piece;
    }
    ++chars;
  }
  if (out.empty()) return "tool-output";
  return out;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

std::size_t skip_token(std::string_view s, std::size_t i) {
  while (i < s.size() && is_token_char(s[i])) ++i;
  return i;
}

std::size_t skip_ows(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// Checks `; name=value` parameters from position i to the end; value is a token or a quoted string.
bool parameters_parse(std::string_view s, std::size_t i) {
  i = skip_ows(s, i);
  while (i < s.size()) {
    if (s[i] != ';') return false;
    i = skip_ows(s, i + 1);
    if (i == s.size()) return true;
    if (s[i] == ';') continue;
    std::size_t name_end = skip_token(s, i);
    if (name_end == i || name_end == s.size() || s[name_end] != '=') return false;
    i = name_end + 1;
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\') ++i;
        ++i;
      }
      if (i >= s.size()) return false;
      ++i;
    } else {
      std::size_t value_end = skip_token(s, i);
      if (value_end == i) return false;
      i = value_end;
    }
    i = skip_ows(s, i);
  }
  return true;
}

}  // namespace

std::string normalize_mime_type(std::string_view text) {
  std::string_view s = trim_unicode_white_space(text);
  std::size_t type_end = skip_token(s, 0);
  if (type_end == 0 || type_end == s.size() || s[type_end] != '/') return "application/octet-stream";
  std::size_t sub_end = skip_token(s, type_end + 1);
  if (sub_end == type_end + 1 || !parameters_parse(s, sub_end)) return "application/octet-stream";
  return common::ascii_lower(s.substr(0, sub_end));
}

AttachedFileParts attached_file_parts(const objects::ObjectId& id, std::string_view name, std::string_view mime_type,
                                      std::uint64_t bytes) {
  std::string clean = clean_file_name(name);
  std::string mime = normalize_mime_type(mime_type);
  transcript::tool_display::File card{clean, mime, bytes, std::nullopt, id.to_string()};
  return AttachedFileParts{
      ToolContent::File{clean, std::move(mime), id, bytes},
      ToolDisplay(std::move(card)),
      ObjectRef{id, std::move(clean), ObjectRole::Output},
  };
}

ToolOutput ToolOutput::attach_file(AttachedFileParts parts) && {
  content.push_back({std::move(parts.file)});
  displays.push_back(std::move(parts.card));
  objects.push_back(std::move(parts.reference));
  return std::move(*this);
}

ToolOutput ToolOutput::from_truncated(TruncatedText truncated) {
  ToolOutput out;
  return std::move(out).push_truncated(std::move(truncated));
}

ToolOutput ToolOutput::push_truncated(TruncatedText truncated) && {
  content.push_back({ToolContent::Text{std::move(truncated.text)}});
  displays.push_back(std::move(truncated.display));
  objects.push_back(std::move(truncated.object));
  return std::move(*this);
}

std::string ToolOutput::joined_text() const {
  std::string out;
  bool first = true;
  for (const ToolContent& part : content) {
    if (!first) out.push_back('\n');
    first = false;
    if (const auto* text = std::get_if<ToolContent::Text>(&part.value)) {
      out += text->text;
    } else {
      const auto& file = std::get<ToolContent::File>(part.value);
      out += fmt::format("[file: {} ({}, {} bytes)]", file.name, file.mime_type, file.bytes);
    }
  }
  return out;
}

}  // namespace vantro::tool_api
