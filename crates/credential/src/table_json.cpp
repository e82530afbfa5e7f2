#include "table_json.hpp"

#include <cstdint>
#include <cstdio>

#include "text.hpp"
#include "vantro/common/escape.hpp"

namespace vantro::credential::detail {
namespace {

void append_string(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// A strict reader of one JSON object of strings. Descriptions give a position, never the text read.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::expected<SecretTable, std::string> object() {
    SecretTable table;
    skip_white();
    if (!eat('{')) return fail("expected `{`");
    skip_white();
    if (!eat('}')) {
      for (;;) {
        skip_white();
        if (peek() != '"') return fail("expected a member name");
        std::string name;
        if (auto r = string(name); !r) return std::unexpected(r.error());
        skip_white();
        if (!eat(':')) return fail("expected `:`");
        skip_white();
        if (peek() != '"') return fail("expected a string value");
        std::string value;
        if (auto r = string(value); !r) {
          wipe(value);
          return std::unexpected(r.error());
        }
        auto [it, inserted] = table.try_emplace(std::move(name));
        if (!inserted) wipe(it->second);
        it->second = std::move(value);
        skip_white();
        if (eat(',')) continue;
        if (eat('}')) break;
        return fail("expected `,` or `}`");
      }
    }
    skip_white();
    if (pos_ != s_.size()) return fail("trailing characters");
    return table;
  }

 private:
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void skip_white() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  std::unexpected<std::string> fail(std::string_view what) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return std::unexpected(std::string(what) + " at line " + std::to_string(line) + " column " +
                           std::to_string(column));
  }

  std::expected<std::uint32_t, std::string> hex4() {
    if (pos_ + 4 > s_.size()) return fail("EOF while parsing a string");
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return fail("invalid escape");
    }
    return v;
  }

  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::expected<void, std::string> string(std::string& out) {
    ++pos_;  // opening quote
    const std::size_t start = pos_;
    for (;;) {
      if (pos_ >= s_.size()) return fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        break;
      }
      if (c < 0x20) return fail("control character while parsing a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= s_.size()) return fail("EOF while parsing a string");
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return std::unexpected(hi.error());
          std::uint32_t cp = *hi;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!eat('\\') || !eat('u')) return fail("unexpected end of hex escape");
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default: return fail("invalid escape");
      }
    }
    if (!is_valid_utf8(s_.substr(start, pos_ - 1 - start))) return fail("invalid unicode in string");
    return {};
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<std::string, std::string> encode_table(const SecretTable& table) {
  std::string out;
  out.reserve(128);
  out += '{';
  bool first = true;
  for (const auto& [name, secret] : table) {
    if (!is_valid_utf8(name)) {
      wipe(out);
      return std::unexpected("an entry name is not valid UTF-8");
    }
    if (!is_valid_utf8(secret)) {
      wipe(out);
      return std::unexpected("the secret of entry " + common::quote_escaped(name) + " is not valid UTF-8");
    }
    if (!first) out += ',';
    first = false;
    append_string(out, name);
    out += ':';
    append_string(out, secret);
  }
  out += '}';
  return out;
}

std::expected<SecretTable, std::string> decode_table(std::string_view text) { return Reader(text).object(); }

}  // namespace vantro::credential::detail
