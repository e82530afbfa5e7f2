// Worked steps of paired data: correlation, covariance and the regression line.

#include <algorithm>
#include <cmath>

#include "operation_steps.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/statistics.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

namespace {

using codec::JsonDocument;

}  // namespace

StepsOrNothing paired_steps(std::string_view op, const Args& args, std::optional<double> r) {
  static constexpr std::string_view kNames[] = {"correlation", "covariance_sample", "covariance_population",
                                                "linear_regression"};
  if (std::find(std::begin(kNames), std::end(kNames), op) == std::end(kNames)) return std::nullopt;
  auto s = check_xy_samples(args);
  if (!s) return std::nullopt;
  if (op != "linear_regression" && !r) return std::nullopt;
  auto steps = JsonDocument::array();
  push_step(steps, "Write down the paired datasets",
            {{"pair_count", JsonDocument(s->count)}, {"x", list_or_null(*args.x)}, {"y", list_or_null(*args.y)}});
  push_step(
      steps, "Find the means and the deviation sums",
      {{"calculation", text("x̄ = " + plain(s->mean_x) + ", ȳ = " + plain(s->mean_y) + ", Sxx = " + plain(s->sxx) +
                            ", Syy = " + plain(s->syy) + ", Sxy = " + plain(s->sxy))},
       {"latex", text("\\bar{x} = " + tex(s->mean_x) + ", \\quad \\bar{y} = " + tex(s->mean_y) + ", \\quad S_{xx} = " +
                      tex(s->sxx) + ", \\quad S_{yy} = " + tex(s->syy) + ", \\quad S_{xy} = " + tex(s->sxy))}});
  if (op == "correlation") {
    push_step(
        steps, "Apply the Pearson formula",
        {{"formula", text("r = Sxy / √(Sxx × Syy)")},
         {"calculation", text(plain(s->sxy) + " / √(" + plain(s->sxx) + " × " + plain(s->syy) + ") = " + plain(*r))},
         {"latex", text("r = \\frac{S_{xy}}{\\sqrt{S_{xx} S_{yy}}} = \\frac{" + tex(s->sxy) + "}{\\sqrt{" +
                        tex(s->sxx) + " \\cdot " + tex(s->syy) + "}} = " + tex(*r))},
         {"value", json_number(*r)}});
  } else if (op == "linear_regression") {
    double m = s->sxy / s->sxx;
    double b = s->mean_y - s->mean_x * m;
    push_step(
        steps, "Find the slope",
        {{"formula", text("slope = Sxy / Sxx")},
         {"calculation", text(plain(s->sxy) + " / " + plain(s->sxx) + " = " + plain(m))},
         {"latex", text("m = \\frac{S_{xy}}{S_{xx}} = " + latex_fraction(tex(s->sxy), tex(s->sxx)) + " = " + tex(m))}});
    push_step(steps, "Find the intercept",
              {{"formula", text("intercept = ȳ - slope × x̄")},
               {"calculation", text(plain(s->mean_y) + " - " + plain(m) + " × " + plain(s->mean_x) + " = " + plain(b))},
               {"latex", text("b = \\bar{y} - m\\bar{x} = " + tex(s->mean_y) + " - " + latex_number_parenthesized(m) +
                              " \\cdot " + latex_number_parenthesized(s->mean_x) + " = " + tex(b))}});
    push_step(steps, "Write the fitted line",
              {{"equation", text("y = " + plain(m) + " × x + " + plain(b))},
               {"latex", text("\\hat{y} = " + tex(m) + "x " + (b < 0 ? "-" : "+") + " " + tex(std::fabs(b)))}});
  } else {
    bool sample = op == "covariance_sample";
    double d = static_cast<double>(sample ? s->count - 1 : s->count);
    push_step(steps, sample ? "Divide Sxy by n - 1 (sample covariance)" : "Divide Sxy by n (population covariance)",
              {{"calculation", text(plain(s->sxy) + " / " + plain(d) + " = " + plain(*r))},
               {"latex", text("\\operatorname{cov}(x, y) = \\frac{S_{xy}}{" + std::string(sample ? "n-1" : "n") +
                              "} = " + latex_fraction(tex(s->sxy), tex(d)) + " = " + tex(*r))},
               {"value", json_number(*r)}});
  }
  return steps;
}

}  // namespace vantro::calculator
