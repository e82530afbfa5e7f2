#include <gtest/gtest.h>

#include "args_cases.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/tool_api/args/compute.hpp"

namespace vantro::tool_api::compute {
namespace {

using tool_api::testing::expect_args;
using tool_api::testing::read_ok;

TEST(ComputeArgs, Time) {
  using time::Args;
  using time::TimeOperation;
  expect_args<Args>({
      {R"({"operation":"business_days","start":"2024-01-01","end":"2024-01-31"})", "ok"},
      {R"({"operation":"NOW"})",
       "unknown variant `NOW`, expected one of `now`, `convert`, `difference`, `add`, `date_info`, `business_days`, "
       "`add_business_days` at line 1 column 18"},
      {R"({"operation":{"now":null}})", "ok"},
      {R"({"operation":null})", "expected value at line 1 column 14"},
      {R"({"timezone":"UTC","datetime":"d","start":"s","end":"e","duration":{},"amount":1})",
       "missing field `operation` at line 1 column 80"},
      {R"({"operation":"add","duration":{"hours":1.5}})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 42"},
      {R"({"operation":"add","duration":{"years":3000000000}})",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 49"},
      {R"({"operation":"add","duration":{"days":3000000000}})", "ok"},
      {R"({"operation":"add","duration":"1h"})",
       "invalid type: string \"1h\", expected struct DurationInput at line 1 column 34"},
      {R"({"operation":"add","duration":null})", "ok"},
      {R"({"operation":"add","duration":{"days":1,"days":1}})", "duplicate field `days` at line 1 column 46"},
      {R"({"operation":"add","duration":[1,2,3,4,5,6,7,8]})", "trailing characters at line 1 column 46"},
      {R"({"operation":"add_business_days","amount":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 52"},
      {R"({"operation":"add_business_days","amount":-3})", "ok"},
      {R"(["now"])", "invalid length 1, expected struct Args with 7 elements at line 1 column 7"},
      {R"(["now",null,null,null,null,null,null])", "ok"},
  });
  EXPECT_EQ(read_ok<Args>(R"({"operation":{"now":null}})").operation, TimeOperation::now);
  auto hours = read_ok<Args>(R"({"operation":"add","duration":{"hours":2,"other":1}})").duration;
  ASSERT_TRUE(hours);
  EXPECT_EQ(hours->hours, 2);
  EXPECT_EQ(hours->years + hours->months + hours->weeks + hours->days + hours->minutes + hours->seconds, 0);
  auto ym = read_ok<Args>(R"({"operation":"add","duration":[1,-2]})").duration;
  ASSERT_TRUE(ym);
  EXPECT_EQ(ym->years, 1);
  EXPECT_EQ(ym->months, -2);
  EXPECT_EQ(ym->days, 0);
  EXPECT_EQ(read_ok<Args>(R"({"operation":"add","duration":{"days":3000000000}})").duration->days, 3000000000);
  EXPECT_EQ(read_ok<Args>(R"({"operation":"add_business_days","amount":-3})").amount, -3);
}

TEST(ComputeArgs, Calculator) {
  using calculator::Args;
  expect_args<Args>({
      {R"({"operation":"evaluate","expression":"2*pi"})", "ok"},
      {R"({"expression":"x","at":1})", "missing field `operation` at line 1 column 25"},
      {R"({"operation":"evaluate","Expression":"x"})",
       "unknown field `Expression`, expected one of `operation`, `trace`, `expression`, `variable`, `variables`, `at`, "
       "`lower`, `upper`, `derivative_order`, `tolerance`, `values`, `x`, `y`, `weights`, `a`, `b`, `q`, `digits`, "
       "`n`, `k`, `angle_unit`, `distribution`, `tail`, `mu`, `expected`, `equal_variance`, `alternative` at line 1 "
       "column 36"},
      {R"({"operation":"factorial","n":5.0})", "invalid type: floating point `5.0`, expected u32 at line 1 column 32"},
      {R"({"operation":"factorial","n":5e0})", "invalid type: floating point `5.0`, expected u32 at line 1 column 32"},
      {R"({"operation":"factorial","n":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 31"},
      {R"({"operation":"round","digits":-2})", "ok"},
      {R"({"operation":"round","digits":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 40"},
      {R"({"operation":"mean","values":[]})", "ok"},
      {R"({"operation":"mean","values":[1,null]})", "invalid type: null, expected f64 at line 1 column 36"},
      {R"({"operation":"mean","values":"1,2"})",
       "invalid type: string \"1,2\", expected a sequence at line 1 column 34"},
      {R"({"operation":"evaluate","variables":{"a":"1"}})",
       "invalid type: string \"1\", expected f64 at line 1 column 44"},
      {R"({"operation":"evaluate","variables":5})", "invalid type: integer `5`, expected a map at line 1 column 37"},
      {R"({"operation":"evaluate","expression":null})", "ok"},
      {R"({"operation":"evaluate","expression":null,"expression":"x"})",
       "duplicate field `expression` at line 1 column 54"},
      {R"({"operation":"t_test_two_sample","equal_variance":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 56"},
      {R"({"operation":"distribution_pdf","distribution":"normal"})",
       "invalid type: string \"normal\", expected internally tagged enum DistributionSpec at line 1 column 55"},
      {R"(["evaluate",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 26, expected struct Args with 27 elements at line 1 column 137"},
      {R"(["evaluate",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "ok"},
      {R"(["evaluate",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "trailing characters at line 1 column 143"},
  });
  Args e = read_ok<Args>(R"({"operation":"evaluate","expression":"2*pi","a":5,"variables":{"a":1,"a":2}})");
  EXPECT_EQ(e.expression, "2*pi");
  EXPECT_EQ(e.a, 5.0);
  ASSERT_TRUE(e.variables);
  EXPECT_EQ(e.variables->at("a"), 2.0);
  EXPECT_FALSE(e.trace || e.values || e.distribution || e.n);
}

TEST(ComputeArgs, DistributionsInsideTheCalculator) {
  using namespace calculator;
  expect_args<Args>({
      {R"({"operation":"distribution_cdf","distribution":{"kind":"Normal"}})",
       "unknown variant `Normal`, expected one of `normal`, `t`, `chi_squared`, `f`, `binomial`, `poisson`, "
       "`exponential`, `uniform` at line 1 column 63"},
      {R"({"operation":"distribution_cdf","distribution":{"kind":5}})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 56"},
      {R"({"operation":"distribution_cdf","distribution":{"kind":"t"}})",
       "missing field `degrees_of_freedom` at line 1 column 60"},
      {R"({"operation":"distribution_cdf","distribution":{"kind":"t"},"at":1})",
       "missing field `degrees_of_freedom` at line 1 column 59"},
      {R"({"operation":"distribution_cdf","distribution":{"kind":"t","df":3}})",
       "unknown field `df`, expected `degrees_of_freedom` at line 1 column 67"},
      {R"({"operation":"distribution_cdf","distribution":{"kind":"normal","mean":1,"sd":2}})",
       "unknown field `sd`, expected `mean` or `stddev` at line 1 column 81"},
      {R"({"operation":"distribution_cdf","distribution":{"kind":"binomial","trials":10.0,"probability":0.5}})",
       "invalid type: floating point `10.0`, expected u64 at line 1 column 99"},
      {R"({"operation":"distribution_cdf","distribution":{"kind":"binomial","trials":-1,"probability":0.5}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 97"},
      {R"({"operation":"distribution_cdf","distribution":{"kind":"poisson","rate":"3"}})",
       "invalid type: string \"3\", expected f64 at line 1 column 77"},
      {R"({"operation":"distribution_cdf","distribution":{"kind":"normal","mean":null}})",
       "invalid type: null, expected f64 at line 1 column 77"},
      {R"({"operation":"distribution_cdf","distribution":["uniform",1]})",
       "invalid length 1, expected struct variant DistributionSpec::Uniform with 2 elements at line 1 column 61"},
      {R"({"operation":"distribution_cdf","distribution":["t",1,2]})",
       "invalid length 2, expected 1 element in sequence at line 1 column 57"},
      {R"({"operation":"distribution_cdf","distribution":["normal",0,1,2]})",
       "invalid length 3, expected 2 elements in sequence at line 1 column 64"},
      {R"({"operation":"distribution_cdf","distribution":{"kind":"normal","kind":"normal"}})",
       "duplicate field `kind` at line 1 column 70"},
      {R"({"operation":"distribution_cdf","distribution":{}})", "missing field `kind` at line 1 column 49"},
      {R"({"operation":"distribution_cdf","distribution":[]})", "missing field `kind` at line 1 column 49"},
      {R"({"operation":"distribution_cdf","distribution":{"kind":"cauchy","location":0}})",
       "unknown variant `cauchy`, expected one of `normal`, `t`, `chi_squared`, `f`, `binomial`, `poisson`, "
       "`exponential`, `uniform` at line 1 column 63"},
      {R"({"operation":"distribution_cdf","distribution":{"kind":"binomial","trials":10,"probability":1}})", "ok"},
      {R"({"operation":"distribution_cdf","distribution":{"mean":1,"stddev":2,"kind":"normal"}})", "ok"},
  });
  auto spec = [](const char* d) {
    std::string text = std::string(R"({"operation":"distribution_cdf","distribution":)") + d + "}";
    auto a = read_ok<Args>(text);
    EXPECT_TRUE(a.distribution) << d;
    return a.distribution.value_or(DistributionSpec{});
  };
  for (const char* d : {R"({"kind":"normal"})", R"(["normal"])"}) {
    DistributionSpec read = spec(d);
    const auto* n = std::get_if<Normal>(&read);
    ASSERT_TRUE(n) << d;
    EXPECT_EQ(n->mean, 0.0);
    EXPECT_EQ(n->stddev, 1.0);
  }
  EXPECT_EQ(std::get<Normal>(spec(R"({"kind":"normal","stddev":2})")).stddev, 2.0);
  EXPECT_EQ(std::get<Normal>(spec(R"({"mean":1,"stddev":2,"kind":"normal"})")).mean, 1.0);
  auto b = std::get<Binomial>(spec(R"({"kind":"binomial","trials":10,"probability":1})"));
  EXPECT_EQ(b.trials, 10u);
  EXPECT_EQ(b.probability, 1.0);
  auto u = std::get<Uniform>(spec(R"(["uniform",-1,2.5])"));
  EXPECT_EQ(u.lower, -1.0);
  EXPECT_EQ(u.upper, 2.5);
  EXPECT_EQ(std::get<StudentT>(spec(R"(["t",3])")).degrees_of_freedom, 3.0);
}

TEST(ComputeArgs, DataAnalyze) {
  using namespace data_analyze;
  expect_args<Args>({
      {"", "missing field `operation` at line 1 column 2"},
      {R"({"operation":"inspect"})", "missing field `path` at line 1 column 23"},
      {R"({"operation":"aggregate","path":"a.csv","header_row":0})", "ok"},
      {R"({"operation":"aggregate","path":"a.csv","header_row":null})",
       "invalid type: null, expected usize at line 1 column 57"},
      {R"({"operation":"aggregate","path":"a.csv","column":["x"]})",
       "unknown field `column`, expected one of `operation`, `path`, `sheet`, `header_row`, `columns`, `filters`, "
       "`group_by`, `aggregations`, `sort`, `limit`, `output_format`, `chart` at line 1 column 48"},
      {R"({"operation":"aggregate","path":"a.csv","aggregations":[{"function":"count"}]})", "ok"},
      {R"({"operation":"aggregate","path":"a.csv","aggregations":[{"column":"amount"}]})",
       "missing field `function` at line 1 column 75"},
      {R"({"operation":"aggregate","path":"a.csv","aggregations":[["amount"]]})",
       "invalid length 1, expected struct Aggregation with 3 elements at line 1 column 66"},
      {R"({"operation":"aggregate","path":"a.csv","filters":[{"column":"a","operator":"eq","value":{"k":1}}]})", "ok"},
      {R"({"operation":"aggregate","path":"a.csv","filters":[{"column":"a","op":"eq"}]})",
       "unknown field `op`, expected one of `column`, `operator`, `value` at line 1 column 69"},
      {R"({"operation":"aggregate","path":"a.csv","filters":[5]})",
       "invalid type: integer `5`, expected struct Filter at line 1 column 52"},
      {R"({"operation":"aggregate","path":"a.csv","filters":null})",
       "invalid type: null, expected a sequence at line 1 column 54"},
      {R"({"operation":"aggregate","path":"a.csv","filters":[]})", "ok"},
      {R"({"operation":"aggregate","path":"a.csv","sort":[{"column":"a","ascending":"false"}]})",
       "invalid type: string \"false\", expected a boolean at line 1 column 81"},
      {R"({"operation":"aggregate","path":"a.csv","sort":[{"column":"a","ascending":null}]})",
       "invalid type: null, expected a boolean at line 1 column 78"},
      {R"({"operation":"aggregate","path":"a.csv","sort":[{"column":"a","k":1}]})",
       "unknown field `k`, expected `column` or `ascending` at line 1 column 65"},
      {R"({"operation":"aggregate","path":"a.csv","chart":null})", "ok"},
      {R"({"operation":"aggregate","path":"a.csv","chart":{"type":"pie","x":"a","y":"b"}})", "ok"},
      {R"({"operation":"aggregate","path":"a.csv","chart":{"type":"bar","x":"a"}})",
       "missing field `y` at line 1 column 70"},
      {R"({"operation":"aggregate","path":"a.csv","chart":{"type":"bar","x":"a","y":"b","k":1}})",
       "unknown field `k`, expected one of `type`, `x`, `y`, `title` at line 1 column 81"},
      {R"({"operation":"aggregate","path":"a.csv","limit":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 50"},
      {R"({"operation":"aggregate","path":"a.csv","limit":1.5})",
       "invalid type: floating point `1.5`, expected usize at line 1 column 51"},
      {R"({"operation":"aggregate","path":"a.csv","group_by":["a",2]})",
       "invalid type: integer `2`, expected a string at line 1 column 57"},
      {R"(["inspect"])", "invalid length 1, expected struct Args with 12 elements at line 1 column 11"},
      {R"(["inspect","a.csv"])", "ok"},
  });
  Args bare = read_ok<Args>(R"({"operation":"inspect","path":"a.csv"})");
  EXPECT_EQ(bare.sheet, std::nullopt);
  EXPECT_EQ(bare.header_row, 1u);
  EXPECT_TRUE(bare.columns.empty() && bare.filters.empty() && bare.group_by.empty() && bare.aggregations.empty() &&
              bare.sort.empty());
  EXPECT_FALSE(bare.limit || bare.output_format || bare.chart);

  Args full = read_ok<Args>(
      R"({"operation":"aggregate","path":"a.csv","filters":[{"column":"a","operator":"is_null"},["b","eq",{"k":1}]],)"
      R"("aggregations":[{"function":"count"}],"sort":[{"column":"a"},["b",false]]})");
  ASSERT_EQ(full.filters.size(), 2u);
  EXPECT_TRUE(full.filters[0].value.is_null());
  EXPECT_EQ(full.filters[1].op, "eq");
  EXPECT_EQ(codec::to_json(full.filters[1].value), R"({"k":1})");
  ASSERT_EQ(full.aggregations.size(), 1u);
  EXPECT_FALSE(full.aggregations[0].column || full.aggregations[0].as);
  ASSERT_EQ(full.sort.size(), 2u);
  EXPECT_TRUE(full.sort[0].ascending);
  EXPECT_FALSE(full.sort[1].ascending);
}

}  // namespace
}  // namespace vantro::tool_api::compute
