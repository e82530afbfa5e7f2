#include "vantro/codec/text_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include "vantro/codec/buffered.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/hex.hpp"
#include "vantro/codec/utf8.hpp"
#include "arena.hpp"
#include "digits.hpp"
#include "scan.hpp"
#include "storage.hpp"
#include "utf8_check.hpp"

namespace vantro::codec {
namespace {

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

std::string found_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return msg::found_unsigned(n.u);
    case Number::Kind::Signed: return msg::found_signed(n.i);
    case Number::Kind::Float: return msg::found_float(n.f);
  }
  return {};
}

// Whether the decimal digits [first, last) make a value below 2^64.
bool fits_u64(const char* first, const char* last) {
  uint64_t v = 0;
  for (; first != last; ++first) {
    const uint64_t digit = static_cast<uint64_t>(*first - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    v = v * 10 + digit;
  }
  return true;
}

}  // namespace

void TextReader::position_of(std::size_t index, uint32_t& line, uint32_t& column) const {
  uint32_t l = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (begin_[i] == '\n') {
      ++l;
      line_start = i + 1;
    }
  }
  line = l;
  column = static_cast<uint32_t>(index - line_start);
}

bool TextReader::fail_at(std::size_t index, std::string_view text) {
  uint32_t line = 0, column = 0;
  position_of(index, line, column);
  error_ = RecordReadError(std::string(text), line, column);
  failed_ = true;
  return false;
}

bool TextReader::fail(std::string_view text) { return fail_at(index(), text); }

bool TextReader::peek_fail(std::string_view text) {
  std::size_t len = static_cast<std::size_t>(end_ - begin_);
  std::size_t i = index() + 1;
  return fail_at(i < len ? i : len, text);
}

bool TextReader::fail_plain(std::string text) {
  error_ = RecordReadError(std::move(text));
  failed_ = true;
  return false;
}

void TextReader::fix_position() {
  if (failed_ && !error_.has_position()) {
    uint32_t line = 0, column = 0;
    position_of(index(), line, column);
    error_.set_position(line, column);
  }
}

bool TextReader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ == end_) return fail(msg::kEofValue);
    char c = *p_++;
    if (c != expected) return fail(msg::kExpectedIdent);
  }
  return true;
}

bool TextReader::parse_number(Number& out, bool positive) {
  const char* start = positive ? p_ : p_ - 1;
  if (p_ == end_) return fail(msg::kEofValue);
  char c = *p_++;
  uint64_t sig = 0;
  if (c == '0') {
    if (p_ != end_ && is_digit(*p_)) return peek_fail(msg::kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<uint64_t>(c - '0');
    const char* first = p_ - 1;
    p_ = read_digits(p_, end_, sig);
    // Nineteen digits always fit; from twenty on the value may not, and is read as a float when it doesn't.
    if (p_ - first >= 20 && !fits_u64(first, p_)) return parse_float_tail(out, positive, start, 0);
  } else {
    return fail(msg::kInvalidNumber);
  }
  if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
    return parse_float_tail(out, positive, start, sig);
  }
  if (positive) {
    out.kind = Number::Kind::Unsigned;
    out.u = sig;
  } else if (sig == 0) {
    out.kind = Number::Kind::Float;
    out.f = -0.0;
  } else if (sig <= (uint64_t{1} << 63)) {
    out.kind = Number::Kind::Signed;
    out.i = static_cast<int64_t>(~sig + 1);
  } else {
    out.kind = Number::Kind::Float;
    out.f = -static_cast<double>(sig);
  }
  return true;
}

bool TextReader::parse_float_tail(Number& out, bool positive, const char* start, uint64_t sig) {
  // `sig` holds the integer digits read so far, which are all of them unless they overflowed 64 bits. Up to
  // 19 digits in all are gathered into it, for the exact case below.
  const char* int_begin = positive ? start : start + 1;
  p_ = read_digits(p_, end_, sig);
  const char* int_end = p_;
  const char* frac_begin = nullptr;
  const char* frac_end = nullptr;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    frac_begin = p_;
    p_ = read_digits(p_, end_, sig);
    frac_end = p_;
    if (frac_begin == frac_end) {
      return p_ == end_ ? peek_fail(msg::kEofValue) : peek_fail(msg::kInvalidNumber);
    }
  }
  long exponent = 0;
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    bool neg = false;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
      neg = *p_ == '-';
      ++p_;
    }
    if (p_ == end_) return fail(msg::kEofValue);
    char c = *p_++;
    if (!is_digit(c)) return fail(msg::kInvalidNumber);
    exponent = c - '0';
    while (p_ != end_ && is_digit(*p_)) {
      if (exponent < 1000000) exponent = exponent * 10 + (*p_ - '0');
      ++p_;
    }
    if (neg) exponent = -exponent;
  }
  const std::size_t digits = static_cast<std::size_t>((int_end - int_begin) + (frac_end - frac_begin));
  const long exp10 = exponent - static_cast<long>(frac_end - frac_begin);
  double exact = 0;
  if (digits <= 19 && exact_decimal(sig, exp10, exact)) {
    out.kind = Number::Kind::Float;
    out.f = positive ? exact : -exact;
    return true;
  }
  double v = 0;
  auto res = std::from_chars(start, p_, v);
  if (res.ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal magnitude.
    const char* d = int_begin;
    while (d != int_end && *d == '0') ++d;
    long magnitude;
    if (d != int_end) {
      magnitude = static_cast<long>(int_end - d) + exponent;
    } else {
      long zeros = 0;
      const char* f = frac_begin;
      while (f && f != frac_end && *f == '0') {
        ++zeros;
        ++f;
      }
      magnitude = exponent - zeros;
    }
    if (magnitude > 0) return fail(msg::kNumberOutOfRange);
    v = *start == '-' ? -0.0 : 0.0;
  } else if (res.ec != std::errc()) {
    return fail(msg::kInvalidNumber);
  }
  out.kind = Number::Kind::Float;
  out.f = v;
  return true;
}

bool TextReader::validate_utf8(const char*& p) {
  const Utf8Check check =
      check_utf8_sequence(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end_));
  switch (check.status) {
    case Utf8Check::Status::ok: p += check.length; return true;
    case Utf8Check::Status::bad_lead: p_ = p + 1; return fail(msg::kInvalidCodePoint);
    case Utf8Check::Status::truncated: p_ = end_; return fail(msg::kEofString);
    case Utf8Check::Status::bad_continuation: p_ = p + check.at + 1; return fail(msg::kInvalidCodePoint);
    case Utf8Check::Status::bad_value: p_ = p + check.length; return fail(msg::kInvalidCodePoint);
  }
  return false;
}

bool TextReader::parse_string(std::string_view& out) {
  const char* start = p_;
  for (;;) {
    p_ = skip_plain(p_, end_);
    if (p_ == end_) return fail(msg::kEofString);
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return true;
    }
    if (c == '\\') return parse_string_slow(start, out);
    if (c < 0x20) {
      ++p_;
      return fail(msg::kControlCharacter);
    }
    if (c < 0x80) {
      ++p_;
      continue;
    }
    if (!validate_utf8(p_)) return false;
  }
}

bool TextReader::parse_string_slow(const char* start, std::string_view& out) {
  // Pointer and length: the iterator-pair forms are quadratic in some standard libraries.
  scratch_.assign(start, static_cast<std::size_t>(p_ - start));
  for (;;) {
    if (p_ == end_) return fail(msg::kEofString);
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      out = scratch_;
      return true;
    }
    if (c == '\\') {
      ++p_;
      if (!parse_escape()) return false;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      return fail(msg::kControlCharacter);
    }
    if (c < 0x80) {
      const char* run = p_;
      p_ = skip_plain(p_ + 1, end_);
      scratch_.append(run, static_cast<std::size_t>(p_ - run));
      continue;
    }
    const char* q = p_;
    if (!validate_utf8(p_)) return false;
    scratch_.append(q, static_cast<std::size_t>(p_ - q));
  }
}

bool TextReader::read_string_value(std::string& out) {
  const char* start = p_;
  const char* stop = skip_plain(p_, end_);
  if (stop != end_ && *stop == '"') {
    out.assign(start, static_cast<std::size_t>(stop - start));
    p_ = stop + 1;
    return true;
  }
  p_ = stop;
  return read_string_value_slow(start, out);
}

bool TextReader::read_string_value_slow(const char* start, std::string& out) {
  // Output never outruns input, so the text left bounds the string; a long text is read into storage that
  // doubles as it fills, so that the string need not take the text's whole rest at once.
  constexpr std::size_t kSequence = 8;  // an escape or a multi-byte sequence writes at most 4 bytes
  constexpr std::size_t kFirstGuess = 64;
  const std::size_t prefix = static_cast<std::size_t>(p_ - start);
  const std::size_t left = static_cast<std::size_t>(end_ - p_);
  std::size_t size = prefix + std::min(left, std::max(prefix, kFirstGuess)) + kSequence;
  out.resize(size);
  char* buf = out.data();
  std::memcpy(buf, start, prefix);
  char* w = buf + prefix;
  for (;;) {
    std::size_t room = size - static_cast<std::size_t>(w - buf);
    if (room < 2 * kSequence) {
      const std::size_t used = static_cast<std::size_t>(w - buf);
      size = 2 * size + kSequence;
      out.resize(size);
      buf = out.data();
      w = buf + used;
      room = size - used;
    }
    if (p_ == end_) return fail(msg::kEofString);
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      out.resize(static_cast<std::size_t>(w - buf));
      return true;
    }
    if (c == '\\') {
      if (end_ - p_ >= 2) {
        if (const char e = simple_escape(p_[1])) {
          *w++ = e;
          p_ += 2;
          continue;
        }
      }
      ++p_;
      int n = 0;
      if (!decode_escape(w, n)) return false;
      w += n;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      return fail(msg::kControlCharacter);
    }
    if (c < 0x80) {
      const std::size_t run = std::min(static_cast<std::size_t>(end_ - p_), room - kSequence);
      copy_plain(w, p_, p_ + run);
      continue;
    }
    const char* q = p_;
    if (!validate_utf8(p_)) return false;
    std::memcpy(w, q, static_cast<std::size_t>(p_ - q));
    w += p_ - q;
  }
}

bool TextReader::parse_escape() {
  char bytes[4];
  int n = 0;
  if (!decode_escape(bytes, n)) return false;
  scratch_.append(bytes, static_cast<std::size_t>(n));
  return true;
}

bool TextReader::decode_escape(char* out, int& n) {
  if (p_ == end_) return fail(msg::kEofString);
  char c = *p_++;
  n = 1;
  if (char e = simple_escape(c)) {
    *out = e;
    return true;
  }
  if (c != 'u') return fail(msg::kInvalidEscape);
  return decode_hex_escape(out, n);
}

// The rest of a \u escape, with the second half of a surrogate pair.
bool TextReader::decode_hex_escape(char* out, int& n) {
  auto hex4 = [this](uint32_t& v) {
    if (end_ - p_ < 4) {
      p_ = end_;
      return fail(msg::kEofString);
    }
    v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_digit_value(*p_++);
      if (h < 0) return fail(msg::kInvalidEscape);
      v = (v << 4) | static_cast<uint32_t>(h);
    }
    return true;
  };
  uint32_t n1 = 0;
  if (!hex4(n1)) return false;
  if (n1 >= 0xD800 && n1 <= 0xDBFF) {
    if (p_ == end_) return fail(msg::kEofString);
    if (*p_ != '\\') {
      ++p_;
      return fail(msg::kUnexpectedEndOfHexEscape);
    }
    ++p_;
    if (p_ == end_) return fail(msg::kEofString);
    if (*p_ != 'u') {
      ++p_;
      return fail(msg::kUnexpectedEndOfHexEscape);
    }
    ++p_;
    uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(msg::kLoneLeadingSurrogate);
    n = encode_utf8(out, 0x10000 + (((n1 - 0xD800) << 10) | (n2 - 0xDC00)));
    return true;
  }
  // A trailing half with no leading half before it.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(msg::kLoneLeadingSurrogate);
  n = encode_utf8(out, n1);
  return true;
}

bool TextReader::peek_invalid_type(std::string_view expected) {
  int c = peek();
  switch (c) {
    case 'n':
      eat();
      if (!ident("ull")) return false;
      return fail_plain(msg::invalid_type("null", expected));
    case 't':
      eat();
      if (!ident("rue")) return false;
      return fail_plain(msg::invalid_type(msg::found_bool(true), expected));
    case 'f':
      eat();
      if (!ident("alse")) return false;
      return fail_plain(msg::invalid_type(msg::found_bool(false), expected));
    case '-': {
      eat();
      Number n;
      if (!parse_number(n, false)) return false;
      return fail_plain(msg::invalid_type(found_number(n), expected));
    }
    case '"': {
      eat();
      std::string_view s;
      if (!parse_string(s)) return false;
      return fail_plain(msg::invalid_type(msg::found_string(s), expected));
    }
    case '[': return fail_plain(msg::invalid_type("sequence", expected));
    case '{': return fail_plain(msg::invalid_type("map", expected));
    default:
      if (is_digit(c)) {
        Number n;
        if (!parse_number(n, true)) return false;
        return fail_plain(msg::invalid_type(found_number(n), expected));
      }
      return peek_fail(msg::kExpectedValue);
  }
}

bool TextReader::object_colon() {
  int c = skip_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c == -1) return peek_fail(msg::kEofObject);
  return peek_fail(msg::kExpectedColon);
}

bool TextReader::end_seq() {
  int c = skip_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    if (skip_ws() == ']') return peek_fail(msg::kTrailingComma);
    return peek_fail(msg::kTrailingCharacters);
  }
  if (c == -1) return peek_fail(msg::kEofList);
  return peek_fail(msg::kTrailingCharacters);
}

bool TextReader::end_map() {
  int c = skip_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return peek_fail(msg::kTrailingComma);
  if (c == -1) return peek_fail(msg::kEofObject);
  return peek_fail(msg::kTrailingCharacters);
}

void TextReader::end_seq_after_failure() {
  Saved s = save_error();
  end_seq();
  restore_error(std::move(s));
}

void TextReader::end_map_after_failure() {
  Saved s = save_error();
  end_map();
  restore_error(std::move(s));
}

TextReader::Next TextReader::next_element(bool& first) {
  int c = skip_ws();
  if (c == ']') return Next::End;
  if (c == ',' && !first) {
    eat();
    c = skip_ws();
  } else if (c == -1) {
    peek_fail(msg::kEofList);
    return Next::Error;
  } else if (first) {
    first = false;
  } else {
    peek_fail(msg::kExpectedListCommaOrEnd);
    return Next::Error;
  }
  if (c == ']') {
    peek_fail(msg::kTrailingComma);
    return Next::Error;
  }
  if (c == -1) {
    peek_fail(msg::kEofValue);
    return Next::Error;
  }
  return Next::Item;
}

TextReader::Next TextReader::next_key(bool& first, std::string_view& key) {
  Next n = next_member(first);
  if (n != Next::Item) return n;
  // Most keys are short and plain: their closing quote is found in one look at the next sixteen bytes.
  if (const long plain = short_plain_length(p_, end_); plain >= 0) {
    key = std::string_view(p_, static_cast<std::size_t>(plain));
    p_ += plain + 1;
    return Next::Item;
  }
  return parse_string(key) ? Next::Item : Next::Error;
}

TextReader::Next TextReader::next_member(bool& first) {
  int c = skip_ws();
  if (c == '}') return Next::End;
  if (c == ',' && !first) {
    eat();
    c = skip_ws();
  } else if (c == -1) {
    peek_fail(msg::kEofObject);
    return Next::Error;
  } else if (first) {
    first = false;
  } else {
    peek_fail(msg::kExpectedObjectCommaOrEnd);
    return Next::Error;
  }
  if (c == '"') {
    eat();
    return Next::Item;
  }
  if (c == '}') {
    peek_fail(msg::kTrailingComma);
  } else if (c == -1) {
    peek_fail(msg::kEofValue);
  } else {
    peek_fail(msg::kKeyMustBeString);
  }
  return Next::Error;
}

bool TextReader::finish() {
  if (skip_ws() == -1) return true;
  return peek_fail(msg::kTrailingCharacters);
}

namespace {

// skip_value's two steps. Nothing is built and nothing recurses, so a skipped value's depth is not
// limited: it costs a byte of `open` per level. Value: another value follows; Complete: the value at hand is whole.
enum class SkipStep : uint8_t { Value, Complete, Error };

SkipStep skip_failed(TextReader& r, std::string_view text) {
  r.peek_fail(text);
  return SkipStep::Error;
}

// A value's first token: a scalar whole, or the opening of a container (with an object's first key).
SkipStep skip_value_head(TextReader& r, std::string& open) {
  const auto done = [](bool ok) { return ok ? SkipStep::Complete : SkipStep::Error; };
  const int c = r.skip_ws();
  switch (c) {
    case -1: return skip_failed(r, msg::kEofValue);
    case 'n': r.eat(); return done(r.ident("ull"));
    case 't': r.eat(); return done(r.ident("rue"));
    case 'f': r.eat(); return done(r.ident("alse"));
    case '-': {
      r.eat();
      Number n;
      return done(r.parse_number(n, false));
    }
    case '"': {
      r.eat();
      std::string_view s;
      return done(r.parse_string(s));
    }
    case '[':
      r.eat();
      if (r.skip_ws() == ']') {
        r.eat();
        return SkipStep::Complete;
      }
      open.push_back('[');
      return SkipStep::Value;
    case '{': {
      r.eat();
      const int k = r.skip_ws();
      if (k == '}') {
        r.eat();
        return SkipStep::Complete;
      }
      if (k != '"') return skip_failed(r, k == -1 ? msg::kEofObject : msg::kKeyMustBeString);
      r.eat();
      std::string_view s;
      if (!r.parse_string(s) || !r.object_colon()) return SkipStep::Error;
      open.push_back('{');
      return SkipStep::Value;
    }
    default: {
      if (!is_digit(c)) return skip_failed(r, msg::kExpectedValue);
      Number n;
      return done(r.parse_number(n, true));
    }
  }
}

// After a whole value: closes containers until one wants another value (an object's key is read here).
// A comma is by far the most frequent byte here, so it is tested first.
SkipStep skip_value_tail(TextReader& r, std::string& open) {
  while (!open.empty()) {
    const int d = r.skip_ws();
    const bool list = open.back() == '[';
    if (d == ',') {
      r.eat();
      const int k = r.skip_ws();
      if (list) return k == ']' ? skip_failed(r, msg::kTrailingComma) : SkipStep::Value;
      if (k == '"') {
        r.eat();
        std::string_view s;
        return r.parse_string(s) && r.object_colon() ? SkipStep::Value : SkipStep::Error;
      }
      if (k == '}') return skip_failed(r, msg::kTrailingComma);
      return skip_failed(r, k == -1 ? msg::kEofValue : msg::kKeyMustBeString);
    }
    if (d != (list ? ']' : '}')) {
      if (d == -1) return skip_failed(r, list ? msg::kEofList : msg::kEofObject);
      return skip_failed(r, list ? msg::kExpectedListCommaOrEnd : msg::kExpectedObjectCommaOrEnd);
    }
    r.eat();
    open.pop_back();
  }
  return SkipStep::Complete;
}

}  // namespace

bool TextReader::skip_value() {
  std::string open;  // '[' or '{' for each container still open
  for (;;) {
    SkipStep step = skip_value_head(*this, open);
    if (step == SkipStep::Error) return false;
    if (step == SkipStep::Value) continue;
    step = skip_value_tail(*this, open);
    if (step != SkipStep::Value) return step == SkipStep::Complete;
  }
}

bool TextReader::parse_buffered(BufferedValue& out) {
  int c = skip_ws();
  switch (c) {
    case -1: return peek_fail(msg::kEofValue);
    case 'n':
      eat();
      if (!ident("ull")) return false;
      out = BufferedValue::unit();
      return true;
    case 't':
      eat();
      if (!ident("rue")) return false;
      out = BufferedValue::boolean(true);
      return true;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      out = BufferedValue::boolean(false);
      return true;
    case '"': {
      eat();
      std::string_view s;
      if (!parse_string(s)) return false;
      out = BufferedValue::string(std::string(s));
      return true;
    }
    case '[': {
      if (!enter()) return false;
      eat();
      BufferedValue seq = BufferedValue::seq();
      bool first = true;
      for (;;) {
        Next n = next_element(first);
        if (n == Next::Error) return false;
        if (n == Next::End) break;
        seq.items().emplace_back();
        if (!parse_buffered(seq.items().back())) return false;
      }
      leave();
      if (!end_seq()) return false;
      out = std::move(seq);
      return true;
    }
    case '{': {
      if (!enter()) return false;
      eat();
      BufferedValue map = BufferedValue::map();
      bool first = true;
      for (;;) {
        std::string_view key;
        Next n = next_key(first, key);
        if (n == Next::Error) return false;
        if (n == Next::End) break;
        map.items().push_back(BufferedValue::string(std::string(key)));
        map.items().emplace_back();
        if (!object_colon() || !parse_buffered(map.items().back())) return false;
      }
      leave();
      if (!end_map()) return false;
      out = std::move(map);
      return true;
    }
    default: {
      bool positive = c != '-';
      if (!positive) {
        eat();
      } else if (!is_digit(c)) {
        return peek_fail(msg::kExpectedValue);
      }
      Number n;
      if (!parse_number(n, positive)) return false;
      switch (n.kind) {
        case Number::Kind::Unsigned: out = BufferedValue::unsigned_int(n.u); break;
        case Number::Kind::Signed: out = BufferedValue::signed_int(n.i); break;
        case Number::Kind::Float: out = BufferedValue::floating(n.f); break;
      }
      return true;
    }
  }
}

}  // namespace vantro::codec
