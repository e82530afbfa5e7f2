// Worked steps of the scalar operations: functions, running sums and products, two-operand
// arithmetic, roots, percentages, rounding and counting.

#include <algorithm>

#include "operation_steps.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/statistics.hpp"
#include "vantro/calculator/steps.hpp"
#include "vantro/common/word_table.hpp"

namespace vantro::calculator {

namespace {

using codec::JsonDocument;

const std::string_view kStepFunctions[] = {"ln",  "log2", "log10", "sqrt", "cbrt", "abs", "exp",
                                           "sin", "cos",  "tan",   "asin", "acos", "atan"};
const std::string_view kTrig[] = {"sin", "cos", "tan", "asin", "acos", "atan"};

std::string par(double v) { return number_parenthesized(v); }
std::string lpar(double v) { return latex_number_parenthesized(v); }

JsonDocument function_step(std::string_view op, double a, double r, const Args& args) {
  auto steps = JsonDocument::array();
  std::vector<ExprPtr> arg;
  arg.push_back(ExprNode::make_number(a));
  JsonDocument unit;
  if (common::in_table(kTrig, op)) unit = text(args.angle_unit.value_or("radians"));
  push_step(steps, "Substitute the value",
            {{"calculation", text(std::string(op) + "(" + plain(a) + ") = " + plain(r))},
             {"latex", text(call_to_latex(op, arg) + " = " + tex(r))},
             {"angle_unit", std::move(unit)},
             {"value", json_number(r)}});
  return steps;
}

StepsOrNothing running_steps(std::string_view op, const Args& args, double r) {
  auto operands = values_or_pair(args);
  if (!operands) return std::nullopt;
  bool sum = op == "add" || op == "sum";
  auto steps = JsonDocument::array();
  push_dataset_step(steps, "Write down the operands", *operands);
  auto calc = sum_text(*operands, sum ? " + " : " × ", r);
  auto latex = sum_latex(*operands, sum ? " + " : " \\cdot ", r);
  push_step(steps, sum ? "Add the values" : "Multiply the values",
            {{"calculation", calc ? text(*calc) : JsonDocument()}, {"latex", latex ? text(*latex) : JsonDocument()}});
  push_step(steps, "Result", {{"value", json_number(r)}});
  return steps;
}

struct Formula {
  std::string f, g, t, u;
};

std::optional<Formula> two_operand(std::string_view op, double a, double b, double r) {
  std::string rr = " = " + plain(r), lr = " = " + tex(r);
  if (op == "subtract") return Formula{"a - b", "a - b", par(a) + " - " + par(b) + rr, lpar(a) + " - " + lpar(b) + lr};
  if (op == "divide")
    return Formula{"a / b", "\\frac{a}{b}", par(a) + " / " + par(b) + rr, latex_fraction(tex(a), tex(b)) + lr};
  if (op == "modulo")
    return Formula{"the remainder of a divided by b (sign follows a)", "a \\bmod b", par(a) + " mod " + par(b) + rr,
                   lpar(a) + " \\bmod " + lpar(b) + lr};
  if (op == "power") return Formula{"a^b", "a^{b}", par(a) + "^" + par(b) + rr, lpar(a) + "^{" + tex(b) + "}" + lr};
  if (op == "root")
    return Formula{"a^(1/b), the b-th root of a", "\\sqrt[b]{a} = a^{1/b}", par(a) + "^(1/" + par(b) + ")" + rr,
                   "\\sqrt[" + tex(b) + "]{" + tex(a) + "}" + lr};
  if (op == "percentage")
    return Formula{"a × b / 100", "\\frac{a \\cdot b}{100}", par(a) + " × " + par(b) + " / 100" + rr,
                   latex_fraction(lpar(a) + " \\cdot " + lpar(b), "100") + lr};
  if (op == "percent_change")
    return Formula{"(new - old) / old × 100, where a is old and b is new",
                   "\\frac{\\text{new} - \\text{old}}{\\text{old}} \\cdot 100",
                   '(' + par(b) + " - " + par(a) + ") / " + par(a) + " × 100" + rr,
                   latex_fraction(tex(b) + " - " + tex(a), tex(a)) + " \\cdot 100" + lr};
  return std::nullopt;
}

JsonDocument formula_steps(const Formula& f, double r) {
  auto steps = JsonDocument::array();
  push_step(steps, "Apply the formula", {{"formula", text(f.f)}, {"latex", text(f.g)}});
  push_step(steps, "Substitute the values",
            {{"calculation", text(f.t)}, {"latex", text(f.u)}, {"value", json_number(r)}});
  return steps;
}

JsonDocument factorial_steps(uint32_t n, double r) {
  std::string expansion, latex;
  for (uint32_t i = 1; i <= std::min<uint32_t>(n, 12); ++i) {
    expansion += (i > 1 ? " × " : "") + std::to_string(i);
    latex += (i > 1 ? " \\cdot " : "") + std::to_string(i);
  }
  if (n >= 13) {
    expansion += " × … × " + std::to_string(n);
    latex += " \\cdots " + std::to_string(n);
  }
  auto steps = JsonDocument::array();
  push_step(steps, "Apply the definition",
            {{"formula", text("n! = 1 × 2 × … × n")}, {"latex", text("n! = 1 \\cdot 2 \\cdots n")}});
  std::string head = std::to_string(n) + "! = ";
  push_step(steps, "Expand and multiply",
            {{"calculation", text(head + expansion + " = " + plain(r))},
             {"latex", text(head + latex + " = " + tex(r))},
             {"value", json_number(r)}});
  return steps;
}

JsonDocument counting_steps(bool permutations, uint32_t n, uint32_t k, double r) {
  std::string sn = std::to_string(n), sk = std::to_string(k);
  auto steps = JsonDocument::array();
  if (permutations) {
    push_step(steps, "Apply the formula",
              {{"formula", text("P(n, k) = n! / (n-k)!")}, {"latex", text("P(n, k) = \\frac{n!}{(n-k)!}")}});
    push_step(steps, "Substitute the values",
              {{"calculation", text("P(" + sn + ", " + sk + ") = " + plain(r))},
               {"latex", text("P(" + sn + ", " + sk + ") = \\frac{" + sn + "!}{(" + sn + "-" + sk + ")!} = " + tex(r))},
               {"value", json_number(r)}});
  } else {
    push_step(steps, "Apply the formula",
              {{"formula", text("C(n, k) = n! / (k! × (n-k)!)")},
               {"latex", text("\\binom{n}{k} = \\frac{n!}{k! \\, (n-k)!}")}});
    push_step(steps, "Substitute the values",
              {{"calculation", text("C(" + sn + ", " + sk + ") = " + plain(r))},
               {"latex", text("\\binom{" + sn + "}{" + sk + "} = \\frac{" + sn + "!}{" + sk + "! \\, (" + sn + "-" +
                              sk + ")!} = " + tex(r))},
               {"value", json_number(r)}});
  }
  return steps;
}

}  // namespace

StepsOrNothing arithmetic_steps(std::string_view op, const Args& args, std::optional<double> r) {
  if (common::in_table(kStepFunctions, op)) {
    if (!args.a || !r) return std::nullopt;
    return function_step(op, *args.a, *r, args);
  }
  if (op == "add" || op == "sum" || op == "multiply" || op == "product") {
    if (!args.values && !(args.a && args.b)) return std::nullopt;
    if (!r) return std::nullopt;
    return running_steps(op, args, *r);
  }
  if (op == "round") {
    if (!args.a || !r) return std::nullopt;
    std::string digits = std::to_string(args.digits.value_or(0));
    auto steps = JsonDocument::array();
    push_step(steps, "Round to the requested precision",
              {{"calculation", text("round(" + plain(*args.a) + ", " + digits + " digits) = " + plain(*r))},
               {"latex", text("\\operatorname{round}\\left(" + tex(*args.a) + ", " + digits + "\\right) = " + tex(*r))},
               {"value", json_number(*r)}});
    return steps;
  }
  if (op == "factorial") {
    if (!args.n || !r) return std::nullopt;
    return factorial_steps(*args.n, *r);
  }
  if (op == "permutations" || op == "combinations") {
    if (!args.n || !args.k || !r) return std::nullopt;
    return counting_steps(op == "permutations", *args.n, *args.k, *r);
  }
  if (!args.a || !args.b) {
    return two_operand(op, 0, 0, 0) ? StepsOrNothing(std::nullopt) : std::nullopt;
  }
  if (!r) return std::nullopt;
  auto f = two_operand(op, *args.a, *args.b, *r);
  if (!f) return std::nullopt;
  return formula_steps(*f, *r);
}

}  // namespace vantro::calculator
