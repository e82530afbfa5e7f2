#include "vantro/codec/number_format.hpp"

#include <charconv>
#include <cmath>

namespace vantro::codec {
namespace {

// Lays out shortest digits the way the wire expects: plain decimals up to 16 integer digits
// (whole values with ".0"), "0.000ddd" down to 1e-5, exponents without "+" beyond that.
void layout(std::string& out, const char* sci, const char* sci_end) {
  const char* p = sci;
  if (*p == '-') {
    out.push_back('-');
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
  int kk = exp + 1;  // position of the decimal point after the first digit
  if (n <= kk && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(kk - n), '0');
    out.append(".0");
  } else if (0 < kk && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, static_cast<std::size_t>(n - kk));
  } else if (-5 < kk && kk <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('e');
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, kk - 1);
    out.append(buf, r.ptr);
  }
}

}  // namespace

void append_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  layout(out, buf, r.ptr);
}

void append_float(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  layout(out, buf, r.ptr);
}

}  // namespace vantro::codec
