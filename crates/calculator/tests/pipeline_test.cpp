// The expression pipeline: the error payload per stage, the variable readers and the evaluate operation.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "calc_fixture.hpp"
#include "vantro/codec/text_reader.hpp"
#include "vantro/calculator/pipeline.hpp"
#include "vantro/calculator/steps.hpp"
#include "vantro/codec/writer.hpp"

namespace vantro::calculator {
namespace {

using testing::args_of;
using testing::shown;

std::string failure_of(std::string_view json) {
  auto r = compile_expression(args_of(json));
  return r ? "ok" : r.error();
}

TEST(CalculatorPipeline, PayloadNamesTheStage) {
  std::string input = failure_of(R"j({"operation":"evaluate"})j");
  EXPECT_NE(input.find("\"stage\": \"input\""), std::string::npos) << input;
  EXPECT_NE(input.find("\"message\": \"expression is required\""), std::string::npos);
  EXPECT_NE(input.find("\"received\": {\n    \"expression\": \"\",\n    \"normalized_expression\": null\n  }"),
            std::string::npos)
      << input;
  std::string blank = failure_of(R"j({"operation":"evaluate","expression":"   "})j");
  EXPECT_NE(blank.find("\"stage\": \"normalization\""), std::string::npos);
  EXPECT_NE(blank.find("\"message\": \"expression must not be empty\""), std::string::npos);
  std::string syntax = failure_of(R"j({"operation":"evaluate","expression":"2 +"})j");
  EXPECT_NE(syntax.find("\"stage\": \"syntax\""), std::string::npos);
  EXPECT_NE(syntax.find("\"expression\": \"2 +\",\n    \"normalized_expression\": \"2 +\""), std::string::npos);
  std::string tokens = failure_of(R"j({"operation":"evaluate","expression":"a # b"})j");
  EXPECT_NE(tokens.find("\"stage\": \"tokenization\""), std::string::npos);
  std::string compile = failure_of(R"j({"operation":"evaluate","expression":"foo(2)"})j");
  EXPECT_NE(compile.find("\"stage\": \"vexpr compilation\""), std::string::npos);
  EXPECT_NE(compile.find("\"message\": \"unknown function foo\""), std::string::npos);
  // fixed parts of the payload: limits, example numbers, non-ASCII kept
  EXPECT_NE(input.find("\"limits\": {\n      \"characters\": 4096,\n      \"tokens\": 512,\n      "
                       "\"nesting_levels\": 64\n    }"),
            std::string::npos);
  EXPECT_NE(input.find("\"at\": 3\n"), std::string::npos);
  EXPECT_NE(input.find("\"lower\": 0,\n"), std::string::npos);
  EXPECT_NE(input.find("\"upper\": 3.141592653589793\n"), std::string::npos);
  EXPECT_NE(input.find("\"∫_0^π sin(x) dx\""), std::string::npos);
  EXPECT_TRUE(input.starts_with("{\n  \"error\": \"expression_parse_error\",\n  \"stage\""));
  EXPECT_TRUE(input.ends_with(
      "\"recovery\": \"Correct the request using one of the valid call shapes, then call calculator again.\"\n}"));
}

TEST(CalculatorPipeline, VariableReaders) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"j({"operation":"evaluate","expression":"x+1","variables":{"X":2}})j", "3.0"},
      {R"j({"operation":"evaluate","expression":"x+1","variables":{"PI":2}})j",
       "pi is a constant and cannot be redefined"},
      {R"j({"operation":"evaluate","expression":"x+1","variables":{"1x":2}})j", "invalid variable name 1x"},
      {R"j({"operation":"evaluate","expression":"x+1","variables":{"x":2,"X":3}})j",
       "variables X and x are the same name after lower-casing; give only one of them"},
      // names and the expression share one full lower-casing
      {R"j({"operation":"evaluate","expression":"É+1","variables":{"É":2}})j", "3.0"},
      // "İ" lower-cases to "i" and a combining dot: no expression can name it, so the name is refused
      {R"j({"operation":"evaluate","expression":"1","variables":{"İ":2}})j", "invalid variable name İ"},
      {R"j({"operation":"evaluate","expression":"y+1"})j", "variable \"y\" has no value"},
      {R"j({"operation":"evaluate","expression":"1/(x-2)","variables":{"x":2}})j",
       "1 / 0 is not a finite real number: division by zero"},
      {R"j({"operation":"evaluate","expression":"exp(1000)*0+exp(1000)"})j", "exp(1000) is not a finite real number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = evaluate_operation(args_of(c.json));
    std::string got = r ? codec::to_json(*r->find("value")) : r.error();
    EXPECT_EQ(got, c.expected);
  }
  struct Name {
    const char* json;
    const char* expected;
  } names[] = {
      {R"j({"operation":"x","variable":"  Y "})j", "y"},
      {R"j({"operation":"x","variable":"E"})j",
       "error: e is a mathematical constant and cannot be used as the variable; name the variable something else, "
       "such as x or n"},
      {R"j({"operation":"x","variable":""})j", "error: variable must be a non-empty identifier"},
      {R"j({"operation":"x","variable":"İ"})j", "error: variable must be a non-empty identifier"},
      {R"j({"operation":"x"})j", "n"},
  };
  for (const auto& c : names) {
    auto r = check_variable_name(args_of(c.json), "n");
    EXPECT_EQ(r ? *r : "error: " + r.error(), c.expected);
  }
  EXPECT_TRUE(is_identifier("_t"));
  EXPECT_TRUE(is_identifier("é"));
  EXPECT_FALSE(is_identifier("2x"));
  EXPECT_FALSE(is_identifier("a b"));
  EXPECT_FALSE(is_identifier(""));
}

TEST(CalculatorPipeline, EvaluateResults) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"j({"operation":"evaluate","expression":"7"})j",
       R"j({"value":7.0,"normalized_expression":"7","pretty_expression":"7","latex_expression":"7",)j"
       R"j("solution_steps":[{"step":1,"action":"Normalize the notation","expression":"7"},)j"
       R"({"step":2,"action":"Evaluate the expression","expression":"7","value":7.0}]})"},
      {R"j({"operation":"evaluate","expression":"2*x + 1","variables":{"x":3}})j",
       R"j({"value":7.0,"normalized_expression":"2*x + 1","pretty_expression":"2 * x + 1","latex_expression":"2x + 1",)j"
       R"j("solution_steps":[{"step":1,"action":"Normalize the notation","expression":"2*x + 1"},)j"
       R"j({"step":2,"action":"Substitute the known variables","bindings":[{"variable":"x","value":3.0}]},)j"
       R"j({"step":3,"action":"Multiply","expression":"2 * x","calculation":"2 * 3 = 6","latex":"2 \\cdot 3 = 6",)j"
       R"j("value":6.0},{"step":4,"action":"Add","expression":"2 * x + 1","calculation":"6 + 1 = 7",)j"
       R"("latex":"6 + 1 = 7","value":7.0}]})"},
      {R"j({"operation":"evaluate","expression":"sqrt(16) - 5!"})j",
       R"j({"value":-116.0,"normalized_expression":"sqrt(16) - 5!","pretty_expression":"sqrt(16) - 5!",)j"
       R"j("latex_expression":"\\sqrt{16} - 5!","solution_steps":[)j"
       R"j({"step":1,"action":"Normalize the notation","expression":"sqrt(16) - 5!"},)j"
       R"j({"step":2,"action":"Evaluate the function","expression":"sqrt(16)","calculation":"sqrt(16) = 4",)j"
       R"j("latex":"\\sqrt{16} = 4","value":4.0},)j"
       R"j({"step":3,"action":"Evaluate the factorial","expression":"5!","calculation":"5! = 120",)j"
       R"j("latex":"5! = 120","value":120.0},)j"
       R"j({"step":4,"action":"Subtract","expression":"sqrt(16) - 5!","calculation":"4 - 120 = -116",)j"
       R"("latex":"4 - 120 = -116","value":-116.0}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(shown(evaluate_operation(args_of(c.json))), c.expected);
  }
}

// Bindings are a list of {"variable", "value"} entries in ascending byte order of the names (a shorter name
// before a longer one it begins); a value that is not finite is null and a name is written unchanged.
TEST(CalculatorPipeline, BindingEntries) {
  const std::string answer = shown(evaluate_operation(
      args_of(R"j({"operation":"evaluate","expression":"b + ab + a","variables":{"b":1,"ab":2,"a":3}})j")));
  EXPECT_NE(answer.find(R"j("bindings":[{"variable":"a","value":3.0},{"variable":"ab","value":2.0},)j"
                        R"j({"variable":"b","value":1.0}])j"),
            std::string::npos)
      << answer;
  EXPECT_EQ(codec::to_json(binding_entries({{"x\"y", std::numeric_limits<double>::infinity()},
                                            {"n", std::numeric_limits<double>::quiet_NaN()},
                                            {"z", -0.5}})),
            R"j([{"variable":"x\"y","value":null},{"variable":"n","value":null},{"variable":"z","value":-0.5}])j");
}

TEST(CalculatorPipeline, WorkedStepTexts) {
  struct Case {
    const char* text;
    const char* expected;  // calculation | latex of the last step
  } cases[] = {
      {"-(-3)", "-(-3) = 3 | -\\left(-3\\right) = 3"},
      {"50%", "50 / 100 = 0.5 | \\frac{50}{100} = 0.5"},
      {"2^10", "2^10 = 1024 | 2^{10} = 1024"},
      {"1/0", "1 / 0 = inf | \\frac{1}{0} = inf"},
      {"1e20 + 1", "1e20 + 1 = 1e20 | 1 \\times 10^{20} + 1 = 1 \\times 10^{20}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto tree = parse_expression(c.text);
    ASSERT_TRUE(tree);
    auto steps = codec::JsonDocument::array();
    bool truncated = false;
    auto v = evaluate_with_steps(**tree, {}, steps, truncated);
    ASSERT_TRUE(v);
    const auto& last = steps.as_array().back();
    EXPECT_EQ(std::string(last.find("calculation")->as_string()) + " | " + std::string(last.find("latex")->as_string()),
              c.expected);
  }
  // 23 entries already: exactly one more, then only the flag
  auto tree = parse_expression("1+2+3+4");
  ASSERT_TRUE(tree);
  auto steps = codec::JsonDocument::array();
  for (int i = 0; i < 23; ++i) steps.push_back(codec::JsonDocument::object());
  bool truncated = false;
  ASSERT_TRUE(evaluate_with_steps(**tree, {}, steps, truncated));
  EXPECT_EQ(steps.as_array().size(), 24u);
  EXPECT_EQ(steps.as_array()[23].find("step")->as_unsigned(), 24u);
  EXPECT_TRUE(truncated);
  // the unknown function fails after the factorial's step
  auto bad = parse_expression("3! + foo(1)");
  ASSERT_TRUE(bad);
  auto few = codec::JsonDocument::array();
  truncated = false;
  auto r = evaluate_with_steps(**bad, {}, few, truncated);
  EXPECT_EQ(r.error(), "unknown function foo");
  EXPECT_EQ(few.as_array().size(), 1u);
}

TEST(CalculatorPipeline, LongExpressionsNoteTheTruncation) {
  std::string text = "1";
  for (int i = 0; i < 30; ++i) text += "+1";
  auto r = evaluate_operation(args_of(R"({"operation":"evaluate","expression":")" + text + "\"}"));
  ASSERT_TRUE(r) << r.error();
  auto steps = r->find("solution_steps")->as_array();
  ASSERT_EQ(steps.size(), 26u);
  EXPECT_EQ(steps[24].find("action")->as_string(), "Steps truncated");
  EXPECT_EQ(steps[24].find("note")->as_string(),
            "Only the first 24 intermediate results are listed; the remaining sub-expressions were still evaluated.");
  EXPECT_EQ(steps[25].find("action")->as_string(), "Evaluate the expression");
  EXPECT_EQ(steps[25].find("value")->as_double(), 31.0);
}

}  // namespace
}  // namespace vantro::calculator
