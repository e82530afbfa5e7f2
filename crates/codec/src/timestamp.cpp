#include "vantro/codec/timestamp.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "vantro/codec/codecs.hpp"

namespace vantro::codec {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

void append_padded(std::string& out, int64_t v, int width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (int n = static_cast<int>(r.ptr - buf); n < width; ++n) out.push_back('0');
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kShort = "premature end of input";
constexpr const char* kLong = "trailing input";
constexpr const char* kRange = "input is out of range";

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool at_end() const { return i_ == s_.size(); }
  char peek() const { return s_[i_]; }
  void skip() { ++i_; }
  // Exactly n digits.
  bool digits(int n, int64_t& out, const char*& error) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      if (at_end()) return (error = kShort, false);
      char c = s_[i_];
      if (c < '0' || c > '9') return (error = kInvalid, false);
      out = out * 10 + (c - '0');
      ++i_;
    }
    return true;
  }
  bool expect(char c, const char*& error) {
    if (at_end()) return (error = kShort, false);
    if (s_[i_] != c) return (error = kInvalid, false);
    ++i_;
    return true;
  }
  void skip_space() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool take_word_ci(std::string_view w) {
    if (s_.size() - i_ < w.size()) return false;
    for (std::size_t k = 0; k < w.size(); ++k) {
      char c = s_[i_ + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (c != w[k]) return false;
    }
    i_ += w.size();
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Timestamp Timestamp::from_sys(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  int64_t ns = t.time_since_epoch().count();
  int64_t secs = ns / kNanosPerSecond;
  int64_t rem = ns % kNanosPerSecond;
  if (rem < 0) {
    rem += kNanosPerSecond;
    --secs;
  }
  return {secs, static_cast<uint32_t>(rem)};
}

std::chrono::sys_time<std::chrono::nanoseconds> Timestamp::to_sys() const {
  uint32_t n = nanos >= kNanosPerSecond ? nanos - static_cast<uint32_t>(kNanosPerSecond) : nanos;
  int64_t s = nanos >= kNanosPerSecond ? seconds + 1 : seconds;
  return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(s * kNanosPerSecond + n));
}

std::string format_rfc3339(const Timestamp& t) {
  int64_t days = t.seconds / 86400;
  int64_t sod = t.seconds % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  std::string out;
  out.reserve(32);
  if (y >= 0 && y <= 9999) {
    append_padded(out, y, 4);
  } else {
    out.push_back(y < 0 ? '-' : '+');
    append_padded(out, y < 0 ? -y : y, 4);
  }
  out.push_back('-');
  append_padded(out, m, 2);
  out.push_back('-');
  append_padded(out, d, 2);
  out.push_back('T');
  int64_t sec = sod % 60;
  uint32_t nanos = t.nanos;
  if (nanos >= kNanosPerSecond) {
    nanos -= static_cast<uint32_t>(kNanosPerSecond);
    sec += 1;  // a leap second is second 60 of the minute before it
  }
  append_padded(out, sod / 3600, 2);
  out.push_back(':');
  append_padded(out, (sod / 60) % 60, 2);
  out.push_back(':');
  append_padded(out, sec, 2);
  if (nanos != 0) {
    out.push_back('.');
    if (nanos % 1'000'000 == 0) {
      append_padded(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      append_padded(out, nanos / 1'000, 6);
    } else {
      append_padded(out, nanos, 9);
    }
  }
  out.push_back('Z');
  return out;
}

bool parse_rfc3339(std::string_view text, Timestamp& out, std::string& error) {
  Cursor c(text);
  const char* err = nullptr;
  int64_t year, month, day, hour, minute, second;
  auto failed = [&] {
    error = err;
    return false;
  };
  if (!c.digits(4, year, err) || !c.expect('-', err) || !c.digits(2, month, err) || !c.expect('-', err) ||
      !c.digits(2, day, err)) {
    return failed();
  }
  if (c.at_end()) return (err = kShort, failed());
  if (c.peek() != 'T' && c.peek() != 't' && c.peek() != ' ') return (err = kInvalid, failed());
  c.skip();
  if (!c.digits(2, hour, err) || !c.expect(':', err) || !c.digits(2, minute, err) || !c.expect(':', err) ||
      !c.digits(2, second, err)) {
    return failed();
  }
  int64_t nanos = 0;
  if (!c.at_end() && c.peek() == '.') {
    c.skip();
    int n = 0;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      if (n < 9) nanos = nanos * 10 + (c.peek() - '0');
      ++n;
      c.skip();
    }
    if (n == 0) return (err = c.at_end() ? kShort : kInvalid, failed());
    for (; n < 9; ++n) nanos *= 10;
  }
  c.skip_space();
  int64_t offset = 0;
  if (c.at_end()) return (err = kShort, failed());
  if (c.peek() == 'Z' || c.peek() == 'z') {
    c.skip();
  } else if (c.take_word_ci("UTC")) {
  } else if (c.peek() == '+' || c.peek() == '-') {
    bool neg = c.peek() == '-';
    c.skip();
    int64_t oh, om;
    if (!c.digits(2, oh, err)) return failed();
    if (!c.at_end() && c.peek() == ':') c.skip();
    if (!c.digits(2, om, err)) return failed();
    if (oh > 23 || om > 59) return (err = kRange, failed());
    offset = (oh * 60 + om) * 60 * (neg ? -1 : 1);
  } else {
    return (err = kInvalid, failed());
  }
  c.skip_space();
  if (!c.at_end()) return (err = kLong, failed());
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60) {
    return (err = kRange, failed());
  }
  if (day > days_in_month(year, static_cast<unsigned>(month))) return (err = kRange, failed());
  bool leap = second == 60;
  if (leap) {
    second = 59;
    nanos += kNanosPerSecond;
  }
  int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  out.seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  out.nanos = static_cast<uint32_t>(nanos);
  return true;
}

bool Codec<Timestamp>::read(TextReader& r, Timestamp& v) {
  std::string text;
  int c = r.skip_ws();
  if (c == -1) return r.peek_fail(msg::kEofValue);
  if (c != '"') {
    r.peek_invalid_type(expecting);
    r.fix_position();
    return false;
  }
  if (!Codec<std::string>::read(r, text)) return false;
  std::string error;
  if (parse_rfc3339(text, v, error)) return true;
  r.fail_plain(std::move(error));
  r.fix_position();
  return false;
}

bool Codec<Timestamp>::read(const BufferedValue& n, Timestamp& v, TreeContext& c) {
  std::optional<std::string_view> text = tree::text_of(n);
  if (!text) return c.fail(n, msg::invalid_type(found(n, c), expecting));
  std::string error;
  if (parse_rfc3339(*text, v, error)) return true;
  return c.fail(n, std::move(error));
}

bool Codec<Timestamp>::read(const JsonDocument& n, Timestamp& v, TreeContext& c) {
  if (!n.is_string()) return c.fail(n, msg::invalid_type(found(n), expecting));
  std::string error;
  if (parse_rfc3339(n.as_string(), v, error)) return true;
  return c.fail(n, std::move(error));
}

namespace {

// The wire carries only what its readers take back: a time outside the years 0000-9999 (a file's mtime on
// some file systems) is written as the nearest end of that span instead of in the signed form they refuse.
Timestamp readable(const Timestamp& t) {
  static constexpr int64_t kFirst = -62'167'219'200;  // 0000-01-01T00:00:00Z
  static constexpr int64_t kLast = 253'402'300'799;   // 9999-12-31T23:59:59Z
  if (t.seconds < kFirst) return {kFirst, 0};
  if (t.seconds > kLast || (t.seconds == kLast && t.nanos >= kNanosPerSecond)) {
    return {kLast, static_cast<uint32_t>(kNanosPerSecond - 1)};
  }
  return t;
}

}  // namespace

void Codec<Timestamp>::write(JsonWriter& w, const Timestamp& v) { w.string(format_rfc3339(readable(v))); }

namespace {

// Whole seconds that a signed 64-bit nanosecond count holds with any fraction, a leap second included.
constexpr int64_t kInstantSecondsLimit = std::numeric_limits<int64_t>::max() / kNanosPerSecond - 2;

bool to_instant(const Timestamp& t, std::chrono::sys_time<std::chrono::nanoseconds>& out) {
  if (t.seconds > kInstantSecondsLimit || t.seconds < -kInstantSecondsLimit) return false;
  out = t.to_sys();
  return true;
}

}  // namespace

bool Codec<std::chrono::sys_time<std::chrono::nanoseconds>>::read(TextReader& r, Instant& v) {
  Timestamp t;
  if (!Codec<Timestamp>::read(r, t)) return false;
  if (to_instant(t, v)) return true;
  r.fail_plain(kRange);
  r.fix_position();
  return false;
}

bool Codec<std::chrono::sys_time<std::chrono::nanoseconds>>::read(const BufferedValue& n, Instant& v, TreeContext& c) {
  Timestamp t;
  if (!Codec<Timestamp>::read(n, t, c)) return false;
  return to_instant(t, v) || c.fail(n, kRange);
}

bool Codec<std::chrono::sys_time<std::chrono::nanoseconds>>::read(const JsonDocument& n, Instant& v, TreeContext& c) {
  Timestamp t;
  if (!Codec<Timestamp>::read(n, t, c)) return false;
  return to_instant(t, v) || c.fail(n, kRange);
}

void Codec<std::chrono::sys_time<std::chrono::nanoseconds>>::write(JsonWriter& w, const Instant& v) {
  Codec<Timestamp>::write(w, Timestamp::from_sys(v));
}

}  // namespace vantro::codec
