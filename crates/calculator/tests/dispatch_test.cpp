// run_operation: routing, the envelope, generic steps and every scalar and dataset operation's checks.

#include <gtest/gtest.h>

#include <string>

#include "calc_fixture.hpp"
#include "vantro/calculator/dispatch.hpp"

namespace vantro::calculator {
namespace {

using testing::args_of;

// The result (compact JSON) or "error: <text>".
std::string result_of(std::string_view json) {
  auto r = run_operation(args_of(json));
  if (!r) return "error: " + r.error();
  return codec::to_json(*r->find("result"));
}

TEST(CalculatorDispatch, ScalarOperations) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"j({"operation":" Mean ","values":[1,2]})j", "1.5"},
      {R"j({"operation":"MEAN","values":[1,2]})j", "1.5"},
      {R"j({"operation":"MÉAN","values":[1,2]})j", "error: unknown calculator operation mÉan"},
      {R"j({"operation":"nope"})j", "error: unknown calculator operation nope"},
      {R"j({"operation":"  "})j", "error: unknown calculator operation "},
      // Control characters never reach the error text raw.
      {R"j({"operation":"no\u001b[2Jpe\u0000"})j", R"j(error: unknown calculator operation "no\u{1b}[2jpe\0")j"},
      {R"j({"operation":"divide","b":0})j", "error: division by zero"},
      {R"j({"operation":"divide","a":1})j", "error: b is required"},
      {R"j({"operation":"divide","a":1e308,"b":1e-308})j", "error: the calculation produced a non-finite result"},
      {R"j({"operation":"modulo","a":-7,"b":3})j", "-1.0"},
      {R"j({"operation":"modulo","a":7,"b":-3})j", "1.0"},
      {R"j({"operation":"modulo","a":7,"b":0})j", "error: modulo by zero"},
      {R"j({"operation":"percent_change","a":50,"b":75})j", "50.0"},
      {R"j({"operation":"percent_change","a":0})j",
       "error: percent_change is undefined when a (the old value) is zero"},
      {R"j({"operation":"percentage","a":200,"b":15})j", "30.0"},
      {R"j({"operation":"root","a":-27,"b":3})j", "-3.0"},
      {R"j({"operation":"root","a":-16,"b":4})j", "error: a negative value requires an odd integer root degree"},
      {R"j({"operation":"root","a":8,"b":0})j", "error: root degree b cannot be zero"},
      {R"j({"operation":"root","b":0})j", "error: a is required"},
      {R"j({"operation":"power","a":-8,"b":0.3333333333333333})j",
       "error: a negative base with a non-integer exponent has no real value"},
      {R"j({"operation":"power","a":-2,"b":3})j", "-8.0"},
      {R"j({"operation":"power","a":0,"b":-1})j", "error: zero cannot be raised to a negative power"},
      {R"j({"operation":"power","a":0,"b":0})j", "1.0"},
      {R"j({"operation":"power","a":10,"b":400})j", "error: the calculation produced a non-finite result"},
      {R"j({"operation":"round","a":2.5})j", "3.0"},
      {R"j({"operation":"round","a":-2.5})j", "-3.0"},
      {R"j({"operation":"round","a":1234.5678,"digits":-2})j", "1200.0"},
      {R"j({"operation":"round","digits":16})j", "error: digits must be between -15 and 15"},
      {R"j({"operation":"round","digits":-16})j", "error: digits must be between -15 and 15"},
      {R"j({"operation":"sin","a":90,"angle_unit":"degrees"})j", "1.0"},
      {R"j({"operation":"sin","a":90,"angle_unit":"Degrees"})j", "error: unknown angle_unit \"Degrees\""},
      {R"j({"operation":"acos","a":2,"angle_unit":"grad"})j", "error: acos requires -1 <= a <= 1"},
      {R"j({"operation":"asin","a":1,"angle_unit":"degrees"})j", "90.0"},
      {R"j({"operation":"atan","a":1e300})j", "1.5707963267948966"},
      {R"j({"operation":"factorial","n":0})j", "1.0"},
      {R"j({"operation":"factorial","n":170})j", "7.257415615307994e306"},
      {R"j({"operation":"factorial","n":171})j", "error: factorial supports n <= 170 (larger results exceed f64)"},
      {R"j({"operation":"factorial"})j", "error: n is required"},
      {R"j({"operation":"sum","values":[0.1,0.2,0.3]})j", "0.6"},
      {R"j({"operation":"add","a":1,"b":2})j", "3.0"},
      {R"j({"operation":"product","a":1})j", "error: values (or the scalar pair a and b) is required"},
      {R"j({"operation":"multiply","values":[2,3,4]})j", "24.0"},
      {R"j({"operation":"ln","a":0})j", "error: ln requires a > 0"},
      {R"j({"operation":"log2"})j", "error: a is required"},
      {R"j({"operation":"log10","a":0})j", "error: log10 requires a > 0"},
      {R"j({"operation":"sqrt","a":-1})j", "error: sqrt requires a >= 0"},
      {R"j({"operation":"permutations","n":5,"k":2})j", "20.0"},
      {R"j({"operation":"permutations","n":200,"k":300})j", "error: permutations requires k <= n"},
      {R"j({"operation":"permutations","n":171,"k":1})j", "error: permutations supports n <= 170"},
      {R"j({"operation":"combinations","n":5,"k":2})j", "10.0"},
      {R"j({"operation":"combinations","n":5})j", "error: k is required"},
      {R"j({"operation":"combinations","n":1100,"k":550})j", "error: combination result exceeds f64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(result_of(c.json), c.expected);
  }
}

TEST(CalculatorDispatch, DatasetOperations) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"j({"operation":"quantile"})j", "error: values is required"},
      {R"j({"operation":"quantile","values":[1,2,3,4]})j", "error: q is required for quantile"},
      {R"j({"operation":"quantile","values":[4,1,3,2],"q":0.25})j", "1.75"},
      {R"j({"operation":"quantile","values":[1,2],"q":1.5})j", "error: q must be a finite number in [0,1]"},
      {R"j({"operation":"quartiles","values":[1,2,3,4]})j", R"j({"q1":1.75,"q2":2.5,"q3":3.25})j"},
      {R"j({"operation":"iqr","values":[1,2,3,4]})j", "1.5"},
      {R"j({"operation":"median","values":[1,2,3,4]})j", "2.5"},
      {R"j({"operation":"range","values":[5]})j", "0.0"},
      {R"j({"operation":"min","values":[3,-1,2]})j", "-1.0"},
      {R"j({"operation":"max","values":[3,-1,2]})j", "3.0"},
      {R"j({"operation":"z_scores","values":[2,4,4,4,5,5,7,9]})j", "[-1.5,-0.5,-0.5,-0.5,0.0,0.0,1.0,2.0]"},
      {R"j({"operation":"z_scores","values":[3,3,3]})j", "error: z_scores are undefined for a constant dataset"},
      {R"j({"operation":"z_scores","values":[1e308,1e308,-1e308]})j",
       "error: the calculation produced a non-finite result"},
      {R"j({"operation":"stddev_sample","values":[5]})j", "error: sample variance requires at least 2 value(s)"},
      {R"j({"operation":"stddev_population","values":[5]})j", "0.0"},
      {R"j({"operation":"variance_sample","values":[2,4,4,4,5,5,7,9]})j", "4.571428571428571"},
      {R"j({"operation":"skewness","values":[2,2,2]})j", "error: skewness is undefined for a constant dataset"},
      {R"j({"operation":"skewness","values":[1,2]})j", "error: skewness requires at least 3 values"},
      {R"j({"operation":"skewness","values":[1,2,3]})j", "0.0"},
      {R"j({"operation":"mode","values":[1,2,2,3,3]})j", R"j({"values":[2.0,3.0],"frequency":2})j"},
      {R"j({"operation":"mode","values":[-0.0,0]})j", R"j({"values":[0.0],"frequency":2})j"},
      {R"j({"operation":"mode","values":[3,1,2]})j", R"j({"values":[],"frequency":1})j"},
      {R"j({"operation":"mean","values":[]})j", "error: values must not be empty"},
      {R"j({"operation":"correlation","x":[1,2,3],"y":[2,4,6]})j", "1.0"},
      {R"j({"operation":"correlation","x":[1,2,3],"y":[5,5,5]})j",
       "error: correlation requires at least 2 pairs and variation in both x and y"},
      {R"j({"operation":"correlation","x":[1],"y":[1]})j",
       "error: correlation requires at least 2 pairs and variation in both x and y"},
      {R"j({"operation":"covariance_sample","x":[1,2,3],"y":[1,2,3]})j", "1.0"},
      {R"j({"operation":"covariance_population","x":[1,2,3],"y":[1,2,3]})j", "0.6666666666666666"},
      {R"j({"operation":"covariance_sample","x":[1],"y":[1]})j",
       "error: sample covariance requires at least 2 pair(s)"},
      {R"j({"operation":"covariance_sample","y":[1]})j", "error: x is required"},
      {R"j({"operation":"covariance_sample","x":[1,2],"y":[1]})j",
       "error: x and y must be non-empty and have the same length"},
      {R"j({"operation":"linear_regression","x":[1,2,3],"y":[2,4,6]})j",
       R"j({"count":3,"slope":2.0,"intercept":0.0,"r_squared":1.0,"correlation":1.0,"equation":"y = 2 * x + 0"})j"},
      {R"j({"operation":"linear_regression","x":[1,2,3],"y":[5,5,5]})j",
       R"j({"count":3,"slope":0.0,"intercept":5.0,"r_squared":null,"correlation":null,"equation":"y = 0 * x + 5"})j"},
      {R"j({"operation":"linear_regression","x":[2,2],"y":[1,5]})j",
       "error: linear_regression requires at least 2 pairs and variation in x"},
      {R"j({"operation":"weighted_mean","values":[1,2,3],"weights":[3,2,1]})j", "1.6666666666666667"},
      {R"j({"operation":"weighted_mean","values":[1,2,3]})j", "error: weights is required for weighted_mean"},
      {R"j({"operation":"weighted_mean","values":[1,2,3],"weights":[1,-1,0]})j", "error: weights must not sum to zero"},
      {R"j({"operation":"weighted_mean","values":[1,2,3],"weights":[1,1]})j",
       "error: values and weights must be non-empty and have the same length"},
      {R"j({"operation":"geometric_mean","values":[1,4]})j", "2.0"},
      {R"j({"operation":"geometric_mean","values":[0,4]})j",
       "error: geometric_mean requires non-empty values all greater than zero"},
      {R"j({"operation":"harmonic_mean","values":[1,2,4]})j", "1.7142857142857142"},
      {R"j({"operation":"harmonic_mean","values":[1,-1]})j",
       "error: harmonic_mean is undefined when the reciprocals sum to zero"},
      {R"j({"operation":"harmonic_mean","values":[1,0]})j",
       "error: harmonic_mean requires non-empty values with no zero"},
      {R"j({"operation":"t_test_two_sample","x":[1],"y":[2],"alternative":"Greater"})j",
       "error: unknown alternative \"Greater\"; expected two_sided, less, or greater"},
      {R"j({"operation":"t_test_one_sample","values":[1,2]})j", "error: mu is required"},
      {R"j({"operation":"t_test_one_sample","values":[1],"mu":1})j",
       "error: values needs at least 2 values to have a variance to test with"},
      {R"j({"operation":"distribution_cdf","distribution":{"kind":"normal"},"at":1,"tail":"right"})j",
       "error: unknown tail \"right\"; expected lower or upper"},
      {R"j({"operation":"distribution_pdf"})j",
       "error: distribution is required; give it as {\"kind\":\"normal\",\"mean\":0,\"stddev\":1} or another named "
       "kind"},
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"normal"}})j",
       "error: q is required for distribution_quantile"},
      {R"j({"operation":"chi_square_goodness_of_fit","values":[1]})j",
       "error: expected is required for chi_square_goodness_of_fit"},
      {R"j({"operation":"chi_square_goodness_of_fit","expected":[1]})j", "error: values is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(result_of(c.json), c.expected);
  }
}

TEST(CalculatorDispatch, DescribeAndGenericSteps) {
  EXPECT_EQ(result_of(R"j({"operation":"describe","values":[2,4,4,4,5,5,7,9]})j"),
            R"j({"count":8,"sum":40.0,"mean":5.0,"min":2.0,"q1":4.0,"median":4.5,"q3":5.5,"max":9.0,"range":7.0,)j"
            R"j("iqr":1.5,"variance_population":4.0,"stddev_population":2.0,"variance_sample":4.571428571428571,)j"
            R"j("stddev_sample":2.138089935299395,"mode":{"values":[4.0],"frequency":3}})j");
  EXPECT_EQ(result_of(R"j({"operation":"describe","values":[5]})j"),
            R"j({"count":1,"sum":5.0,"mean":5.0,"min":5.0,"q1":5.0,"median":5.0,"q3":5.0,"max":5.0,"range":0.0,)j"
            R"j("iqr":0.0,"variance_population":0.0,"stddev_population":0.0,"variance_sample":null,)j"
            R"j("stddev_sample":null,"mode":{"values":[],"frequency":1}})j");
  EXPECT_EQ(result_of(R"j({"operation":"describe","values":[1e308,1e308]})j").substr(0, 40),
            R"j({"count":2,"sum":null,"mean":null,"min":)j");

  auto r = run_operation(args_of(R"j({"operation":"describe","values":[1,2]})j"));
  ASSERT_TRUE(r);
  EXPECT_EQ(codec::to_json(*r->find("solution_steps")),
            R"j([{"step":1,"action":"Identify the requested operation","operation":"describe","inputs":{"count":2,)j"
            R"j("values":[1.0,2.0],"values_omitted":0}},{"step":2,"action":"Apply the formula or rule",)j"
            R"j("formula":"Compute count, center, spread, range, quartiles, and modes"},{"step":3,)j"
            R"j("action":"Evaluate and validate the result","result":{"reference":)j"
            R"j("See the structured result field; large outputs are not duplicated."}}])j");
  // more than 20 values: the list is left out, and so is every one of its values
  std::string many = R"j({"operation":"describe","values":[)j";
  for (int i = 0; i < 25; ++i) many.append(i ? "," : "").append(std::to_string(i));
  auto big = run_operation(args_of(many + "]}"));
  ASSERT_TRUE(big);
  EXPECT_EQ(codec::to_json(*big->find("solution_steps")->as_array()[0].find("inputs")),
            R"j({"count":25,"values":null,"values_omitted":25})j");
  auto pairs = run_operation(args_of(R"j({"operation":"t_test_paired","x":[1,2,3],"y":[1,2,3,4,5]})j"));
  EXPECT_FALSE(pairs);
  // a routine result without steps of its own gets the generic steps, the scalar fields as inputs
  struct Fake final : TestsAndDistributions {
    Outcome one_sample_t_test(std::span<const double>, double, Alternative) const override { return {}; }
    Outcome two_sample_t_test(std::span<const double>, std::span<const double>, bool, Alternative) const override {
      return {};
    }
    Outcome paired_t_test(std::span<const double>, std::span<const double>, Alternative) const override { return {}; }
    Outcome chi_square_test(std::span<const double>, std::span<const double>) const override { return {}; }
    Outcome distribution_pdf_of(const DistributionSpec&, double at) const override { return codec::JsonDocument(at); }
    Outcome distribution_cdf_of(const DistributionSpec&, double, Tail) const override { return {}; }
    Outcome distribution_quantile_of(const DistributionSpec&, double) const override { return {}; }
  } fake;
  auto pdf = run_operation(
      args_of(R"j({"operation":"distribution_pdf","distribution":{"kind":"normal"},"at":0.5,"n":3})j"), fake);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(codec::to_json(*pdf->find("solution_steps")->as_array()[0].find("inputs")),
            R"j({"a":null,"b":null,"n":3,"k":null,"q":null})j");
  EXPECT_EQ(codec::to_json(*pdf->find("solution_steps")->as_array()[2].find("result")), "0.5");
}

TEST(CalculatorDispatch, OwnStepsAreLiftedOut) {
  auto r = run_operation(args_of(R"j({"operation":"Evaluate","expression":"1+1"})j"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->find("operation")->as_string(), "evaluate");
  EXPECT_EQ(r->find("result")->find("solution_steps"), nullptr);
  // the last key takes the lifted key's place
  EXPECT_EQ(codec::to_json(*r->find("result")),
            R"j({"value":2.0,"normalized_expression":"1+1","pretty_expression":"1 + 1","latex_expression":"1 + 1"})j");
  auto sum = run_operation(args_of(R"j({"operation":"summation","expression":"n","lower":1,"upper":3})j"));
  ASSERT_TRUE(sum);
  EXPECT_EQ(codec::to_json(*sum->find("result")),
            R"j({"value":6.0,"terms":3,"variable":"n","lower":1,"upper":3,"normalized_expression":"n"})j");
}

}  // namespace
}  // namespace vantro::calculator
