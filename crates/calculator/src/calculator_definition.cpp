// The calculator's definition and guidance: texts the model reads, to the byte.

#include <initializer_list>

#include "vantro/calculator/pipeline.hpp"
#include "vantro/calculator/tool.hpp"

namespace vantro::calculator {

using codec::JsonDocument;

namespace {

constexpr std::string_view kDescription =
    "Compute an exact numeric or symbolic result instead of doing the arithmetic yourself.\n"
    "Covers arithmetic and scientific calculation, combinatorics, descriptive statistics, quantiles, "
    "weighted/geometric/harmonic means, z-scores, covariance, Pearson correlation, and ordinary least-squares linear "
    "regression. It also safely evaluates normalized mathematical expressions and performs symbolic/numerical "
    "derivatives, definite integrals, sums, and products without executing scripts. Probability distributions "
    "(normal, t, chi-squared, F, binomial, Poisson, exponential, uniform) answer density, cumulative and quantile "
    "questions, and t-tests (one-sample, two-sample/Welch, paired) and the chi-square goodness-of-fit test report a "
    "statistic, its degrees of freedom, and a p-value. When the user writes notation such as \u222b, d/dx, \u03a3, "
    "\u221a, \u03c0, \u00d7, or Mathematica-style Sin[x], first normalize its mathematical intent into operation, "
    "expression, variable, and bounds/point. Prefer this over mental arithmetic. The result includes structured "
    "solution_steps: use them to explain the derivation to the user instead of returning only the final number. "
    "Symbolic algebra and simulations require an explicitly enabled shell.";

constexpr std::string_view kSchemaDescription =
    "Canonical calculator request. Normalize user wording before calling: scalar arithmetic/scientific/combinatoric "
    "questions should normally use evaluate + one expression; calculus and finite series reuse that same expression "
    "plus variable and point/bounds; dataset questions use the named statistics operation and arrays. Never put "
    "natural-language instructions, \u222b/\u03a3 bounds, or d/dx notation inside expression.";

constexpr std::string_view kExpressionDescription =
    "Normalized scalar expression for evaluate/derivative/integral/summation/expression_product. Supports numbers, "
    "variables, parentheses, + - * / % ^ (also ** and the word mod), postfix ! and percent (for example 20%), "
    "constants pi/e/tau, implicit multiplication such as 2pi or 2(x+1), and functions abs, sqrt, cbrt, exp, ln/log, "
    "log2, log10, sin/cos/tan, asin/acos/atan/atan2, sinh/cosh/tanh, floor/ceil/round, sign, min/max, pow, root, "
    "hypot, and the special functions gamma, lgamma, digamma, erf, erfc. Notation that is normalized automatically: "
    "Unicode \u2212 \u00d7 \u00b7 \u22c5 \u00f7 \u03c0 \u03c4, superscripts \u00b2/\u00b3, \u221a/\u221b/\u221c "
    "(with or without parentheses), degree values such as 30\u00b0 (converted to radians), vulgar fractions "
    "\u00bd/\u2153/\u2026 including mixed numbers like 2\u00bd, absolute-value bars |x| (non-nested), full-width "
    "characters \uff08\uff11\uff0b\uff12\uff09\u00d7\uff13, and Mathematica-style brackets \u2014 Sin[x], and "
    "Log[b, x] with base first is converted to log(x, b). % between two values is the modulo remainder (sign follows "
    "the left operand); % after a value is a percentage. Do not put \u222b, \u03a3, bounds, or d/dx inside this "
    "field; represent those with operation and structured fields.";

constexpr std::string_view kOperations[] = {"evaluate",
                                            "derivative",
                                            "integral",
                                            "summation",
                                            "expression_product",
                                            "add",
                                            "subtract",
                                            "multiply",
                                            "divide",
                                            "power",
                                            "root",
                                            "modulo",
                                            "percentage",
                                            "percent_change",
                                            "abs",
                                            "sqrt",
                                            "cbrt",
                                            "exp",
                                            "ln",
                                            "log2",
                                            "log10",
                                            "sin",
                                            "cos",
                                            "tan",
                                            "asin",
                                            "acos",
                                            "atan",
                                            "round",
                                            "factorial",
                                            "permutations",
                                            "combinations",
                                            "sum",
                                            "product",
                                            "min",
                                            "max",
                                            "range",
                                            "mean",
                                            "median",
                                            "mode",
                                            "variance_population",
                                            "variance_sample",
                                            "stddev_population",
                                            "stddev_sample",
                                            "quantile",
                                            "quartiles",
                                            "iqr",
                                            "geometric_mean",
                                            "harmonic_mean",
                                            "weighted_mean",
                                            "z_scores",
                                            "skewness",
                                            "describe",
                                            "covariance_population",
                                            "covariance_sample",
                                            "correlation",
                                            "linear_regression",
                                            "distribution_pdf",
                                            "distribution_cdf",
                                            "distribution_quantile",
                                            "t_test_one_sample",
                                            "t_test_two_sample",
                                            "t_test_paired",
                                            "chi_square_goodness_of_fit"};

JsonDocument texts(std::initializer_list<std::string_view> items) {
  auto list = JsonDocument::array();
  for (std::string_view item : items) list.push_back(JsonDocument(item));
  return list;
}

JsonDocument typed(std::string_view type, std::string_view description) {
  return JsonDocument::object({{"type", JsonDocument(type)}, {"description", JsonDocument(description)}});
}

JsonDocument choice(std::initializer_list<std::string_view> values, std::string_view description) {
  return JsonDocument::object(
      {{"type", "string"}, {"enum", texts(values)}, {"description", JsonDocument(description)}});
}

JsonDocument number_list(std::string_view description) {
  return JsonDocument::object({{"type", "array"},
                               {"items", JsonDocument::object({{"type", "number"}})},
                               {"minItems", 1},
                               {"description", JsonDocument(description)}});
}

JsonDocument bounded(std::string_view type, std::initializer_list<codec::JsonMember> bounds,
                     std::string_view description) {
  auto out = JsonDocument::object({{"type", JsonDocument(type)}});
  for (const auto& bound : bounds) out.insert_or_assign(bound.first, bound.second);
  out.insert_or_assign("description", JsonDocument(description));
  return out;
}

JsonDocument branch(JsonDocument kind, std::initializer_list<codec::JsonMember> parameters,
                    std::initializer_list<std::string_view> required) {
  auto properties = JsonDocument::object({{"kind", std::move(kind)}});
  for (const auto& p : parameters) properties.insert_or_assign(p.first, p.second);
  return JsonDocument::object(
      {{"properties", std::move(properties)}, {"required", texts(required)}, {"additionalProperties", false}});
}

JsonDocument positive_number() { return JsonDocument::object({{"type", "number"}, {"exclusiveMinimum", 0}}); }

JsonDocument distribution_property() {
  auto branches = JsonDocument::array();
  branches.push_back(
      branch(JsonDocument::object({{"const", "normal"}}),
             {{"mean", JsonDocument::object({{"type", "number"}, {"default", 0}})},
              {"stddev", JsonDocument::object({{"type", "number"}, {"exclusiveMinimum", 0}, {"default", 1}})}},
             {"kind"}));
  branches.push_back(branch(JsonDocument::object({{"enum", texts({"t", "chi_squared"})}}),
                            {{"degrees_of_freedom", positive_number()}}, {"kind", "degrees_of_freedom"}));
  branches.push_back(branch(
      JsonDocument::object({{"const", "f"}}),
      {{"numerator_degrees_of_freedom", positive_number()}, {"denominator_degrees_of_freedom", positive_number()}},
      {"kind", "numerator_degrees_of_freedom", "denominator_degrees_of_freedom"}));
  branches.push_back(
      branch(JsonDocument::object({{"const", "binomial"}}),
             {{"trials", JsonDocument::object({{"type", "integer"}, {"minimum", 0}})},
              {"probability", JsonDocument::object({{"type", "number"}, {"minimum", 0}, {"maximum", 1}})}},
             {"kind", "trials", "probability"}));
  branches.push_back(branch(JsonDocument::object({{"enum", texts({"poisson", "exponential"})}}),
                            {{"rate", positive_number()}}, {"kind", "rate"}));
  branches.push_back(branch(
      JsonDocument::object({{"const", "uniform"}}),
      {{"lower", JsonDocument::object({{"type", "number"}})}, {"upper", JsonDocument::object({{"type", "number"}})}},
      {"kind", "lower", "upper"}));
  return JsonDocument::object({{"type", "object"},
                               {"description",
                                "The distribution for distribution_pdf/cdf/quantile, with its parameters named. "
                                "Omitting normal's parameters gives the standard normal."},
                               {"oneOf", std::move(branches)}});
}

JsonDocument operation_property() {
  auto values = JsonDocument::array();
  for (std::string_view name : kOperations) values.push_back(JsonDocument(name));
  return JsonDocument::object(
      {{"type", "string"},
       {"description",
        "Canonical routing key. Prefer evaluate for all scalar arithmetic, scientific functions, percentages, "
        "factorials, and combinatorics; use derivative/integral/summation/expression_product for expression-based "
        "calculus/series; use the named statistical operation only for datasets."},
       {"enum", std::move(values)}});
}

JsonDocument properties() {
  const std::string order_description = "Derivative order; " + std::string(kCompilerName) +
                                        " symbolic differentiation is used when supported, with a bounded numerical "
                                        "fallback; defaults to 1";
  return JsonDocument::object({
      {"operation", operation_property()},
      {"trace", choice({"none", "summary", "detailed"},
                       "Execution explanation level. Defaults to summary. Trace is returned structurally and streamed "
                       "to the Chat UI as tool progress; detailed adds normalized/compiled inputs and numerical "
                       "diagnostics.")},
      {"expression", typed("string", kExpressionDescription)},
      {"variable", typed("string",
                         "Variable varied by derivative/integral/summation/expression_product; defaults to x for "
                         "calculus and n for sums/products")},
      {"variables", JsonDocument::object({{"type", "object"},
                                          {"additionalProperties", JsonDocument::object({{"type", "number"}})},
                                          {"description", "Finite values for other named variables in expression"}})},
      {"at", typed("number", "Evaluation point for derivative")},
      {"lower", typed("number", "Finite lower bound for integral, summation, or expression_product")},
      {"upper", typed("number", "Finite upper bound for integral, summation, or expression_product")},
      {"derivative_order", bounded("integer", {{"minimum", 1}, {"maximum", 4}}, order_description)},
      {"tolerance", bounded("number", {{"exclusiveMinimum", 0}, {"maximum", 0.01}},
                            "Absolute tolerance for numerical integration; defaults to 1e-9")},
      {"values", number_list("Dataset or operands for aggregate operations; add/multiply/sum/product also accept the "
                             "scalar pair a and b instead")},
      {"x", number_list("First paired dataset")},
      {"y", number_list("Second paired dataset")},
      {"weights", number_list("Weights matching values")},
      {"a", typed("number", "First scalar; for percentage, the base value; for percent_change, the old value")},
      {"b", typed("number", "Second scalar; for percentage, the percent; for percent_change, the new value")},
      {"q", bounded("number", {{"minimum", 0}, {"maximum", 1}}, "Quantile in [0,1]")},
      {"digits", bounded("integer", {{"minimum", -15}, {"maximum", 15}}, "Decimal digits for round")},
      {"n", bounded("integer", {{"minimum", 0}}, "n for factorial/permutations/combinations")},
      {"k", bounded("integer", {{"minimum", 0}}, "k for permutations/combinations")},
      {"angle_unit", choice({"radians", "degrees"}, "Defaults to radians")},
      {"distribution", distribution_property()},
      {"tail", choice({"lower", "upper"},
                      "Which tail distribution_cdf accumulates: lower is P(X <= at), upper is P(X > at). Prefer upper "
                      "for a right-tail p-value \u2014 it stays accurate where 1 - lower has lost its digits. Defaults "
                      "to lower")},
      {"mu", typed("number", "The population mean under the null hypothesis, for t_test_one_sample")},
      {"expected",
       JsonDocument::object(
           {{"type", "array"},
            {"items", JsonDocument::object({{"type", "number"}, {"exclusiveMinimum", 0}})},
            {"minItems", 2},
            {"description",
             "Expected counts for chi_square_goodness_of_fit, one per observed count in values; they must add up to "
             "the observed total within a relative 1e-3 (counts rounded to two decimals pass) and are "
             "rescaled to it"}})},
      {"equal_variance",
       JsonDocument::object({{"type", "boolean"},
                             {"default", false},
                             {"description",
                              "t_test_two_sample only. Defaults to false, which is Welch's test; set it only when the "
                              "two variances are genuinely known to match"}})},
      {"alternative", choice({"two_sided", "less", "greater"},
                             "The alternative hypothesis for the t-tests, phrased about x (or x - y). Defaults to "
                             "two_sided")},
  });
}

}  // namespace

tool_api::ToolDefinition calculator_definition() {
  return {"calculator", std::string(kDescription),
          JsonDocument::object({{"type", "object"},
                                {"description", JsonDocument(kSchemaDescription)},
                                {"properties", properties()},
                                {"required", texts({"operation"})},
                                {"additionalProperties", false}})};
}

tool_api::DeferredGuidance calculator_guidance() {
  return {
      "Reach for the calculator instead of doing arithmetic or symbolic work in your head \u2014 including the small "
      "steps inside a longer explanation, which is where silent mistakes actually happen.",
      "Normalize natural language and notation such as \u222b, d/dx, \u03a3, \u221a, \u03c0, or Mathematica-style "
      "functions into its structured operation and canonical expression fields. Keep the default trace. Explain the "
      "returned solution_steps in the user's language; do not report only the final number. Reuse their `latex` "
      "fields only if the system prompt says this client typesets mathematics \u2014 otherwise write the formula in "
      "plain readable notation, because raw LaTeX reaches the user verbatim.",
      {R"({"operation":"evaluate","expression":"sqrt(2)^2 + pi"})",
       R"({"operation":"derivative","expression":"x^3 + 2*x","variable":"x","at":2})"},
      {{"{\"operation\":\"evaluate\",\"expression\":\"\u222b x dx\"}", "use the integral operation and bounds"},
       {R"({"operation":"evaluate","expression":"2x"})", "use explicit multiplication: 2*x"}},
  };
}

}  // namespace vantro::calculator
