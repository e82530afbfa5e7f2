#include "vantro/codec/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vantro::codec {
namespace {

// Lays out shortest digits the way the wire expects: plain decimals up to 16 integer digits
// (whole values with ".0"), "0.000ddd" down to 1e-5, exponents without "+" beyond that.
char* layout(char* out, const char* sci, const char* sci_end) {
  const char* p = sci;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[32];
  int n = 0;
  while (p != sci_end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  int exp = 0;
  if (p != sci_end) {
    ++p;
    if (p != sci_end && *p == '+') ++p;
    std::from_chars(p, sci_end, exp);
  }
  auto put = [&out](const char* from, int count) {
    std::memcpy(out, from, static_cast<std::size_t>(count));
    out += count;
  };
  auto zeros = [&out](int count) {
    std::memset(out, '0', static_cast<std::size_t>(count));
    out += count;
  };
  int kk = exp + 1;  // position of the decimal point after the first digit
  if (n <= kk && kk <= 16) {
    put(digits, n);
    zeros(kk - n);
    put(".0", 2);
  } else if (0 < kk && kk <= 16) {
    put(digits, kk);
    *out++ = '.';
    put(digits + kk, n - kk);
  } else if (-5 < kk && kk <= 0) {
    put("0.", 2);
    zeros(-kk);
    put(digits, n);
  } else {
    *out++ = digits[0];
    if (n > 1) {
      *out++ = '.';
      put(digits + 1, n - 1);
    }
    *out++ = 'e';
    out = std::to_chars(out, out + 8, kk - 1).ptr;
  }
  return out;
}

template <class F>
char* format(char* out, F v) {
  if (!std::isfinite(v)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return layout(out, buf, r.ptr);
}

}  // namespace

void append_double_plain(std::string& out, double v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  std::string digits;
  while (p != r.ptr && *p != 'e') {
    if (*p != '.') digits.push_back(*p);
    ++p;
  }
  int exp = 0;
  if (p != r.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, exp);
  const int n = static_cast<int>(digits.size());
  const int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
}

char* format_double(char* out, double v) { return format(out, v); }

void append_double(std::string& out, double v) {
  char buf[kNumberRoom];
  out.append(buf, static_cast<std::size_t>(format(buf, v) - buf));
}

void append_float(std::string& out, float v) {
  char buf[kNumberRoom];
  out.append(buf, static_cast<std::size_t>(format(buf, v) - buf));
}

}  // namespace vantro::codec
