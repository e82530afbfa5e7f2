#include "yaml_emitter.hpp"

#include "vantro/common/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace vantro::config::detail {
namespace {

using codec::JsonDocument;

bool looks_special(std::string_view s) {
  static constexpr std::string_view words[] = {
      "~",    "null", "Null", "NULL",  "true",  "True",  "TRUE",  "false", "False", "FALSE", "yes",  "Yes", "YES",
      "no",   "No",   "NO",   "on",    "On",    "ON",    "off",   "Off",   "OFF",   "y",     "Y",    "n",   "N",
      ".inf", ".Inf", ".INF", "-.inf", "-.Inf", "-.INF", "+.inf", "+.Inf", "+.INF", ".nan",  ".NaN", ".NAN"};
  for (auto w : words) {
    if (s == w) return true;
  }
  // Anything that starts like a number is quoted, so it never reads back as one.
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) return true;
  return false;
}

// Characters that YAML takes as line breaks, or that the reader refuses outside escapes: they never
// stand raw in a plain scalar.
bool plain_forbidden(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return true;
  if (cp >= 0x80 && cp <= 0x9F) return true;  // C1 controls, NEL among them
  return cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

bool plain_safe(std::string_view s) {
  if (s.empty() || looks_special(s)) return false;
  if (s.front() == ' ' || s.back() == ' ') return false;
  static constexpr std::string_view indicators = "-?:,[]{}#&*!|>'\"%@`";
  if (indicators.find(s.front()) != std::string_view::npos) return false;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) return false;
    if (c == '#' && i > 0 && s[i - 1] == ' ') return false;
    if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}') return false;
    char32_t cp = 0;
    const std::size_t len = common::decode_utf8(s, i, cp);
    if (len == 0 || plain_forbidden(cp)) return false;
    i += len;
  }
  return true;
}

// Escapes for everything the reader would refuse raw or read as a line break.
void append_escaped(std::string& out, char32_t cp) {
  char buf[12];
  switch (cp) {
    case 0x85: out += "\\N"; return;
    case 0x2028: out += "\\L"; return;
    case 0x2029: out += "\\P"; return;
    default: break;
  }
  if (cp <= 0xFF) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  }
  out += buf;
}

// The text in double quotes; the caller has checked that it is UTF-8.
std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = common::decode_utf8(s, i, cp);
    if (len == 0) {
      // Not reached through write_config_yaml, which refuses such text first.
      out.push_back(s[i++]);
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (plain_forbidden(cp)) {
          append_escaped(out, cp);
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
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

std::optional<std::string> unwritable_text(std::string_view key, const JsonDocument& value) {
  auto bad = [](std::string_view t) { return common::first_invalid_utf8(t).has_value(); };
  if (bad(key)) return "the key of " + std::string(key.size() > 40 ? key.substr(0, 40) : key) + " is not UTF-8";
  std::vector<const JsonDocument*> pending{&value};
  while (!pending.empty()) {
    const JsonDocument* v = pending.back();
    pending.pop_back();
    if (v->is_string() && bad(v->as_string())) return "a text under " + std::string(key) + " is not UTF-8";
    if (v->is_array()) {
      for (const auto& item : v->as_array()) pending.push_back(&item);
    } else if (v->is_object()) {
      for (const auto& [k, member] : v->as_object()) {
        if (bad(k)) return "a key under " + std::string(key) + " is not UTF-8";
        pending.push_back(&member);
      }
    }
  }
  return std::nullopt;
}

std::string emit_yaml_entry(std::string_view key, const JsonDocument& value) {
  std::string out = text(key);
  out += ':';
  emit_value_after(out, value, 2);
  return out;
}

}  // namespace vantro::config::detail
