// Worked steps of the named operations, as golden JSON per step builder.

#include <gtest/gtest.h>

#include <string>

#include "calc_fixture.hpp"
#include "vantro/calculator/dispatch.hpp"

namespace vantro::calculator {
namespace {

using testing::args_of;

std::string steps_of(std::string_view json) {
  auto r = run_operation(args_of(json));
  if (!r) return "error: " + r.error();
  return codec::to_json(*r->find("solution_steps"));
}

std::string direct_steps(std::string_view json, const codec::JsonDocument& result) {
  auto args = args_of(json);
  auto steps = operation_steps(args.operation, args, result);
  return steps ? codec::to_json(*steps) : "none";
}

TEST(CalculatorOperationSteps, GoldenArrays) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"j({"operation":"mean","values":[1,2,3]})j",
       R"j([{"step":1,"action":"Write down the dataset","count":3,"values":[1.0,2.0,3.0],"values_omitted":0},)j"
       R"j({"step":2,"action":"Add the values","calculation":"1 + 2 + 3 = 6","sum":6.0},)j"
       R"j({"step":3,"action":"Divide by the count","formula":"mean = Σx / n","calculation":"6 / 3 = 2",)j"
       R"j("latex":"\\bar{x} = \\frac{\\sum x}{n} = \\frac{6}{3} = 2","value":2.0}])j"},
      {R"j({"operation":"variance_population","values":[5]})j",
       R"j([{"step":1,"action":"Write down the dataset","count":1,"values":[5.0],"values_omitted":0},)j"
       R"j({"step":2,"action":"Find the mean","calculation":"x̄ = 5","latex":"\\bar{x} = 5"},)j"
       R"j({"step":3,"action":"Square each deviation from the mean and add them","calculation":"Σ(x - x̄)² = 0",)j"
       R"j("latex":"\\sum\\left(x - \\bar{x}\\right)^{2} = 0","deviations_squared":[0.0]},)j"
       R"j({"step":4,"action":"Divide by n (population variance)","calculation":"0 / 1 = 0",)j"
       R"j("latex":"\\sigma^{2} = \\frac{\\sum\\left(x - \\bar{x}\\right)^{2}}{n} = \\frac{0}{1} = 0","value":0.0}])j"},
      {R"j({"operation":"stddev_sample","values":[2,4,4,4,5,5,7,9]})j",
       R"j([{"step":1,"action":"Write down the dataset","count":8,"values":[2.0,4.0,4.0,4.0,5.0,5.0,7.0,9.0],)j"
       R"j("values_omitted":0},{"step":2,"action":"Find the mean","calculation":"x̄ = 5","latex":"\\bar{x} = 5"},)j"
       R"j({"step":3,"action":"Square each deviation from the mean and add them","calculation":"Σ(x - x̄)² = 32",)j"
       R"j("latex":"\\sum\\left(x - \\bar{x}\\right)^{2} = 32","deviations_squared":[9.0,1.0,1.0,1.0,0.0,0.0,4.0,16.0]},)j"
       R"j({"step":4,"action":"Divide by n - 1 (sample variance)","calculation":"32 / 7 = 4.571428571428571",)j"
       R"j("latex":"s^{2} = \\frac{\\sum\\left(x - \\bar{x}\\right)^{2}}{n-1} = \\frac{32}{7} = 4.571428571428571",)j"
       R"j("value":4.571428571428571},{"step":5,"action":"Take the square root",)j"
       R"j("calculation":"√4.571428571428571 = 2.138089935299395","latex":"s = \\sqrt{s^{2}} = \\sqrt{4.571428571428571} = )j"
       R"j(2.138089935299395","value":2.138089935299395}])j"},
      {R"j({"operation":"divide","a":-6,"b":3})j",
       R"j([{"step":1,"action":"Apply the formula","formula":"a / b","latex":"\\frac{a}{b}"},)j"
       R"j({"step":2,"action":"Substitute the values","calculation":"(-6) / 3 = -2","latex":"\\frac{-6}{3} = -2",)j"
       R"j("value":-2.0}])j"},
      {R"j({"operation":"power","a":-2,"b":3})j",
       R"j([{"step":1,"action":"Apply the formula","formula":"a^b","latex":"a^{b}"},)j"
       R"j({"step":2,"action":"Substitute the values","calculation":"(-2)^3 = -8",)j"
       R"j("latex":"\\left(-2\\right)^{3} = -8","value":-8.0}])j"},
      {R"j({"operation":"add","a":2,"b":3})j",
       R"j([{"step":1,"action":"Write down the operands","count":2,"values":[2.0,3.0],"values_omitted":0},)j"
       R"j({"step":2,"action":"Add the values","calculation":"2 + 3 = 5","latex":"2 + 3 = 5"},)j"
       R"j({"step":3,"action":"Result","value":5.0}])j"},
      {R"j({"operation":"factorial","n":5})j",
       R"j([{"step":1,"action":"Apply the definition","formula":"n! = 1 × 2 × … × n",)j"
       R"j("latex":"n! = 1 \\cdot 2 \\cdots n"},{"step":2,"action":"Expand and multiply",)j"
       R"j("calculation":"5! = 1 × 2 × 3 × 4 × 5 = 120","latex":"5! = 1 \\cdot 2 \\cdot 3 \\cdot 4 \\cdot 5 = 120",)j"
       R"j("value":120.0}])j"},
      {R"j({"operation":"sqrt","a":2})j",
       R"j([{"step":1,"action":"Substitute the value","calculation":"sqrt(2) = 1.4142135623730951",)j"
       R"j("latex":"\\sqrt{2} = 1.4142135623730951","value":1.4142135623730951}])j"},
      {R"j({"operation":"cos","a":0})j",
       R"j([{"step":1,"action":"Substitute the value","calculation":"cos(0) = 1",)j"
       R"j("latex":"\\cos\\left(0\\right) = 1","angle_unit":"radians","value":1.0}])j"},
      {R"j({"operation":"round","a":2.5})j",
       R"j([{"step":1,"action":"Round to the requested precision","calculation":"round(2.5, 0 digits) = 3",)j"
       R"j("latex":"\\operatorname{round}\\left(2.5, 0\\right) = 3","value":3.0}])j"},
      {R"j({"operation":"permutations","n":5,"k":2})j",
       R"j([{"step":1,"action":"Apply the formula","formula":"P(n, k) = n! / (n-k)!",)j"
       R"j("latex":"P(n, k) = \\frac{n!}{(n-k)!}"},{"step":2,"action":"Substitute the values",)j"
       R"j("calculation":"P(5, 2) = 20","latex":"P(5, 2) = \\frac{5!}{(5-2)!} = 20","value":20.0}])j"},
      {R"j({"operation":"linear_regression","x":[1,2,3],"y":[1,3,5]})j",
       R"j([{"step":1,"action":"Write down the paired datasets","pair_count":3,"x":[1.0,2.0,3.0],"y":[1.0,3.0,5.0]},)j"
       R"j({"step":2,"action":"Find the means and the deviation sums",)j"
       R"j("calculation":"x̄ = 2, ȳ = 3, Sxx = 2, Syy = 8, Sxy = 4",)j"
       R"j("latex":"\\bar{x} = 2, \\quad \\bar{y} = 3, \\quad S_{xx} = 2, \\quad S_{yy} = 8, \\quad S_{xy} = 4"},)j"
       R"j({"step":3,"action":"Find the slope","formula":"slope = Sxy / Sxx","calculation":"4 / 2 = 2",)j"
       R"j("latex":"m = \\frac{S_{xy}}{S_{xx}} = \\frac{4}{2} = 2"},{"step":4,"action":"Find the intercept",)j"
       R"j("formula":"intercept = ȳ - slope × x̄","calculation":"3 - 2 × 2 = -1",)j"
       R"j("latex":"b = \\bar{y} - m\\bar{x} = 3 - 2 \\cdot 2 = -1"},{"step":5,"action":"Write the fitted line",)j"
       R"j("equation":"y = 2 × x + -1","latex":"\\hat{y} = 2x - 1"}])j"},
      {R"j({"operation":"median","values":[3,1,2]})j",
       R"j([{"step":1,"action":"Sort the dataset","count":3,"sorted":[1.0,2.0,3.0]},)j"
       R"j({"step":2,"action":"Locate the position","formula":"position = q × (n - 1), R-7 linear interpolation",)j"
       R"j("calculation":"0.5 × (3 - 1) = 1","latex":"i = q(n-1) = 0.5 \\cdot (3 - 1) = 1"},)j"
       R"j({"step":3,"action":"Read the value at that position","calculation":"sorted[1] = 2","latex":"x_{(1)} = 2",)j"
       R"j("value":2.0}])j"},
      {R"j({"operation":"quantile","values":[1,2,3,4],"q":0.5})j",
       R"j([{"step":1,"action":"Sort the dataset","count":4,"sorted":[1.0,2.0,3.0,4.0]},)j"
       R"j({"step":2,"action":"Locate the position","formula":"position = q × (n - 1), R-7 linear interpolation",)j"
       R"j("calculation":"0.5 × (4 - 1) = 1.5","latex":"i = q(n-1) = 0.5 \\cdot (4 - 1) = 1.5"},)j"
       R"j({"step":3,"action":"Interpolate between the neighbours","calculation":"sorted[1] = 2 and sorted[2] = 3 → 2.5",)j"
       R"j("latex":"2 + 0.5\\left(3 - 2\\right) = 2.5","value":2.5}])j"},
      {R"j({"operation":"mode","values":[1,2,2,3,3]})j",
       R"j([{"step":1,"action":"Write down the dataset","count":5,"values":[1.0,2.0,2.0,3.0,3.0],"values_omitted":0},)j"
       R"j({"step":2,"action":"Count each distinct value and keep the most frequent",)j"
       R"j("result":{"values":[2.0,3.0],"frequency":2}}])j"},
      {R"j({"operation":"covariance_sample","x":[1,2,3,4],"y":[1,3,2,6]})j",
       R"j([{"step":1,"action":"Write down the paired datasets","pair_count":4,"x":[1.0,2.0,3.0,4.0],)j"
       R"j("y":[1.0,3.0,2.0,6.0]},{"step":2,"action":"Find the means and the deviation sums",)j"
       R"j("calculation":"x̄ = 2.5, ȳ = 3, Sxx = 5, Syy = 14, Sxy = 7",)j"
       R"j("latex":"\\bar{x} = 2.5, \\quad \\bar{y} = 3, \\quad S_{xx} = 5, \\quad S_{yy} = 14, \\quad S_{xy} = 7"},)j"
       R"j({"step":3,"action":"Divide Sxy by n - 1 (sample covariance)","calculation":"7 / 3 = 2.3333333333333335",)j"
       R"j("latex":"\\operatorname{cov}(x, y) = \\frac{S_{xy}}{n-1} = \\frac{7}{3} = 2.3333333333333335",)j"
       R"j("value":2.3333333333333335}])j"},
      // a negative minimum is bracketed, never "4 - -1"
      {R"j({"operation":"range","values":[0,-1,4]})j",
       R"j([{"step":1,"action":"Write down the dataset","count":3,"values":[0.0,-1.0,4.0],"values_omitted":0},)j"
       R"j({"step":2,"action":"Take the spread between the extremes","formula":"range = max - min",)j"
       R"j("calculation":"4 - (-1) = 5","latex":"x_{\\max} - x_{\\min} = 4 - \\left(-1\\right) = 5","value":5.0}])j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(steps_of(c.json), c.expected);
  }
}

TEST(CalculatorOperationSteps, FrameRules) {
  EXPECT_EQ(direct_steps(R"j({"operation":"describe","values":[1]})j", codec::JsonDocument(1.0)), "none");
  EXPECT_EQ(direct_steps(R"j({"operation":"mean"})j", codec::JsonDocument(1.0)), "none");
  EXPECT_EQ(direct_steps(R"j({"operation":"mean","values":[1]})j", codec::JsonDocument("x")), "none");
  EXPECT_EQ(direct_steps(R"j({"operation":"stddev_sample","values":[1,2]})j", codec::JsonDocument("x")), "none");
  EXPECT_EQ(direct_steps(R"j({"operation":"variance_sample","values":[1]})j", codec::JsonDocument(0.0)), "none");
  // integers are read as r
  EXPECT_NE(
      direct_steps(R"j({"operation":"factorial","n":3})j", codec::JsonDocument(6u)).find("\"3! = 1 × 2 × 3 = 6\""),
      std::string::npos);
  EXPECT_EQ(direct_steps(R"j({"operation":"factorial","n":0})j", codec::JsonDocument(1u)).find("\"0! =  = 1\"") !=
                std::string::npos,
            true);
  EXPECT_NE(direct_steps(R"j({"operation":"factorial","n":13})j", codec::JsonDocument(6227020800.0))
                .find("12 × … × 13 = 6227020800"),
            std::string::npos);
  // one value: no joined calculation; the "step" numbers stay gap-free
  EXPECT_EQ(direct_steps(R"j({"operation":"sum","values":[4]})j", codec::JsonDocument(4.0)),
            R"j([{"step":1,"action":"Write down the operands","count":1,"values":[4.0],"values_omitted":0},)j"
            R"j({"step":2,"action":"Add the values"},{"step":3,"action":"Result","value":4.0}])j");
  // weighted mean over 3 values and 2 weights: Swx over the first two pairs
  EXPECT_NE(
      direct_steps(R"j({"operation":"weighted_mean","values":[1,2,3],"weights":[1,1]})j", codec::JsonDocument(1.5))
          .find("\"Σ(w × x) = 3, Σw = 2\""),
      std::string::npos);
  // 21 values: the list and its joined sum are left out, and all 21 are counted as omitted
  std::string many = R"j({"operation":"mean","values":[)j";
  for (int i = 1; i <= 21; ++i) many.append(i > 1 ? "," : "").append(std::to_string(i));
  std::string steps = steps_of(many + "]}");
  EXPECT_NE(steps.find(R"j({"step":1,"action":"Write down the dataset","count":21,"values_omitted":21})j"),
            std::string::npos);
  EXPECT_NE(steps.find(R"j({"step":2,"action":"Add the values","sum":231.0})j"), std::string::npos);
  std::string thirty = R"j({"operation":"quartiles","values":[)j";
  for (int i = 1; i <= 30; ++i) thirty.append(i > 1 ? "," : "").append(std::to_string(i));
  std::string quartiles = steps_of(thirty + "]}");
  EXPECT_NE(quartiles.find(R"j({"step":1,"action":"Sort the dataset","count":30},)j"), std::string::npos);
  EXPECT_EQ(quartiles.find("\"step\":3"), std::string::npos);
}

}  // namespace
}  // namespace vantro::calculator
