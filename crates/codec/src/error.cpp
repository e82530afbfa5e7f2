#include "vantro/codec/error.hpp"

#include "vantro/codec/hex.hpp"
#include "vantro/codec/messages.hpp"
#include "vantro/codec/number_format.hpp"
#include "vantro/codec/utf8.hpp"

namespace vantro::codec {

std::string RecordReadError::message() const {
  if (!has_position()) return text_;
  return text_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

namespace msg {
namespace {

// Names come from the input: a control character in one must not reach a log or a terminal as itself.
void append_shown_name(std::string& out, std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0 &&
                    static_cast<unsigned char>(name[i + 1]) >= 0x80;
    if (c >= 0x20 && c != 0x7F && !c1) {
      out.push_back(name[i]);
      continue;
    }
    const unsigned code = c1 ? static_cast<unsigned char>(name[++i]) : c;
    out += "\\u{";
    if (code >= 0x10) out.push_back(hex_digit(code >> 4));
    out.push_back(hex_digit(code & 0xF));
    out += "}";
  }
}

}  // namespace

std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) {
    out.append("`").append(names[0]).append("`");
  } else if (names.size() == 2) {
    out.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
  } else {
    out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      out.append("`").append(names[i]).append("`");
    }
  }
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}

std::string invalid_length(uint64_t n, std::string_view expected) {
  std::string s = "invalid length ";
  s.append(std::to_string(n)).append(", expected ").append(expected);
  return s;
}

std::string missing_field(std::string_view key) {
  std::string s = "missing field `";
  s.append(key).append("`");
  return s;
}

std::string duplicate_field(std::string_view key) {
  std::string s = "duplicate field `";
  append_shown_name(s, key);
  s.append("`");
  return s;
}

std::string duplicate_entry(std::string_view key) {
  std::string s = "duplicate entry with key `";
  append_shown_name(s, key);
  s.append("`");
  return s;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string s = "unknown variant `";
  append_shown_name(s, name);
  s.append("`, ");
  if (names.empty()) return s + "there are no variants";
  return s + "expected " + name_list(names);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> names) {
  std::string s = "unknown field `";
  append_shown_name(s, key);
  s.append("`, ");
  if (names.empty()) return s + "there are no fields";
  return s + "expected " + name_list(names);
}

std::string found_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }
std::string found_unsigned(uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_signed(int64_t v) { return "integer `" + std::to_string(v) + "`"; }

std::string found_float(double v) {
  std::string s = "floating point `";
  if (v != v) {
    s += "NaN";
  } else if (v == __builtin_inf()) {
    s += "inf";
  } else if (v == -__builtin_inf()) {
    s += "-inf";
  } else {
    append_double_plain(s, v);
  }
  s += "`";
  return s;
}

namespace {

void append_debug_char(std::string& out, char32_t c) {
  switch (c) {
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\\': out += "\\\\"; return;
    case '"': out += "\\\""; return;
    case 0: out += "\\0"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) {
    out += "\\u{";
    if (c >= 0x10) out.push_back(hex_digit(c >> 4));
    out.push_back(hex_digit(c));
    out += "}";
    return;
  }
  append_utf8(out, c);
}

}  // namespace

std::string found_char(char32_t c) {
  std::string s = "character `";
  if (c == '\'') {
    s += "\\'";
  } else if (c == '"') {
    s += "\"";
  } else {
    append_debug_char(s, c);
  }
  s += "`";
  return s;
}

std::string found_string(std::string_view text) {
  std::string s = "string \"";
  s.reserve(text.size() + 10);
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      append_debug_char(s, c);
      ++i;
    } else {
      // Strings held here are UTF-8; copy the sequence as it stands.
      std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      s.append(text.substr(i, len));
      i += len;
    }
  }
  s += "\"";
  return s;
}

std::string with_elements(std::string_view expecting, std::size_t n) {
  std::string s(expecting);
  s += " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  return s;
}

std::string elements_in_sequence(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace msg
}  // namespace vantro::codec
