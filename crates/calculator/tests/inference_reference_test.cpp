// The statistical operations against values computed independently with mpmath 1.3.0 at 50 significant
// digits (incomplete beta and gamma integrals, direct sums for the discrete kinds), to 1e-9 relative.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "calc_fixture.hpp"
#include "vantro/calculator/dispatch.hpp"

namespace vantro::calculator {
namespace {

using testing::args_of;

// The member `key` of the call's "result" object, or NaN with the failure printed.
double result_member(std::string_view json, std::string_view key) {
  auto r = run_operation(args_of(json));
  if (!r) {
    ADD_FAILURE() << r.error();
    return std::nan("");
  }
  const codec::JsonDocument* member = r->find("result")->find(key);
  if (member == nullptr || !member->is_number()) {
    ADD_FAILURE() << "no number " << key << " in " << codec::to_json(*r);
    return std::nan("");
  }
  return member->as_double();
}

constexpr const char* kOneSample = R"("values":[5.1,4.9,5.6,5.8,6.0,5.4,5.2],"mu":5)";
constexpr const char* kTwoSample =
    R"("x":[19.8,20.4,19.6,17.8,18.5,18.9,18.3,18.9,19.5,22.0],)"
    R"("y":[28.2,26.6,20.1,23.3,25.2,22.1,17.7,27.6,20.6,13.7,23.2,17.5,20.6,18.0,23.9,21.6,24.3,20.4,23.9,13.3])";
constexpr const char* kPaired =
    R"("x":[12.9,13.5,12.8,15.6,17.2,19.2,12.6,15.3,14.4,11.3],"y":[12.7,13.6,12.0,15.2,16.8,20.0,12.0,15.9,16.0,11.1])";

std::string call(std::string_view operation, std::string_view members) {
  return "{\"operation\":\"" + std::string(operation) + "\"," + std::string(members) + "}";
}

TEST(CalculatorInferenceReference, MatchesIndependentValues) {
  struct Case {
    std::string json;
    const char* key;
    double expected;
  } cases[] = {
      {call("t_test_one_sample", kOneSample), "statistic", 2.8734788556634549},
      {call("t_test_one_sample", kOneSample), "p_value", 0.028298006198553925},
      {call("t_test_one_sample", std::string(kOneSample) + R"(,"alternative":"less")"), "p_value", 0.98585099690072304},
      {call("t_test_one_sample", std::string(kOneSample) + R"(,"alternative":"greater")"), "p_value",
       0.014149003099276963},
      {call("t_test_two_sample", kTwoSample), "statistic", -2.2255120399698535},
      {call("t_test_two_sample", kTwoSample), "degrees_of_freedom", 24.524634944257347},
      {call("t_test_two_sample", kTwoSample), "p_value", 0.035484530830010196},
      {call("t_test_two_sample", std::string(kTwoSample) + R"(,"alternative":"greater")"), "p_value",
       0.9822577345849949},
      {call("t_test_two_sample", std::string(kTwoSample) + R"(,"equal_variance":true)"), "statistic",
       -1.6544465858664013},
      {call("t_test_two_sample", std::string(kTwoSample) + R"(,"equal_variance":true)"), "p_value",
       0.10920550418088545},
      {call("t_test_two_sample", std::string(kTwoSample) + R"(,"equal_variance":true,"alternative":"less")"), "p_value",
       0.054602752090442724},
      {call("t_test_paired", kPaired), "statistic", -0.21330847512739051},
      {call("t_test_paired", kPaired), "p_value", 0.83584000571392763},
      {call("chi_square_goodness_of_fit", R"("values":[10,20,30],"expected":[20,20,20])"), "p_value",
       0.0067379469990854671},
      {call("chi_square_goodness_of_fit", R"("values":[43,52,54,40,58,53],"expected":[50,50,50,50,50,50])"),
       "statistic", 4.84},
      {call("chi_square_goodness_of_fit", R"("values":[43,52,54,40,58,53],"expected":[50,50,50,50,50,50])"), "p_value",
       0.43571741330153041},
      // A p-value below 1e-300 keeps its digits.
      {call("chi_square_goodness_of_fit", R"("values":[1400,0],"expected":[700,700])"), "p_value",
       2.1010145162642175e-306},
      {call("distribution_cdf", R"("distribution":{"kind":"normal"},"at":-10)"), "value", 7.6198530241605261e-24},
      {call("distribution_cdf", R"("distribution":{"kind":"normal"},"at":10,"tail":"upper")"), "value",
       7.6198530241605261e-24},
      {call("distribution_cdf", R"("distribution":{"kind":"normal"},"at":1.96)"), "value", 0.97500210485177957},
      {call("distribution_pdf", R"("distribution":{"kind":"normal","mean":1,"stddev":2},"at":1.5)"), "value",
       0.1933340584014246},
      {call("distribution_cdf", R"("distribution":{"kind":"t","degrees_of_freedom":7},"at":2.5)"), "value",
       0.97950389070712355},
      {call("distribution_cdf", R"("distribution":{"kind":"t","degrees_of_freedom":7},"at":2.5,"tail":"upper")"),
       "value", 0.020496109292876448},
      {call("distribution_pdf", R"("distribution":{"kind":"t","degrees_of_freedom":7},"at":2.5)"), "value",
       0.029990225589892189},
      {call("distribution_cdf", R"("distribution":{"kind":"t","degrees_of_freedom":1000},"at":40,"tail":"upper")"),
       "value", 5.2394260775866805e-210},
      {call("distribution_cdf", R"("distribution":{"kind":"chi_squared","degrees_of_freedom":5},"at":3.2)"), "value",
       0.33081709796675679},
      {call("distribution_cdf",
            R"("distribution":{"kind":"chi_squared","degrees_of_freedom":5},"at":3.2,"tail":"upper")"),
       "value", 0.66918290203324321},
      {call("distribution_pdf", R"("distribution":{"kind":"chi_squared","degrees_of_freedom":5},"at":3.2)"), "value",
       0.15368893726785563},
      {call("distribution_cdf",
            R"("distribution":{"kind":"f","numerator_degrees_of_freedom":5,"denominator_degrees_of_freedom":12},)"
            R"("at":2.1)"),
       "value", 0.86429617958859451},
      {call("distribution_cdf",
            R"("distribution":{"kind":"f","numerator_degrees_of_freedom":5,"denominator_degrees_of_freedom":12},)"
            R"("at":2.1,"tail":"upper")"),
       "value", 0.13570382041140549},
      {call("distribution_pdf",
            R"("distribution":{"kind":"f","numerator_degrees_of_freedom":5,"denominator_degrees_of_freedom":12},)"
            R"("at":2.1)"),
       "value", 0.14343880405253111},
      {call("distribution_pdf", R"("distribution":{"kind":"binomial","trials":20,"probability":0.3},"at":6)"), "value",
       0.19163898275344258},
      {call("distribution_cdf", R"("distribution":{"kind":"binomial","trials":20,"probability":0.3},"at":6.5)"),
       "value", 0.60800981220092396},
      {call("distribution_cdf",
            R"("distribution":{"kind":"binomial","trials":20,"probability":0.3},"at":6,"tail":"upper")"),
       "value", 0.39199018779907604},
      // A probability just below 1 keeps its mass below the top count (no rounding to a certain outcome).
      {call("distribution_pdf", R"("distribution":{"kind":"binomial","trials":10,"probability":0.9999999999},"at":9)"),
       "value", 1.0000000818403709e-9},
      {call("distribution_pdf", R"("distribution":{"kind":"poisson","rate":4.5},"at":3)"), "value",
       0.16871788492455503},
      {call("distribution_cdf", R"("distribution":{"kind":"poisson","rate":4.5},"at":3)"), "value",
       0.34229595583459107},
      {call("distribution_cdf", R"("distribution":{"kind":"poisson","rate":4.5},"at":3,"tail":"upper")"), "value",
       0.65770404416540893},
      {call("distribution_cdf", R"("distribution":{"kind":"poisson","rate":4.5},"at":100,"tail":"upper")"), "value",
       1.162519602876714e-96},
      {call("distribution_cdf", R"("distribution":{"kind":"exponential","rate":2},"at":3,"tail":"upper")"), "value",
       0.0024787521766663584},
      {call("distribution_cdf", R"("distribution":{"kind":"exponential","rate":2},"at":1e-10)"), "value",
       1.9999999998e-10},
      {call("distribution_quantile", R"("distribution":{"kind":"normal"},"q":0.975)"), "value", 1.9599639845400542},
      {call("distribution_quantile", R"("distribution":{"kind":"t","degrees_of_freedom":7},"q":0.975)"), "value",
       2.3646242515927853},
      {call("distribution_quantile", R"("distribution":{"kind":"chi_squared","degrees_of_freedom":5},"q":0.95)"),
       "value", 11.070497693516354},
      {call("distribution_quantile",
            R"("distribution":{"kind":"f","numerator_degrees_of_freedom":5,"denominator_degrees_of_freedom":12},)"
            R"("q":0.95)"),
       "value", 3.1058752390841245},
      {call("distribution_quantile", R"("distribution":{"kind":"exponential","rate":2},"q":0.5)"), "value",
       0.34657359027997265},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json + " " + c.key);
    const double got = result_member(c.json, c.key);
    EXPECT_LE(std::fabs(got - c.expected), 1e-9 * std::fabs(c.expected)) << got;
  }
}

// Tails far past the smallest double answer the exact limit 0, never NaN or a failure.
TEST(CalculatorInferenceReference, UnderflowingTailsAreZero) {
  EXPECT_EQ(
      result_member(call("distribution_cdf", R"("distribution":{"kind":"normal"},"at":40,"tail":"upper")"), "value"),
      0.0);
  EXPECT_EQ(result_member(call("distribution_cdf",
                               R"("distribution":{"kind":"t","degrees_of_freedom":2000},"at":60,"tail":"upper")"),
                          "value"),
            0.0);
  EXPECT_EQ(result_member(call("chi_square_goodness_of_fit", R"("values":[4000,0],"expected":[2000,2000])"), "p_value"),
            0.0);
}

}  // namespace
}  // namespace vantro::calculator
