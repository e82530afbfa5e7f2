#include "yaml_emitter.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vantro::config::detail {
namespace {

using codec::JsonDocument;

bool looks_special(std::string_view s) {
  static constexpr std::string_view words[] = {
      "~",    "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "yes", "Yes",
      "YES",  "no",   "No",   "NO",   "on",   "On",   "ON",   "off",   "Off",   "OFF",   "y",   "Y",
      "n",    "N",    ".inf", ".Inf", ".INF", "-.inf", "-.Inf", "-.INF", "+.inf", "+.Inf", "+.INF",
      ".nan", ".NaN", ".NAN"};
  for (auto w : words) {
    if (s == w) return true;
  }
  // Anything that starts like a number is quoted, so it never reads back as one.
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) return true;
  return false;
}

bool plain_safe(std::string_view s) {
  if (s.empty() || looks_special(s)) return false;
  if (s.front() == ' ' || s.back() == ' ') return false;
  static constexpr std::string_view indicators = "-?:,[]{}#&*!|>'\"%@`";
  if (indicators.find(s.front()) != std::string_view::npos) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) return false;
    if (c == '#' && i > 0 && s[i - 1] == ' ') return false;
    if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}') return false;
  }
  // Byte-order marks and other invisible leaders are quoted too.
  return !s.starts_with("\xEF\xBB\xBF");
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string text(std::string_view s) { return plain_safe(s) ? std::string(s) : double_quoted(s); }

std::string float_text(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  std::string out(buf, end);
  // Keep it a float when read back.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

std::string scalar(const JsonDocument& v) {
  switch (v.kind()) {
    case JsonDocument::Kind::Null: return "null";
    case JsonDocument::Kind::Bool: return v.as_bool() ? "true" : "false";
    case JsonDocument::Kind::Unsigned: return std::to_string(v.as_unsigned());
    case JsonDocument::Kind::Signed: return std::to_string(v.as_signed());
    case JsonDocument::Kind::Float: return float_text(v.as_float());
    case JsonDocument::Kind::String: return text(v.as_string());
    case JsonDocument::Kind::Array: return "[]";
    case JsonDocument::Kind::Object: return "{}";
  }
  return "null";
}

bool is_block(const JsonDocument& v) {
  return (v.is_array() && !v.as_array().empty()) || (v.is_object() && !v.as_object().empty());
}

void emit_block(std::string& out, const JsonDocument& v, std::size_t indent);

// The value after "key:" or "- ": inline scalars, or a nested block on the next lines.
void emit_value_after(std::string& out, const JsonDocument& v, std::size_t indent) {
  if (!is_block(v)) {
    out += ' ';
    out += scalar(v);
    out += '\n';
    return;
  }
  out += '\n';
  emit_block(out, v, indent);
}

void emit_block(std::string& out, const JsonDocument& v, std::size_t indent) {
  std::string pad(indent, ' ');
  if (v.is_object()) {
    for (const auto& [key, value] : v.as_object()) {
      out += pad;
      out += text(key);
      out += ':';
      emit_value_after(out, value, indent + 2);
    }
    return;
  }
  for (const auto& item : v.as_array()) {
    out += pad;
    out += '-';
    if (item.is_object() && !item.as_object().empty()) {
      // "- key: value" with the rest of the mapping aligned under the first key.
      std::string nested;
      emit_block(nested, item, indent + 2);
      out += ' ';
      out += nested.substr(indent + 2);
    } else {
      emit_value_after(out, item, indent + 2);
    }
  }
}

}  // namespace

std::string emit_yaml_entry(std::string_view key, const JsonDocument& value) {
  std::string out = text(key);
  out += ':';
  emit_value_after(out, value, 2);
  return out;
}

}  // namespace vantro::config::detail
