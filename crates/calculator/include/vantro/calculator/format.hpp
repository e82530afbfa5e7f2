#pragma once
// The calculator's number texts (plain and LaTeX) and the shared LaTeX builders. None of them fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vantro/calculator/expr.hpp"

namespace vantro::codec {
class JsonDocument;
}

namespace vantro::calculator {

// "inf"/"-inf"/"NaN"; "0" for either zero; integers plainly and others with at most 12 decimals for
// 1e-10 <= |x| < 1e16; otherwise the shortest exponent form ("1e20", "1.5e-11").
std::string format_number(double x);
// format_number with a power of ten written as " \times 10^{e}".
std::string latex_number(double x);
// The texts above wrapped in "(" ")" or "\left(" "\right)" when they start with "-".
std::string number_parenthesized(double x);
std::string latex_number_parenthesized(double x);
// The shortest text that reads back as the same double, never in exponent form ("1e21" is 1 and 21 zeros).
std::string plain_shortest(double x);

std::string latex_fraction(std::string_view numerator, std::string_view denominator);
// A variable name in math mode: "\\pi", "x", or "\\mathit{rate\\_1}" (an underscore is escaped, not a subscript).
std::string latex_identifier(std::string_view name);
// "'" "''" "'''" for 1 to 3, "^{(n)}" otherwise.
std::string derivative_marks(uint64_t order);
// The LaTeX of one call, each argument through expr_to_latex.
std::string call_to_latex(std::string_view name, std::span<const ExprPtr> args);
// "a + b + c = total" in LaTeX for 2 to 20 values; nothing otherwise.
std::optional<std::string> sum_latex(std::span<const double> values, std::string_view separator, double total);
// The plain "a + b = total" chain (number_parenthesized) for 2 to 20 values; nothing otherwise.
std::optional<std::string> sum_text(std::span<const double> values, std::string_view separator, double total);
// "name = <latex_number>".
std::string latex_named_value(std::string_view name, double value);
// (plain, LaTeX) one-line summary of a statistical test result; nothing without statistic and p_value.
std::optional<std::pair<std::string, std::string>> test_result_summary(std::string_view name,
                                                                       const codec::JsonDocument& result);
// True when the character ending at byte `pos` of the text is a letter (ASCII or Unicode alphabetic).
bool ends_with_letter(std::string_view text, std::size_t pos);

}  // namespace vantro::calculator
