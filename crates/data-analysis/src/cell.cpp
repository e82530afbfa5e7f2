// Typed cells: reading a field, the text form, the numeric reading and the order of two cells.
#include "vantro/data_analysis/cell.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::data_analysis {
namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (common::ascii_lower(a[i]) != common::ascii_lower(b[i])) return false;
  return true;
}

// The integer part of a plain decimal is at most one character, or 2 to 15 not starting with "0".
bool integer_part_fits(std::string_view t) {
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  if (!t.empty() && t.front() == '+') return false;
  // A plain loop: find_first_of would call memchr for every character.
  std::size_t len = 0;
  while (len < t.size() && t[len] != '.' && t[len] != 'e' && t[len] != 'E') ++len;
  if (len <= 1) return true;
  return len <= 15 && t.front() != '0';
}

// Plain digits with at most one point and at most 15 digits in all, as most numbers in data files are:
// the digits are an exact integer and the power of ten is exact, so the one correctly rounded division
// gives the very double a full decimal parse gives. None for any other text.
std::optional<double> short_plain_decimal(std::string_view body) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::uint64_t digits = 0;
  std::size_t count = 0;
  std::size_t point = std::string_view::npos;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c >= '0' && c <= '9') {
      if (++count > 15) return std::nullopt;
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    } else if (c == '.' && point == std::string_view::npos) {
      point = i;
    } else {
      return std::nullopt;
    }
  }
  if (count == 0) return std::nullopt;
  const std::size_t decimals = point == std::string_view::npos ? 0 : body.size() - point - 1;
  // A division is dear, and an integer needs none.
  if (decimals == 0) return static_cast<double>(digits);
  return static_cast<double>(digits) / kPowers[decimals];
}

}  // namespace

bool operator==(const Cell& a, const Cell& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Cell::Kind::Empty: return true;
    case Cell::Kind::Bool: return a.boolean == b.boolean;
    case Cell::Kind::Number: return std::memcmp(&a.number, &b.number, sizeof a.number) == 0;
    case Cell::Kind::Text: return a.text == b.text;
  }
  return false;
}

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  if (auto quick = short_plain_decimal(body)) return negative ? -*quick : *quick;
  double value = 0.0;
  const char* first = body.data();
  const char* last = first + body.size();
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (end != last) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone out of range; strtod gives the rounded infinity or zero.
    std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

void assign_cell_from_text(Cell& cell, std::string_view text) {
  const std::string_view t = common::trim_unicode_white_space(text);
  if (t.empty()) {
    cell.kind = Cell::Kind::Empty;
    return;
  }
  const char c = t.front();
  if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
    if (auto v = parse_decimal(t); v && std::isfinite(*v) && integer_part_fits(t)) {
      cell.kind = Cell::Kind::Number;
      cell.number = *v;
      return;
    }
  }
  if (equals_ascii_nocase(t, "true") || equals_ascii_nocase(t, "false")) {
    cell.kind = Cell::Kind::Bool;
    cell.boolean = t.size() == 4;
    return;
  }
  cell.set_text(text);
}

Cell cell_from_text(std::string_view text) {
  Cell cell;
  assign_cell_from_text(cell, text);
  return cell;
}

void append_cell_text(std::string& out, const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::Empty: return;
    case Cell::Kind::Bool: out += cell.boolean ? "true" : "false"; return;
    case Cell::Kind::Text: out += cell.text; return;
    case Cell::Kind::Number: break;
  }
  const double x = cell.number;
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return;
  }
  char buf[400];
  // Integral values keep every digit of their exact decimal value; others the shortest round trip.
  const bool integral = x - std::trunc(x) == 0.0;
  auto r = integral ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0)
                    : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

std::string cell_text(const Cell& cell) {
  std::string out;
  append_cell_text(out, cell);
  return out;
}

std::optional<double> numeric_value(const Cell& cell) {
  if (cell.kind == Cell::Kind::Number) {
    if (std::isfinite(cell.number)) return cell.number;
    return std::nullopt;
  }
  if (cell.kind != Cell::Kind::Text) return std::nullopt;
  auto v = parse_decimal(common::trim_unicode_white_space(cell.text));
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

std::weak_ordering text_order(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // char_traits<char>::compare is memcmp: unsigned bytes
  if (c < 0) return std::weak_ordering::less;
  if (c > 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::weak_ordering number_order(double a, double b) {
  if (a < b) return std::weak_ordering::less;
  if (a > b) return std::weak_ordering::greater;
  const bool na = std::signbit(a);
  const bool nb = std::signbit(b);
  if (na == nb) return std::weak_ordering::equivalent;
  return na ? std::weak_ordering::less : std::weak_ordering::greater;
}

std::weak_ordering cell_order(const Cell& a, const Cell& b) {
  const auto x = numeric_value(a);
  const auto y = x ? numeric_value(b) : std::nullopt;
  if (x && y) return number_order(*x, *y);
  if (a.is_text() && b.is_text()) return text_order(a.text, b.text);
  return text_order(cell_text(a), cell_text(b));
}

}  // namespace vantro::data_analysis
