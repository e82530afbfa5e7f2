// The time texts, read strictly: the first fault found while scanning decides the reason, and values
// are only judged once the whole text has been scanned.

#include "text_forms.hpp"

#include <cstdio>

namespace vantro::time_tools {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Exactly `n` digits.
  std::expected<std::int64_t, std::string_view> digits(std::size_t n) {
    std::int64_t value = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (at_end()) return std::unexpected(kTooShort);
      const char c = text_[pos_];
      if (c < '0' || c > '9') return std::unexpected(kInvalid);
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }

  // From `min` to `max` digits; the value must stay below 10^15.
  std::expected<std::int64_t, std::string_view> digits_between(std::size_t min, std::size_t max) {
    std::int64_t value = 0;
    std::size_t taken = 0;
    while (taken < max && !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (taken >= 15) return std::unexpected(kOutOfRange);
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++taken;
    }
    if (taken >= min) return value;
    return std::unexpected(at_end() ? kTooShort : kInvalid);
  }

  std::expected<void, std::string_view> expect(std::string_view choices) {
    if (at_end()) return std::unexpected(kTooShort);
    if (choices.find(text_[pos_]) == std::string_view::npos) return std::unexpected(kInvalid);
    ++pos_;
    return {};
  }

  bool take(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool at_end() const { return pos_ >= text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

#define VT_TRY(var, expr) \
  auto var = (expr);      \
  if (!var) return std::unexpected(var.error())

#define VT_TRY_VOID(expr) \
  if (auto ok_ = (expr); !ok_) return std::unexpected(ok_.error())

bool valid_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= days_in_month(year, static_cast<unsigned>(month));
}

}  // namespace

std::expected<Timestamp, std::string_view> scan_rfc3339(std::string_view text) {
  Scanner s(text);
  VT_TRY(year, s.digits(4));
  VT_TRY_VOID(s.expect("-"));
  VT_TRY(month, s.digits(2));
  VT_TRY_VOID(s.expect("-"));
  VT_TRY(day, s.digits(2));
  VT_TRY_VOID(s.expect("Tt "));
  VT_TRY(hour, s.digits(2));
  VT_TRY_VOID(s.expect(":"));
  VT_TRY(minute, s.digits(2));
  VT_TRY_VOID(s.expect(":"));
  VT_TRY(second, s.digits(2));
  std::uint32_t nanos = 0;
  if (s.take('.')) {
    std::uint32_t scale = 100000000;
    std::size_t taken = 0;
    while (s.peek() >= '0' && s.peek() <= '9') {
      if (scale > 0) {
        nanos += static_cast<std::uint32_t>(s.peek() - '0') * scale;
        scale /= 10;
      }
      s.take(s.peek());
      ++taken;
    }
    if (taken == 0) return std::unexpected(s.at_end() ? kTooShort : kInvalid);
  }
  std::int32_t offset = 0;
  if (s.at_end()) return std::unexpected(kTooShort);
  if (s.peek() == 'Z' || s.peek() == 'z') {
    s.take(s.peek());
  } else {
    const char sign = s.peek();
    VT_TRY_VOID(s.expect("+-"));
    VT_TRY(oh, s.digits(2));
    VT_TRY_VOID(s.expect(":"));
    VT_TRY(om, s.digits(2));
    if (*oh > 23 || *om > 59) return std::unexpected(kOutOfRange);
    offset = static_cast<std::int32_t>(*oh * 3600 + *om * 60) * (sign == '-' ? -1 : 1);
  }
  if (!s.at_end()) return std::unexpected(kTrailing);
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
    return std::unexpected(kOutOfRange);
  if (!valid_date(*year, *month, *day)) return std::unexpected(kOutOfRange);
  const std::int64_t days = days_from_civil({*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)});
  // A leap second reads as the first second after it.
  const std::int64_t local = days * 86400 + *hour * 3600 + *minute * 60 + *second;
  return Timestamp{{local - offset, nanos}, offset};
}

std::expected<std::int64_t, std::string_view> scan_plain_date(std::string_view text) {
  Scanner s(text);
  std::int64_t sign = 1;
  if (s.peek() == '+' || s.peek() == '-') {
    sign = s.peek() == '-' ? -1 : 1;
    s.take(s.peek());
  }
  VT_TRY(year, s.digits_between(1, 15));
  VT_TRY_VOID(s.expect("-"));
  VT_TRY(month, s.digits_between(1, 2));
  VT_TRY_VOID(s.expect("-"));
  VT_TRY(day, s.digits_between(1, 2));
  if (!s.at_end()) return std::unexpected(kTrailing);
  const std::int64_t y = sign * *year;
  if (!year_in_range(y) || !valid_date(y, *month, *day)) return std::unexpected(kOutOfRange);
  return days_from_civil({y, static_cast<unsigned>(*month), static_cast<unsigned>(*day)});
}

std::string offset_text(std::int32_t offset) {
  const char sign = offset < 0 ? '-' : '+';
  const std::int32_t minutes = (offset < 0 ? -offset : offset) / 60;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, minutes / 60, minutes % 60);
  return buf;
}

std::string clock_text(std::int64_t second_of_day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(second_of_day / 3600),
                static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60));
  return buf;
}

std::string rfc3339_text(Instant instant, std::int32_t offset) {
  const std::int64_t local = instant.seconds + offset;
  const std::int64_t days = floor_div(local, 86400);
  std::string out = date_text(civil_from_days(days)) + 'T' + clock_text(local - days * 86400);
  if (instant.nanos != 0) {
    char buf[16];
    if (instant.nanos % 1000000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03u", instant.nanos / 1000000);
    } else if (instant.nanos % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06u", instant.nanos / 1000);
    } else {
      std::snprintf(buf, sizeof buf, ".%09u", instant.nanos);
    }
    out += buf;
  }
  return out + offset_text(offset);
}

}  // namespace vantro::time_tools
