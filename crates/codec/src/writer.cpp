#include "vantro/codec/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/codec/hex.hpp"
#include "vantro/codec/number_format.hpp"
#include "scan.hpp"
#include "utf8_check.hpp"

namespace vantro::codec {
namespace {

// Length of the valid UTF-8 sequence at p (p < end, *p >= 0x80), or 0.
inline int utf8_length(const unsigned char* p, const unsigned char* end) {
  const Utf8Check check = check_utf8_sequence(p, end);
  return check.status == Utf8Check::Status::ok ? check.length : 0;
}

// Bytes that end a plain run: controls, the quote, the backslash and every non-ASCII byte (checked as UTF-8).
constexpr std::array<bool, 256> kEndsPlain = [] {
  std::array<bool, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) t[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
  return t;
}();

// True when `s` can be copied between quotes as it is. Whole blocks go through the vector scan; the rest of a
// long string is one more block that overlaps it, and a short string is looked up byte by byte.
bool is_plain(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  constexpr std::size_t kBlock = 16;
  if (n < kBlock) {
    for (std::size_t i = 0; i < n; ++i)
      if (kEndsPlain[static_cast<unsigned char>(p[i])]) return false;
    return true;
  }
  const char* blocks_end = p + (n & ~(kBlock - 1));
  if (skip_plain(p, blocks_end) != blocks_end) return false;
  return n % kBlock == 0 || skip_plain(p + n - kBlock, p + n) == p + n;
}

}  // namespace

namespace {

// Appends the escaped bytes of `s` (no quotes) at `w`; returns the end. `w` has room for 6 bytes
// per input byte.
char* escape_into(char* w, std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  while (p != end) {
    copy_plain(w, p, end);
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
        *w++ = hex_digit(c >> 4);
        *w++ = hex_digit(c);
    }
  }
  return w;
}

// Large strings are escaped in slices so that the worst-case room stays small. A slice ends before a
// character it would cut, or the character's two halves would each be taken for bytes that are not UTF-8.
constexpr std::size_t kSlice = 4096;

std::string_view next_slice(std::string_view s) {
  if (s.size() <= kSlice) return s;
  std::size_t n = kSlice;
  while (n > kSlice - 3 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

void JsonWriter::append_quoted(std::string& out, std::string_view s) {
  // Most strings (every key among them) need no escape: one scan and one copy of the exact size.
  if (is_plain(s)) {
    const std::size_t old = out.size();
    const std::size_t total = old + s.size() + 2;
#if defined(__cpp_lib_string_resize_and_overwrite)
    // The size handed to the callback is not to be trusted (some libraries pass the capacity).
    out.resize_and_overwrite(total, [&](char* buf, std::size_t) {
      buf[old] = '"';
      if (!s.empty()) std::memcpy(buf + old + 1, s.data(), s.size());  // an empty view may hold no pointer
      buf[total - 1] = '"';
      return total;
    });
#else
    out.push_back('"');
    out.append(s);
    out.push_back('"');
#endif
    return;
  }
  out.push_back('"');
  while (!s.empty()) {
    std::string_view part = next_slice(s);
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

// Writes straight into the string's bytes: the string is kept at its full size while writing
// and cut to what was written at the end. The write position travels as a plain pointer (kept
// in a register), and `room` moves it when the string has to grow.
class Sink {
 public:
  explicit Sink(std::string& s) : s_(s) {
    std::size_t n = s_.size();
    extend(std::max(s_.capacity(), n + 256));
    start_ = s_.data() + n;
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  char* start() const { return start_; }
  void finish(char* w) { s_.resize(static_cast<std::size_t>(w - s_.data())); }

  // `w` moved to where at least `k` bytes can be written.
  char* room(char* w, std::size_t k) {
    if (static_cast<std::size_t>(end_ - w) < k) return grow(w, k);
    return w;
  }

 private:
  char* grow(char* w, std::size_t k) {
    std::size_t n = static_cast<std::size_t>(w - s_.data());
    extend(std::max(n + k, s_.size() * 2));
    return s_.data() + n;
  }
  // Grows the string without filling the new bytes: they are written before they are kept.
  void extend(std::size_t size) {
#if defined(__cpp_lib_string_resize_and_overwrite)
    s_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
#else
    s_.resize(size);
#endif
    end_ = s_.data() + s_.size();
  }

  std::string& s_;
  char* start_ = nullptr;
  char* end_ = nullptr;
};

template <std::size_t N>
char* put_literal(Sink& out, char* w, const char (&t)[N]) {
  w = out.room(w, N);
  std::memcpy(w, t, N - 1);
  return w + (N - 1);
}

char* put_char(Sink& out, char* w, char c) {
  w = out.room(w, 1);
  *w = c;
  return w + 1;
}

char* put_quoted(Sink& out, char* w, std::string_view t) {
  w = out.room(w, std::min(t.size(), kSlice) * 6 + 2);
  *w++ = '"';
  while (t.size() > kSlice) {
    const std::string_view part = next_slice(t);
    w = escape_into(w, part);
    t.remove_prefix(part.size());
    w = out.room(w, std::min(t.size(), kSlice) * 6 + 1);
  }
  w = escape_into(w, t);
  *w++ = '"';
  return w;
}

// A scalar, a string or an empty container.
char* write_leaf(Sink& out, char* w, const JsonDocument& d) {
  switch (d.kind()) {
    case JsonDocument::Kind::Null: return put_literal(out, w, "null");
    case JsonDocument::Kind::Bool: return d.as_bool() ? put_literal(out, w, "true") : put_literal(out, w, "false");
    case JsonDocument::Kind::Unsigned: w = out.room(w, 24); return std::to_chars(w, w + 24, d.as_unsigned()).ptr;
    case JsonDocument::Kind::Signed: w = out.room(w, 24); return std::to_chars(w, w + 24, d.as_signed()).ptr;
    case JsonDocument::Kind::Float: w = out.room(w, kNumberRoom); return format_double(w, d.as_float());
    case JsonDocument::Kind::String: return put_quoted(out, w, d.as_string());
    case JsonDocument::Kind::Array: return put_literal(out, w, "[]");
    case JsonDocument::Kind::Object: return put_literal(out, w, "{}");
  }
  return w;
}

// An array or object being written, and the index of its next element.
struct OpenContainer {
  const JsonDocument* d;
  std::size_t next;
};

// The next element of the innermost open container, its separator and key written; containers that
// are done are closed. Null when the whole document is written.
template <class Close, class Separate>
const JsonDocument* next_to_write(std::vector<OpenContainer>& open, Close close, Separate separate) {
  while (!open.empty()) {
    OpenContainer& top = open.back();
    const bool is_array = top.d->is_array();
    if (top.next == (is_array ? top.d->as_array().size() : top.d->as_object().size())) {
      close(is_array);
      open.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    if (is_array) {
      separate(i, nullptr);
      return &top.d->as_array()[i];
    }
    const JsonMember& m = top.d->as_object()[i];
    separate(i, &m.first);
    return &m.second;
  }
  return nullptr;
}

// The compact text of a document, without the writer's separator bookkeeping. Iterative, so that
// a deep tree built in code cannot exhaust the stack.
char* write_compact(Sink& out, char* w, const JsonDocument& root) {
  std::vector<OpenContainer> open;
  auto close = [&](bool is_array) { w = put_char(out, w, is_array ? ']' : '}'); };
  auto separate = [&](std::size_t i, const JsonKey* key) {
    if (i) w = put_char(out, w, ',');
    if (key) {
      w = put_quoted(out, w, *key);
      w = put_char(out, w, ':');
    }
  };
  for (const JsonDocument* d = &root; d; d = next_to_write(open, close, separate)) {
    if ((d->is_array() && !d->as_array().empty()) || (d->is_object() && !d->as_object().empty())) {
      w = put_char(out, w, d->is_array() ? '[' : '{');
      open.push_back({d, 0});
    } else {
      w = write_leaf(out, w, *d);
    }
  }
  return w;
}

void write_compact(std::string& out, const JsonDocument& d) {
  // A tree read from text writes back to about that size.
  out.reserve(out.size() + d.parsed_size() + d.parsed_size() / 16);
  Sink sink(out);
  sink.finish(write_compact(sink, sink.start(), d));
}

}  // namespace

void JsonWriter::unsigned_int(uint64_t v) {
  prefix();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
  need_comma_ = true;
}

void JsonWriter::signed_int(int64_t v) {
  prefix();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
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

void JsonWriter::document(const JsonDocument& root) {
  if (!pretty_) {
    prefix();
    write_compact(out_, root);
    need_comma_ = true;
    return;
  }
  std::vector<OpenContainer> open;
  auto close = [this](bool is_array) { is_array ? end_array() : end_object(); };
  auto separate = [this](std::size_t, const JsonKey* k) {
    if (k) key(*k);
  };
  for (const JsonDocument* d = &root; d; d = next_to_write(open, close, separate)) {
    switch (d->kind()) {
      case JsonDocument::Kind::Null: null(); break;
      case JsonDocument::Kind::Bool: boolean(d->as_bool()); break;
      case JsonDocument::Kind::Unsigned: unsigned_int(d->as_unsigned()); break;
      case JsonDocument::Kind::Signed: signed_int(d->as_signed()); break;
      case JsonDocument::Kind::Float: number(d->as_float()); break;
      case JsonDocument::Kind::String: string(d->as_string()); break;
      case JsonDocument::Kind::Array:
        begin_array();
        open.push_back({d, 0});
        break;
      case JsonDocument::Kind::Object:
        begin_object();
        open.push_back({d, 0});
        break;
    }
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
