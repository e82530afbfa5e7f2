#include "vantro/codec/writer.hpp"

#include <charconv>
#include <cstring>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/codec/number_format.hpp"
#include "scan.hpp"

namespace vantro::codec {
namespace {

// Length of the valid UTF-8 sequence at p (p < end, *p >= 0x80), or 0.
inline int utf8_length(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  int len;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (end - p < len) return 0;
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return len;
}

}  // namespace

namespace {

// Appends the escaped bytes of `s` (no quotes) at `w`; returns the end. `w` has room for 6 bytes
// per input byte.
char* escape_into(char* w, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  const char* p = s.data();
  const char* end = p + s.size();
  while (p != end) {
    const char* plain = skip_plain(p, end);
    std::memcpy(w, p, static_cast<std::size_t>(plain - p));
    w += plain - p;
    p = plain;
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // Text that is not UTF-8 would make the whole output unreadable: such bytes become U+FFFD.
      int len = utf8_length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
      if (len == 0) {
        std::memcpy(w, "\xEF\xBF\xBD", 3);
        w += 3;
        ++p;
      } else {
        std::memcpy(w, p, static_cast<std::size_t>(len));
        w += len;
        p += len;
      }
      continue;
    }
    ++p;
    if (c >= 0x20 && c != '"' && c != '\\') {
      *w++ = static_cast<char>(c);
      continue;
    }
    *w++ = '\\';
    switch (c) {
      case '"': *w++ = '"'; break;
      case '\\': *w++ = '\\'; break;
      case '\b': *w++ = 'b'; break;
      case '\t': *w++ = 't'; break;
      case '\n': *w++ = 'n'; break;
      case '\f': *w++ = 'f'; break;
      case '\r': *w++ = 'r'; break;
      default:
        *w++ = 'u';
        *w++ = '0';
        *w++ = '0';
        *w++ = hex[c >> 4];
        *w++ = hex[c & 0xF];
    }
  }
  return w;
}

}  // namespace

void JsonWriter::append_quoted(std::string& out, std::string_view s) {
  // Large strings go in slices so that the worst-case room stays small.
  constexpr std::size_t kSlice = 4096;
  out.push_back('"');
  while (!s.empty()) {
    std::string_view part = s.substr(0, kSlice);
    s.remove_prefix(part.size());
    std::size_t old = out.size();
#if defined(__cpp_lib_string_resize_and_overwrite)
    out.resize_and_overwrite(old + part.size() * 6, [&](char* buf, std::size_t) {
      return static_cast<std::size_t>(escape_into(buf + old, part) - buf);
    });
#else
    out.resize(old + part.size() * 6);
    out.resize(static_cast<std::size_t>(escape_into(out.data() + old, part) - out.data()));
#endif
  }
  out.push_back('"');
}

namespace {

void append_unsigned(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_signed(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The compact text of a document, without the writer's separator bookkeeping.
void write_compact(std::string& out, const JsonDocument& d) {
  switch (d.kind()) {
    case JsonDocument::Kind::Null: out.append("null"); break;
    case JsonDocument::Kind::Bool: out.append(d.as_bool() ? "true" : "false"); break;
    case JsonDocument::Kind::Unsigned: append_unsigned(out, d.as_unsigned()); break;
    case JsonDocument::Kind::Signed: append_signed(out, d.as_signed()); break;
    case JsonDocument::Kind::Float: append_double(out, d.as_float()); break;
    case JsonDocument::Kind::String: JsonWriter::append_quoted(out, d.as_string()); break;
    case JsonDocument::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : d.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_compact(out, e);
      }
      out.push_back(']');
      break;
    }
    case JsonDocument::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& m : d.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        JsonWriter::append_quoted(out, m.first);
        out.push_back(':');
        write_compact(out, m.second);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

void JsonWriter::unsigned_int(uint64_t v) {
  prefix();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

void JsonWriter::signed_int(int64_t v) {
  prefix();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

void JsonWriter::number(double v) {
  prefix();
  append_double(out_, v);
  need_comma_ = true;
}

void JsonWriter::number_f32(float v) {
  prefix();
  append_float(out_, v);
  need_comma_ = true;
}

void JsonWriter::key(std::string_view k) {
  if (need_comma_) out_.push_back(',');
  if (pretty_) newline();
  append_quoted(out_, k);
  if (pretty_) {
    out_.append(": ");
  } else {
    out_.push_back(':');
  }
  need_comma_ = false;
  after_key_ = true;
}

void JsonWriter::document(const JsonDocument& d) {
  if (!pretty_) {
    prefix();
    write_compact(out_, d);
    need_comma_ = true;
    return;
  }
  switch (d.kind()) {
    case JsonDocument::Kind::Null: null(); break;
    case JsonDocument::Kind::Bool: boolean(d.as_bool()); break;
    case JsonDocument::Kind::Unsigned: unsigned_int(d.as_unsigned()); break;
    case JsonDocument::Kind::Signed: signed_int(d.as_signed()); break;
    case JsonDocument::Kind::Float: number(d.as_float()); break;
    case JsonDocument::Kind::String: string(d.as_string()); break;
    case JsonDocument::Kind::Array:
      begin_array();
      for (const auto& e : d.as_array()) document(e);
      end_array();
      break;
    case JsonDocument::Kind::Object:
      begin_object();
      for (const auto& m : d.as_object()) {
        key(m.first);
        document(m.second);
      }
      end_object();
      break;
  }
}

std::string to_json(const JsonDocument& d) {
  std::string out;
  write_compact(out, d);
  return out;
}

std::string to_json_pretty(const JsonDocument& d) {
  std::string out;
  JsonWriter w(out, true);
  w.document(d);
  return out;
}

}  // namespace vantro::codec
