#include "vantro/codec/writer.hpp"

#include <charconv>
#include <cstring>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/codec/number_format.hpp"

namespace vantro::codec {
namespace {

// True when any of the 8 bytes is a quote, a backslash or a control character.
inline bool needs_escape(uint64_t v) {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t highs = 0x8080808080808080ULL;
  auto zero = [](uint64_t x) { return (x - ones) & ~x & highs; };
  uint64_t below = (v - ones * 0x20) & ~v & highs;
  return (below | zero(v ^ (ones * 0x22)) | zero(v ^ (ones * 0x5C))) != 0;
}

}  // namespace

void JsonWriter::append_quoted(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p != end) {
    while (end - p >= 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      if (needs_escape(v)) break;
      p += 8;
    }
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    out.append(run, p);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(buf, 6);
      }
    }
    ++p;
    run = p;
  }
  out.append(run, p);
  out.push_back('"');
}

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
  JsonWriter w(out);
  w.document(d);
  return out;
}

std::string to_json_pretty(const JsonDocument& d) {
  std::string out;
  JsonWriter w(out, true);
  w.document(d);
  return out;
}

}  // namespace vantro::codec
