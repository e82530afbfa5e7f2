// compile_expression and its error payload, the variable readers, evaluation under a name table.

#include "vantro/calculator/pipeline.hpp"

#include <cmath>

#include "normalize.hpp"
#include "unicode.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/calculator/forms.hpp"

namespace vantro::calculator {

namespace {

using codec::JsonDocument;

JsonDocument text_array(std::initializer_list<std::string_view> items) {
  auto a = JsonDocument::array();
  for (auto s : items) a.push_back(JsonDocument(s));
  return a;
}

JsonDocument example(std::string_view question, JsonDocument call) {
  return JsonDocument::object({{"question", question}, {"call", std::move(call)}});
}

JsonDocument invalid(std::string_view expression, std::string_view reason) {
  return JsonDocument::object({{"expression", expression}, {"reason", reason}});
}

}  // namespace

std::string expression_error_payload(std::string_view stage, std::string_view message, std::string_view received,
                                     const std::string* normalized) {
  auto contract = JsonDocument::object({
      {"expression_contains", "Only a scalar mathematical expression"},
      {"structured_fields", "Put derivative/integral/series variable, point, and bounds in variable/at/lower/upper"},
      {"operators", text_array({"+", "-", "*", "/", "%", "^", "**", "mod", "!"})},
      {"constants", text_array({"pi", "π", "e", "tau", "τ"})},
      {"normalized_notation",
       "√/∛/∜, x², 30°, ½ and mixed numbers, |x|, full-width characters, and Mathematica brackets (Log[b, x] "
       "becomes log(x, b)) are accepted and normalized"},
      {"function_call", "Functions require parentheses, for example sin(x) or sqrt(x)"},
      {"limits", JsonDocument::object({{"characters", 4096u}, {"tokens", 512u}, {"nesting_levels", 64u}})},
  });
  auto valid = JsonDocument::array();
  valid.push_back(example("What is 2π plus sin(π/2)?",
                          JsonDocument::object({{"operation", "evaluate"}, {"expression", "2*pi + sin(pi/2)"}})));
  valid.push_back(example(
      "Differentiate x² at x=3",
      JsonDocument::object({{"operation", "derivative"}, {"expression", "x^2"}, {"variable", "x"}, {"at", 3u}})));
  valid.push_back(example("Integrate sin(x) from 0 to π", JsonDocument::object({{"operation", "integral"},
                                                                                {"expression", "sin(x)"},
                                                                                {"variable", "x"},
                                                                                {"lower", 0u},
                                                                                {"upper", 3.141592653589793}})));
  auto invalid_examples = JsonDocument::array();
  invalid_examples.push_back(invalid(
      "∫_0^π sin(x) dx", "Integral notation and bounds belong in operation/variable/lower/upper, not expression"));
  invalid_examples.push_back(
      invalid("differentiate x^2 at x=3", "Natural-language instructions must be normalized before the tool call"));
  invalid_examples.push_back(invalid("2 +", "The right-hand operand is missing"));
  invalid_examples.push_back(invalid("sin x", "Use explicit function parentheses: sin(x)"));
  auto payload = JsonDocument::object({
      {"error", "expression_parse_error"},
      {"stage", stage},
      {"message", message},
      {"received",
       JsonDocument::object({{"expression", received},
                             {"normalized_expression", normalized ? JsonDocument(*normalized) : JsonDocument()}})},
      {"expected_contract", std::move(contract)},
      {"valid_examples", std::move(valid)},
      {"invalid_examples", std::move(invalid_examples)},
      {"recovery", "Correct the request using one of the valid call shapes, then call calculator again."},
  });
  return codec::to_json_pretty(payload);
}

std::expected<CompiledExpression, std::string> compile_expression(const Args& args) {
  if (!args.expression)
    return std::unexpected(expression_error_payload("input", "expression is required", "", nullptr));
  const std::string& received = *args.expression;
  auto normalized = normalize_expression(received);
  if (!normalized)
    return std::unexpected(expression_error_payload("normalization", normalized.error(), received, nullptr));
  auto tokens = tokenize(*normalized);
  if (!tokens) return std::unexpected(expression_error_payload("tokenization", tokens.error(), received, &*normalized));
  auto tree = ExprParser(std::move(*tokens)).parse();
  if (!tree) return std::unexpected(expression_error_payload("syntax", tree.error(), received, &*normalized));
  // The canonical text states the tree in the compiler's vocabulary; our compiler reads the tree itself,
  // so writing it cannot fail and the text is not kept.
  auto program = Program::compile(**tree);
  if (!program) {
    std::string stage = std::string(kCompilerName) + " compilation";
    return std::unexpected(expression_error_payload(stage, program.error(), received, &*normalized));
  }
  return CompiledExpression{std::move(*normalized), std::move(*program), std::move(*tree)};
}

bool is_identifier(std::string_view text) {
  std::u32string chars = to_chars32(text);
  if (chars.empty()) return false;
  if (chars[0] != U'_' && !is_alphabetic(chars[0])) return false;
  for (char32_t c : chars)
    if (!is_ident_continue(c)) return false;
  return true;
}

std::expected<Bindings, std::string> known_variables(const Args& args) {
  Bindings table;
  if (!args.variables) return table;
  std::map<std::string, std::string> given_as;  // lower-cased name -> name as received
  for (const auto& [name, value] : *args.variables) {
    std::string lower = lower_text(name);
    // "İ" lower-cases to "i" with a combining dot, which no expression can name
    if (!is_identifier(name) || !is_identifier(lower)) return std::unexpected("invalid variable name " + name);
    if (lower == "e" || lower == "pi" || lower == "tau")
      return std::unexpected(lower + " is a constant and cannot be redefined");
    if (!std::isfinite(value)) return std::unexpected("variable " + name + " must be finite");
    // Two names that lower-case alike would leave the value to chance.
    if (auto it = given_as.find(lower); it != given_as.end())
      return std::unexpected("variables " + it->second + " and " + name +
                             " are the same name after lower-casing; give only one of them");
    given_as.emplace(lower, name);
    table.emplace(std::move(lower), value);
  }
  return table;
}

std::expected<std::string, std::string> check_variable_name(const Args& args, std::string_view fallback) {
  std::string_view raw = args.variable ? std::string_view(*args.variable) : fallback;
  std::string_view trimmed = common::trim_unicode_white_space(raw);
  std::string lower = lower_text(trimmed);
  if (!is_identifier(trimmed) || !is_identifier(lower))
    return std::unexpected("variable must be a non-empty identifier");
  if (lower == "e" || lower == "pi" || lower == "tau")
    return std::unexpected(lower +
                           " is a mathematical constant and cannot be used as the variable; name the variable "
                           "something else, such as x or n");
  return lower;
}

std::expected<double, std::string> evaluate_compiled(const CompiledExpression& expr, const Bindings& table) {
  const auto& names = expr.program.variables();
  double small[16];
  std::vector<double> big;
  double* slots = small;
  if (names.size() > 16) {
    big.resize(names.size());
    slots = big.data();
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto value = bound_value(table, names[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    slots[i] = *value;
  }
  double v = expr.program.run(std::span<const double>(slots, names.size()));
  if (!std::isfinite(v)) return std::unexpected("the calculation produced a non-finite result");
  return v;
}

std::expected<double, std::string> evaluate_with_diagnosis(const CompiledExpression& expr, const Bindings& table) {
  auto v = evaluate_compiled(expr, table);
  if (v || v.error().find("non-finite") == std::string::npos) return v;
  if (auto why = explain_non_finite(*expr.tree, table)) return std::unexpected(*why);
  return v;
}

}  // namespace vantro::calculator
