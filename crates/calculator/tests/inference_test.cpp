// The statistical operations' texts, key orders, failure order and extreme inputs.

#include <gtest/gtest.h>

#include <string>

#include "calc_fixture.hpp"
#include "vantro/calculator/dispatch.hpp"
#include "vantro/calculator/inference.hpp"

namespace vantro::calculator {
namespace {

using testing::args_of;
using testing::shown;

std::string run(std::string_view json) { return shown(run_operation(args_of(json))); }

// The compact JSON of one member of the result, or the failure.
std::string result_part(std::string_view json, std::string_view key) {
  auto r = run_operation(args_of(json));
  if (!r) return "error: " + r.error();
  const codec::JsonDocument* member = r->find("result")->find(key);
  return member ? codec::to_json(*member) : "absent";
}

TEST(CalculatorTTests, WholeAnswerOfTheWorkedExample) {
  EXPECT_EQ(
      run(R"j({"operation":"t_test_one_sample","values":[1,2,3,4,5],"mu":3})j"),
      R"j({"operation":"t_test_one_sample","solution_steps":[)j"
      R"j({"step":1,"action":"State the hypotheses","note":"H0: mean = 3; H1: mean ≠ 3","latex":"H_0: \\mu = 3"},)j"
      R"j({"step":2,"action":"Summarize the sample","calculation":"n = 5, x̄ = 3, s = 1.5811388300841898",)j"
      R"j("latex":"n = 5, \\quad \\bar{x} = 3, \\quad s = 1.5811388300841898"},)j"
      R"j({"step":3,"action":"Take the standard error of the mean","formula":"SE = s / √n",)j"
      R"j("calculation":"1.5811388300841898 / √5 = 0.7071067811865476",)j"
      R"j("latex":"\\frac{1.5811388300841898}{\\sqrt{5}} = 0.7071067811865476","value":0.7071067811865476},)j"
      R"j({"step":4,"action":"Form the t statistic","formula":"t = (x̄ - mu) / SE",)j"
      R"j("calculation":"(3 - 3) / 0.7071067811865476 = 0","latex":"\\frac{3 - 3}{0.7071067811865476} = 0","value":0.0},)j"
      R"j({"step":5,"action":"Read the p-value off the t distribution","formula":"p = 2 · P(T > |t|)",)j"
      R"j("calculation":"t = 0 with 4 df → p = 1","latex":"p = 2 P\\left(T_{4} > 0\\right) = 1","value":1.0}],)j"
      R"j("result":{"test":"one-sample t-test","statistic":0.0,"degrees_of_freedom":4.0,"p_value":1.0,)j"
      R"j("alternative":"two_sided","interpretation":"Compare p_value against the significance level chosen in )j"
      R"j(advance.","mu":3.0,"count":5,"sample_mean":3.0,"sample_stddev":1.5811388300841898,)j"
      R"j("standard_error":0.7071067811865476}})j");
}

TEST(CalculatorTTests, Failures) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"j({"operation":"t_test_one_sample","values":[4],"mu":3})j",
       "error: values needs at least 2 values to have a variance to test with"},
      {R"j({"operation":"t_test_one_sample","values":[4,4,4],"mu":4})j",
       "error: the t statistic is not finite; the sample has no spread to divide by"},
      {R"j({"operation":"t_test_one_sample","values":[1,2],"mu":3,"alternative":" less"})j",
       "error: unknown alternative \" less\"; expected two_sided, less, or greater"},
      {R"j({"operation":"t_test_two_sample","x":[1],"y":[2]})j",
       "error: x needs at least 2 values to have a variance to test with"},
      {R"j({"operation":"t_test_two_sample","x":[1,1],"y":[2,2]})j",
       "error: the t statistic is not finite; the sample has no spread to divide by"},
      {R"j({"operation":"t_test_paired","x":[1,2,3],"y":[1,2,3,4]})j",
       "error: a paired t-test needs x and y to have the same length"},
      {R"j({"operation":"t_test_one_sample","values":[1e308,-1e308,5],"mu":1})j",
       "error: values is too spread out for its variance to fit in double precision"},
      {R"j({"operation":"t_test_paired","x":[1e308,1],"y":[-1e308,0]})j",
       "error: values must contain only finite numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(run(c.json), c.expected);
  }
}

TEST(CalculatorTTests, WelchAnswersWithOneConstantSampleAndNamesItsTest) {
  const char* json = R"j({"operation":"t_test_two_sample","x":[1,1,1],"y":[2,3,4]})j";
  EXPECT_EQ(result_part(json, "test"), R"j("Welch two-sample t-test")j");
  EXPECT_EQ(result_part(json, "equal_variance_assumed"), "false");
  EXPECT_EQ(result_part(R"j({"operation":"t_test_two_sample","x":[1,1,1],"y":[2,3,4],"equal_variance":true})j", "test"),
            R"j("pooled-variance (Student) two-sample t-test")j");
}

TEST(CalculatorTTests, OneSidedPValuesAddUpToOne) {
  auto less = one_sample_t_test(std::vector<double>{1, 2, 4, 8}, 2, Alternative::less);
  auto greater = one_sample_t_test(std::vector<double>{1, 2, 4, 8}, 2, Alternative::greater);
  ASSERT_TRUE(less && greater);
  EXPECT_NEAR(less->find("p_value")->as_double() + greater->find("p_value")->as_double(), 1.0, 1e-15);
}

TEST(CalculatorTTests, PairedListsDifferencesUpToTwentyPairs) {
  std::vector<double> x, y;
  for (int i = 0; i < 21; ++i) {
    x.push_back(i * 1.5);
    y.push_back(i + (i % 3));
  }
  auto twenty = paired_t_test(std::span(x).first(20), std::span(y).first(20), Alternative::two_sided);
  auto twenty_one = paired_t_test(x, y, Alternative::two_sided);
  ASSERT_TRUE(twenty && twenty_one);
  EXPECT_EQ(twenty->find("differences")->as_array().size(), 20u);
  EXPECT_EQ(twenty_one->find("differences"), nullptr);
  EXPECT_EQ(codec::to_json(*twenty_one->find("test")), R"j("paired t-test")j");
  EXPECT_EQ(codec::to_json(*twenty_one->find("pairs")), "21");
}

TEST(CalculatorChiSquare, WorkedExample) {
  const char* json = R"j({"operation":"chi_square_goodness_of_fit","values":[10,20,30],"expected":[20,20,20]})j";
  auto r = run_operation(args_of(json));
  ASSERT_TRUE(r) << r.error();
  const auto steps = r->find("solution_steps")->as_array();
  EXPECT_EQ(codec::to_json(*steps[1].find("contributions")), "[5.0,0.0,5.0]");
  EXPECT_EQ(codec::to_json(steps[3]),
            R"j({"step":4,"action":"Read the upper tail of the chi-square distribution",)j"
            R"j("formula":"p = P(χ²(df) > statistic)","calculation":"χ² = 10 with 2 df → p = 0.006737946999085467",)j"
            R"j("latex":"P\\left(\\chi^{2}_{2} > 10\\right) = 0.006737946999085467","note":null,)j"
            R"j("value":0.006737946999085467})j");
  EXPECT_EQ(codec::to_json(*r->find("result")),
            R"j({"test":"chi-square goodness of fit","statistic":10.0,"degrees_of_freedom":2.0,)j"
            R"j("p_value":0.006737946999085467,"categories":3,"smallest_expected_count":20.0,)j"
            R"j("interpretation":"Compare p_value against the significance level chosen in advance."})j");
}

TEST(CalculatorChiSquare, EdgesAndFailures) {
  struct Case {
    const char* json;
    const char* key;
    const char* expected;
  } cases[] = {
      {R"j({"operation":"chi_square_goodness_of_fit","values":[5,5],"expected":[5,5]})j", "p_value", "1.0"},
      {R"j({"operation":"chi_square_goodness_of_fit","values":[0,10],"expected":[5,5]})j", "statistic", "10.0"},
      {R"j({"operation":"chi_square_goodness_of_fit","values":[1],"expected":[1]})j", "",
       "error: a goodness-of-fit test needs at least 2 categories and one expected count per observed count"},
      {R"j({"operation":"chi_square_goodness_of_fit","values":[1,2,3],"expected":[3,3]})j", "",
       "error: a goodness-of-fit test needs at least 2 categories and one expected count per observed count"},
      {R"j({"operation":"chi_square_goodness_of_fit","values":[-1,3],"expected":[0,2]})j", "",
       "error: observed counts cannot be negative"},
      {R"j({"operation":"chi_square_goodness_of_fit","values":[2,3],"expected":[0,5]})j", "",
       "error: every expected count must be greater than zero to divide by"},
      // Proportions in place of counts: the statistic would be meaningless.
      {R"j({"operation":"chi_square_goodness_of_fit","values":[30,70],"expected":[0.5,0.5]})j", "",
       "error: the expected counts must add up to the observed total 100, not 1; scale them to the observed total"},
      // A whole count off in a hundred is a mistake, not rounding.
      {R"j({"operation":"chi_square_goodness_of_fit","values":[30,35,35],"expected":[33,33,33]})j", "",
       "error: the expected counts must add up to the observed total 100, not 99; scale them to the observed total"},
      // Rescaling a count near the largest double must not overflow it (a NaN statistic read as p = 1).
      {R"j({"operation":"chi_square_goodness_of_fit","values":[1.7976931348623157e308,1e308],"expected":[1.7976931348623157e308,0.9991e308]})j",
       "p_value", "0.0"},
      {R"j({"operation":"chi_square_goodness_of_fit","values":[1e200,0],"expected":[1,1e200]})j", "statistic", "null"},
      {R"j({"operation":"chi_square_goodness_of_fit","values":[1e200,0],"expected":[1,1e200]})j", "p_value", "0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(*c.key ? result_part(c.json, c.key) : run(c.json), c.expected);
  }
}

// Expected counts typed to two decimals pass, rescaled to the observed total: the same answer as exact thirds.
TEST(CalculatorChiSquare, RoundedExpectedCountsAreRescaled) {
  const std::string request = R"j({"operation":"chi_square_goodness_of_fit","values":[30,35,35],"expected":)j";
  const std::string rounded = request + "[33.33,33.33,33.33]}";
  const std::string thirds = request + "[33.333333333333336,33.333333333333336,33.333333333333336]}";
  ASSERT_FALSE(run(rounded).starts_with("error")) << run(rounded);
  for (const char* key : {"statistic", "p_value"}) EXPECT_EQ(result_part(rounded, key), result_part(thirds, key));
}

TEST(CalculatorChiSquare, ContributionsAndNoteLimits) {
  std::vector<double> twenty_one(21, 5.0), shifted(21, 5.0);
  shifted[0] = 4.0;
  shifted[1] = 6.0;
  auto many = chi_square_goodness_of_fit(shifted, twenty_one);
  ASSERT_TRUE(many);
  EXPECT_TRUE(many->find("solution_steps")->as_array()[1].find("contributions")->is_null());
  EXPECT_TRUE(many->find("solution_steps")->as_array()[3].find("note")->is_null());
  auto small = chi_square_goodness_of_fit(std::vector<double>{4.999, 5.001}, std::vector<double>{4.999, 5.001});
  ASSERT_TRUE(small);
  EXPECT_TRUE(small->find("solution_steps")->as_array()[3].find("note")->is_string());
}

TEST(CalculatorDistributions, Failures) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"normal","stddev":0},"at":0})j",
       "error: Normal(mean = 0, stddev = 0) has invalid parameters: Standard deviation is NaN, zero or less than zero"},
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"uniform","lower":2,"upper":2},"at":0})j",
       "error: Uniform(2, 2) has invalid parameters: Maximum is not greater than the minimum"},
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"f","numerator_degrees_of_freedom":0,)j"
       R"j("denominator_degrees_of_freedom":-1},"at":0})j",
       "error: F(0, -1 df) has invalid parameters: freedom_1 is NaN, infinite, zero or less than zero."},
      {R"j({"operation":"distribution_cdf","distribution":{"kind":"binomial","trials":3,"probability":1.5},"at":0})j",
       "error: Binomial(trials = 3, probability = 1.5) has invalid parameters: Probability is NaN or not in [0, 1]"},
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"poisson","rate":2},"at":2.5})j",
       "error: this distribution is discrete, so its probability mass is only defined at non-negative integers; 2.5 "
       "is not one"},
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"binomial","trials":3,"probability":0.5},"at":-1})j",
       "error: this distribution is discrete, so its probability mass is only defined at non-negative integers; -1 "
       "is not one"},
      // 2^64 is no 64-bit count; the mass of 2^64 - 1 would be a wrong answer.
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"poisson","rate":2},"at":18446744073709551616})j",
       "error: this distribution is discrete, so its probability mass is only defined at non-negative integers; "
       "1.8446744073709552e19 is not one"},
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"chi_squared","degrees_of_freedom":1},"at":0})j",
       "error: the distribution produced a non-finite probability"},
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"normal","stddev":-1},"q":1.5})j",
       "error: q must be a finite number in [0,1]"},
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"exponential","rate":2},"q":1})j",
       "error: Exponential(rate = 2) has no finite quantile at q = 1; the extremes of an unbounded distribution are "
       "infinite"},
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"t","degrees_of_freedom":3},"q":0})j",
       "error: t(3 df) has no finite quantile at q = 0; the extremes of an unbounded distribution are infinite"},
      // The Poisson support has no end, so q = 1 has no finite answer.
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"poisson","rate":3},"q":1})j",
       "error: Poisson(rate = 3) has no finite quantile at q = 1; the extremes of an unbounded distribution are "
       "infinite"},
      // No 64-bit count brackets the answer: the search ends with a text instead of wrapping around.
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"poisson","rate":1e300},"q":0.5})j",
       "error: Poisson(rate = 1e300) has its quantile at q = 0.5 beyond the largest 64-bit count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(run(c.json), c.expected);
  }
}

TEST(CalculatorDistributions, Values) {
  struct Case {
    const char* json;
    const char* expected;  // the "value" member
  } cases[] = {
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"uniform","lower":1,"upper":3},"at":3})j", "0.5"},
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"uniform","lower":1,"upper":3},"at":3.001})j", "0.0"},
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"binomial","trials":4,"probability":0.5},"at":5})j",
       "0.0"},
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"binomial","trials":0,"probability":0.3},"at":0})j",
       "1.0"},
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"chi_squared","degrees_of_freedom":3},"at":0})j",
       "0.0"},
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"chi_squared","degrees_of_freedom":2},"at":0})j",
       "0.5"},
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"exponential","rate":3},"at":0})j", "3.0"},
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"exponential","rate":3},"at":-2})j", "0.0"},
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"chi_squared","degrees_of_freedom":3},"q":0})j",
       "0.0"},
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"uniform","lower":-1,"upper":3},"q":0})j",
       "-1.0"},
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"uniform","lower":-1,"upper":3},"q":1})j",
       "3.0"},
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"binomial","trials":10,"probability":0.5},)j"
       R"j("q":0.5})j",
       "5.0"},
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"binomial","trials":10,"probability":0.5},)j"
       R"j("q":1})j",
       "10.0"},
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"poisson","rate":3},"q":0})j", "0.0"},
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"poisson","rate":1e6},"q":0.5})j", "1000000.0"},
      {R"j({"operation":"distribution_cdf","distribution":{"kind":"binomial","trials":10,"probability":0.5},"at":2.7})j",
       "0.0546875"},
      {R"j({"operation":"distribution_cdf","distribution":{"kind":"poisson","rate":2},"at":-0.5,"tail":"upper"})j",
       "1.0"},
      {R"j({"operation":"distribution_cdf","distribution":{"kind":"binomial","trials":10,"probability":0.5},"at":10,)j"
       R"j("tail":"upper"})j",
       "0.0"},
      // Points past 2^64 saturate instead of reading as below the support.
      {R"j({"operation":"distribution_cdf","distribution":{"kind":"binomial","trials":10,"probability":0.5},"at":1e20})j",
       "1.0"},
      {R"j({"operation":"distribution_cdf","distribution":{"kind":"poisson","rate":2},"at":1e20})j", "1.0"},
      {R"j({"operation":"distribution_cdf","distribution":{"kind":"poisson","rate":2},"at":1e20,"tail":"upper"})j",
       "0.0"},
      {R"j({"operation":"distribution_cdf","distribution":{"kind":"normal"},"at":0,"tail":"upper"})j", "0.5"},
      {R"j({"operation":"distribution_cdf","distribution":{"kind":"uniform","lower":0,"upper":1},"at":0.25,)j"
       R"j("tail":"upper"})j",
       "0.75"},
      {R"j({"operation":"distribution_cdf","distribution":{"kind":"exponential","rate":1},"at":0,"tail":"upper"})j",
       "1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(result_part(c.json, "value"), c.expected);
  }
}

TEST(CalculatorDistributions, TextsOfTheOperations) {
  EXPECT_EQ(
      run(R"j({"operation":"distribution_pdf","distribution":{"kind":"normal"},"at":0})j"),
      R"j({"operation":"distribution_pdf","solution_steps":[)j"
      R"j({"step":1,"action":"Name the distribution","distribution":"Normal(mean = 0, stddev = 1)",)j"
      R"j("latex":"X \\sim \\mathcal{N}\\left(0, 1^{2}\\right)"},)j"
      R"j({"step":2,"action":"Read the probability density at that point","calculation":"f(0) = 0.3989422804014327",)j"
      R"j("latex":"f\\left(0\\right) = 0.3989422804014327",)j"
      R"j("note":"A density is not a probability: only its integral over an interval is.",)j"
      R"j("value":0.3989422804014327}],"result":{"value":0.3989422804014327,)j"
      R"j("distribution":"Normal(mean = 0, stddev = 1)","measure":"probability_density","at":0.0,)j"
      R"j("latex_expression":"f\\left(0\\right)"}})j");
  EXPECT_EQ(run(R"j({"operation":"distribution_cdf","distribution":{"kind":"binomial","trials":10,"probability":0.5},)j"
                R"j("at":2.7})j"),
            R"j({"operation":"distribution_cdf","solution_steps":[)j"
            R"j({"step":1,"action":"Name the distribution","distribution":"Binomial(trials = 10, probability = 0.5)",)j"
            R"j("latex":"X \\sim \\mathrm{Bin}\\left(10, 0.5\\right)"},)j"
            R"j({"step":2,"action":"Accumulate the requested tail","calculation":"P(X ≤ 2.7) = 0.0546875",)j"
            R"j("latex":"P\\left(X \\le 2.7\\right) = 0.0546875",)j"
            R"j("note":"The distribution is discrete, so the bound is taken at its floor.","value":0.0546875}],)j"
            R"j("result":{"value":0.0546875,"distribution":"Binomial(trials = 10, probability = 0.5)",)j"
            R"j("measure":"cumulative_probability","at":2.7,"tail":"lower","latex_expression":"P\\left(X \\le )j"
            R"j(2.7\\right)"}})j");
  EXPECT_EQ(result_part(R"j({"operation":"distribution_quantile","distribution":{"kind":"poisson","rate":3},)j"
                        R"j("q":0.5})j",
                        "latex_expression"),
            R"j("Q\\left(0.5\\right)")j");
}

TEST(CalculatorDistributions, NormalLatexBracketsAPowerOfTenBeforeSquaring) {
  tool_api::compute::calculator::Normal tiny{0, 1.5e-11};
  EXPECT_EQ(distribution_latex(DistributionSpec(tiny)),
            "\\mathcal{N}\\left(0, \\left(1.5 \\times 10^{-11}\\right)^{2}\\right)");
}

TEST(CalculatorDistributions, ReaderNamesTheTables) {
  struct Case {
    const char* distribution;
    const char* message_start;
  } cases[] = {
      {R"j({"kind":"gamma"})j",
       "unknown variant `gamma`, expected one of `normal`, `t`, `chi_squared`, `f`, `binomial`, `poisson`, "
       "`exponential`, `uniform`"},
      {R"j({"kind":"normal","sd":1})j", "unknown field `sd`, expected `mean` or `stddev`"},
      {R"j({"kind":"t","df":3})j", "unknown field `df`, expected `degrees_of_freedom`"},
      {R"j({"kind":"poisson","mean":3})j", "unknown field `mean`, expected `rate`"},
      {R"j({"kind":"t"})j", "missing field `degrees_of_freedom`"},
      {R"j({"rate":1})j", "missing field `kind`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distribution);
    auto read = tool_api::parse_tool_args<tool_api::compute::calculator::Args>(
        std::string(R"j({"operation":"distribution_pdf","distribution":)j") + c.distribution + "}");
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find(c.message_start), std::string::npos) << read.error().message();
  }
  auto swapped = tool_api::parse_tool_args<tool_api::compute::calculator::Args>(
      R"j({"operation":"x","distribution":{"denominator_degrees_of_freedom":4,"kind":"f","numerator_degrees_of_freedom":3}})j");
  ASSERT_TRUE(swapped);
  const auto& f = std::get<tool_api::compute::calculator::FisherF>(*swapped->distribution);
  EXPECT_EQ(f.numerator_degrees_of_freedom, 3);
  EXPECT_EQ(f.denominator_degrees_of_freedom, 4);
}

}  // namespace
}  // namespace vantro::calculator
