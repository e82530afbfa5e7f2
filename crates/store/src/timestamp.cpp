#include "vantro/store/timestamp.hpp"

#include <cstdio>

namespace vantro::store {

namespace {

using namespace std::chrono;

std::string format_with(Timestamp t, char separator) {
  auto day = floor<days>(t);
  year_month_day ymd{day};
  auto tod = t - day;  // non-negative
  auto secs = duration_cast<seconds>(tod);
  auto nanos = (tod - secs).count();
  long long s = secs.count();
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u%c%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), separator, s / 3600,
                        (s / 60) % 60, s % 60);
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos != 0) {
    char frac[16];
    if (nanos % 1'000'000 == 0)
      n = std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    else if (nanos % 1'000 == 0) n = std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1'000));
    else n = std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    out.append(frac, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool done() const { return i >= s.size(); }
  char peek() const { return done() ? '\0' : s[i]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
  // Exactly `count` decimal digits.
  std::optional<int> digits(int count) {
    if (i + static_cast<std::size_t>(count) > s.size()) return std::nullopt;
    int v = 0;
    for (int k = 0; k < count; ++k) {
      char c = s[i + static_cast<std::size_t>(k)];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    i += static_cast<std::size_t>(count);
    return v;
  }
};

enum class OffsetRule { optional, required };

std::optional<Timestamp> parse(std::string_view text, OffsetRule rule) {
  Cursor c{text};
  auto y = c.digits(4);
  if (!y || !c.eat('-')) return std::nullopt;
  auto mo = c.digits(2);
  if (!mo || !c.eat('-')) return std::nullopt;
  auto d = c.digits(2);
  if (!d) return std::nullopt;
  if (!c.eat(' ') && !c.eat('T')) return std::nullopt;
  auto h = c.digits(2);
  if (!h || !c.eat(':')) return std::nullopt;
  auto mi = c.digits(2);
  if (!mi || !c.eat(':')) return std::nullopt;
  auto se = c.digits(2);
  if (!se) return std::nullopt;
  long long nanos = 0;
  if (c.eat('.')) {
    int count = 0;
    while (!c.done() && c.peek() >= '0' && c.peek() <= '9') {
      if (count < 9) nanos = nanos * 10 + (c.peek() - '0');
      ++count;
      ++c.i;
    }
    if (count == 0 || count > 9) return std::nullopt;
    for (int k = count; k < 9; ++k) nanos *= 10;
  }
  year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;

  minutes offset{0};
  if (c.done()) {
    if (rule == OffsetRule::required) return std::nullopt;
  } else if (c.eat('Z') || c.eat('z')) {
  } else {
    int sign = c.eat('+') ? 1 : (c.eat('-') ? -1 : 0);
    if (sign == 0) return std::nullopt;
    auto oh = c.digits(2);
    if (!oh || *oh > 23) return std::nullopt;
    int om = 0;
    if (!c.done()) {
      c.eat(':');
      auto m = c.digits(2);
      if (!m || *m > 59) return std::nullopt;
      om = *m;
    }
    offset = minutes{sign * (*oh * 60 + om)};
  }
  if (!c.done()) return std::nullopt;
  // A nanosecond count reaches from 1677-09-21 to 2262-04-11; an instant outside that is no timestamp.
  const sys_seconds local = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*se} - offset;
  if (local <= floor<seconds>(Timestamp::min()) || local >= floor<seconds>(Timestamp::max())) return std::nullopt;
  return Timestamp{local} + nanoseconds{nanos};
}

}  // namespace

std::string format_timestamp(Timestamp t) { return format_with(t, ' '); }
std::string format_rfc3339(Timestamp t) { return format_with(t, 'T'); }

std::optional<Timestamp> parse_timestamp(std::string_view text) { return parse(text, OffsetRule::optional); }
std::optional<Timestamp> parse_rfc3339(std::string_view text) { return parse(text, OffsetRule::required); }

}  // namespace vantro::store
