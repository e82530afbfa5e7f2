// Number and LaTeX texts of the calculator.

#include "vantro/calculator/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "unicode.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/calculator/forms.hpp"

namespace vantro::calculator {

std::string format_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (x == 0) return "0";
  char buf[400];
  double mag = std::fabs(x);
  if (mag >= 1e-10 && mag < 1e16) {
    if (x == std::trunc(x)) {
      auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0).ptr;
      return std::string(buf, end);
    }
    // The shortest digits that read back as the same double: a fixed count of places shows the
    // binary value's tail (123456.789000000004) or hides a real difference.
    auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed).ptr;
    return std::string(buf, end);
  }
  auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
  std::string s(buf, end);
  auto e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  return s.substr(0, e) + "e" + std::to_string(exp);
}

std::string latex_number(double x) {
  std::string s = format_number(x);
  auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string exp = s.substr(e + 1);
  std::erase(exp, '+');
  return s.substr(0, e) + " \\times 10^{" + exp + "}";
}

std::string number_parenthesized(double x) {
  std::string s = format_number(x);
  return s.starts_with('-') ? "(" + s + ")" : s;
}

std::string latex_number_parenthesized(double x) {
  std::string s = latex_number(x);
  return s.starts_with('-') ? "\\left(" + s + "\\right)" : s;
}

std::string plain_shortest(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[400];
  auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

std::string latex_fraction(std::string_view numerator, std::string_view denominator) {
  std::string out = "\\frac{";
  out += numerator;
  out += "}{";
  out += denominator;
  out += "}";
  return out;
}

std::string latex_identifier(std::string_view name) {
  if (name == "pi") return "\\pi";
  if (name == "tau") return "\\tau";
  std::string escaped;
  for (char c : name) {
    if (c == '_') escaped += '\\';
    escaped += c;
  }
  if (common::char_count(name) == 1 && name != "_") return escaped;
  return "\\mathit{" + escaped + "}";
}

std::string derivative_marks(uint64_t order) {
  switch (order) {
    case 1: return "'";
    case 2: return "''";
    case 3: return "'''";
    default: return "^{(" + std::to_string(order) + ")}";
  }
}

namespace {

std::string joined_latex(std::span<const ExprPtr> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += expr_to_latex(*args[i], 0);
  }
  return out;
}

std::string wrapped(std::string_view head, std::string_view inner) {
  std::string out(head);
  out += "\\left(";
  out += inner;
  out += "\\right)";
  return out;
}

}  // namespace

std::string call_to_latex(std::string_view name, std::span<const ExprPtr> args) {
  auto a = [&] { return expr_to_latex(*args[0], 0); };
  auto b = [&] { return expr_to_latex(*args[1], 0); };
  std::size_t n = args.size();
  if (n == 1) {
    if (name == "sqrt") return "\\sqrt{" + a() + "}";
    if (name == "cbrt") return "\\sqrt[3]{" + a() + "}";
    if (name == "exp") return "e^{" + a() + "}";
    if (name == "abs") return "\\left|" + a() + "\\right|";
    if (name == "fact") return expr_to_latex(*args[0], 6) + "!";
    if (name == "log2") return wrapped("\\log_{2}", a());
    if (name == "log10") return wrapped("\\log_{10}", a());
    if (name == "asin") return wrapped("\\arcsin", a());
    if (name == "acos") return wrapped("\\arccos", a());
    if (name == "atan") return wrapped("\\arctan", a());
    if (name == "gamma") return wrapped("\\Gamma", a());
    if (name == "lgamma") return wrapped("\\ln\\Gamma", a());
    if (name == "digamma") return wrapped("\\psi", a());
  }
  if (n == 2) {
    if (name == "root") return "\\sqrt[" + b() + "]{" + a() + "}";
    if (name == "pow") return expr_to_latex(*args[0], 5) + "^{" + b() + "}";
    if (name == "log") return "\\log_{" + b() + "}" + wrapped("", a());
  }
  static constexpr std::string_view kNamed[] = {"ln",  "sin", "cos",  "tan",  "min",  "max",
                                                "det", "gcd", "sinh", "cosh", "tanh", "log"};
  for (std::string_view known : kNamed)
    if (name == known) return wrapped('\\' + std::string(name), joined_latex(args));
  return wrapped("\\operatorname{" + std::string(name) + "}", joined_latex(args));
}

std::optional<std::string> sum_latex(std::span<const double> values, std::string_view separator, double total) {
  if (values.size() < 2 || values.size() > 20) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += separator;
    out += latex_number_parenthesized(values[i]);
  }
  return out + " = " + latex_number(total);
}

std::optional<std::string> sum_text(std::span<const double> values, std::string_view separator, double total) {
  if (values.size() < 2 || values.size() > 20) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += separator;
    out += number_parenthesized(values[i]);
  }
  return out + " = " + format_number(total);
}

std::string latex_named_value(std::string_view name, double value) {
  return std::string(name) + " = " + latex_number(value);
}

std::optional<std::pair<std::string, std::string>> test_result_summary(std::string_view name,
                                                                       const codec::JsonDocument& result) {
  if (!result.is_object()) return std::nullopt;
  const auto* statistic = result.find("statistic");
  const auto* p = result.find("p_value");
  if (statistic == nullptr || p == nullptr || !statistic->is_number() || !p->is_number()) return std::nullopt;
  bool chi = name.starts_with("chi_square");
  std::string plain = chi ? "χ²" : "t";
  std::string latex = chi ? "\\chi^{2}" : "t";
  plain += " = " + format_number(statistic->as_double());
  latex += " = " + latex_number(statistic->as_double());
  if (const auto* df = result.find("degrees_of_freedom"); df != nullptr && df->is_number()) {
    plain += ", df = " + format_number(df->as_double());
    latex += ", \\quad \\mathrm{df} = " + latex_number(df->as_double());
  }
  plain += ", p = " + format_number(p->as_double());
  latex += ", \\quad p = " + latex_number(p->as_double());
  return std::make_pair(std::move(plain), std::move(latex));
}

bool ends_with_letter(std::string_view text, std::size_t pos) {
  if (pos == 0 || pos > text.size()) return false;
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  char32_t c = 0;
  if (common::decode_utf8(text, start, c) != pos - start) return false;
  if (c < 0x80) return (c | 32) >= U'a' && (c | 32) <= U'z';
  return is_alphabetic(c);
}

}  // namespace vantro::calculator
