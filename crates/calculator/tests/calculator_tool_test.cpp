// The calculator tool: its definition, the progress lines and reply of execute, the trace and the display.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc_fixture.hpp"
#include "vantro/calculator/tool.hpp"
#include "vantro/codec/json_schema.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::calculator {
namespace {

class ProgressLines final : public tool_api::OutputSink {
 public:
  void emit(tool_api::OutputStream stream, std::string_view text) const override {
    if (stream == tool_api::OutputStream::Progress) lines.emplace_back(text);
  }
  mutable std::vector<std::string> lines;
};

codec::JsonDocument parsed_json(std::string_view text) {
  auto read = codec::parse_json(text);
  if (!read) throw std::runtime_error(read.error().message());
  return std::move(*read);
}

struct ToolCall {
  std::vector<std::string> progress;
  tool_api::ToolResult result;
};

ToolCall run_tool(std::string_view arguments, bool with_sink = true) {
  auto sink = std::make_shared<ProgressLines>();
  tool_api::ToolContext context;
  if (with_sink) context.output = sink;
  const auto tool = calculator_tools().front();
  auto result = tool->execute(context, arguments);
  return {sink->lines, std::move(result)};
}

std::string reply_text(const tool_api::ToolResult& r) {
  if (!r) return "error: " + r.error().message();
  return r->joined_text();
}

TEST(CalculatorDefinition, DescriptionAndSchemaShape) {
  const auto def = calculator_definition();
  EXPECT_EQ(def.name, "calculator");
  EXPECT_EQ(def.description.size(), 1208u);
  EXPECT_EQ(std::count(def.description.begin(), def.description.end(), '\n'), 1);
  EXPECT_TRUE(
      def.description.starts_with("Compute an exact numeric or symbolic result instead of doing the "
                                  "arithmetic yourself.\nCovers arithmetic"));
  std::string keys;
  for (const auto& member : def.input_schema.as_object()) keys += member.first.str() + " ";
  EXPECT_EQ(keys, "type description properties required additionalProperties ");
  std::string properties;
  for (const auto& member : def.input_schema.find("properties")->as_object()) properties += member.first.str() + " ";
  EXPECT_EQ(properties,
            "operation trace expression variable variables at lower upper derivative_order tolerance values x y "
            "weights a b q digits n k angle_unit distribution tail mu expected equal_variance alternative ");
  const auto& props = *def.input_schema.find("properties");
  const auto& operations = props.find("operation")->find("enum")->as_array();
  EXPECT_EQ(operations.size(), 63u);
  EXPECT_EQ(operations.front().as_string(), "evaluate");
  EXPECT_EQ(operations.back().as_string(), "chi_square_goodness_of_fit");
  struct Case {
    const char* property;
    const char* compact_start;
  } cases[] = {
      {"operation", R"({"type":"string","description":"Canonical routing key.)"},
      {"trace", R"({"type":"string","enum":["none","summary","detailed"],"description":"Execution)"},
      {"derivative_order", R"({"type":"integer","minimum":1,"maximum":4,"description":"Derivative order; vexpr )"
                           R"(symbolic differentiation is used when supported)"},
      {"tolerance", R"({"type":"number","exclusiveMinimum":0,"maximum":0.01,"description")"},
      {"digits", R"({"type":"integer","minimum":-15,"maximum":15,"description")"},
      {"expected", R"({"type":"array","items":{"type":"number","exclusiveMinimum":0},"minItems":2,"description")"},
      {"values", R"({"type":"array","items":{"type":"number"},"minItems":1,"description")"},
      {"equal_variance", R"({"type":"boolean","default":false,"description")"},
      {"distribution",
       R"({"type":"object","description":"The distribution for distribution_pdf/cdf/quantile, with its parameters )"
       R"(named. Omitting normal's parameters gives the standard normal.","oneOf":[{"properties":{"kind":{"const":)"
       R"("normal"},"mean":{"type":"number","default":0},"stddev":{"type":"number","exclusiveMinimum":0,"default":)"
       R"(1}},"required":["kind"],"additionalProperties":false},{"properties":{"kind":{"enum":["t","chi_squared"]},)"
       R"("degrees_of_freedom":{"type":"number","exclusiveMinimum":0}},"required":["kind","degrees_of_freedom"],)"
       R"("additionalProperties":false},{"properties":{"kind":{"const":"f"},"numerator_degrees_of_freedom":)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    EXPECT_TRUE(codec::to_json(*props.find(c.property)).starts_with(c.compact_start))
        << codec::to_json(*props.find(c.property));
  }
  EXPECT_EQ(codec::to_json(props.find("distribution")->find("oneOf")->as_array().back()),
            R"({"properties":{"kind":{"const":"uniform"},"lower":{"type":"number"},"upper":{"type":"number"}},)"
            R"("required":["kind","lower","upper"],"additionalProperties":false})");
}

TEST(CalculatorDefinition, GuidanceTexts) {
  const auto guidance = calculator_guidance();
  EXPECT_EQ(guidance.when_to_use.size(), 189u);
  EXPECT_EQ(guidance.how_to_use.size(), 482u);
  EXPECT_EQ(guidance.examples.size(), 2u);
  ASSERT_EQ(guidance.avoid.size(), 2u);
  EXPECT_EQ(guidance.avoid[0].call, "{\"operation\":\"evaluate\",\"expression\":\"\u222b x dx\"}");
}

TEST(CalculatorDefinition, SchemaJudgesArguments) {
  auto schema = codec::JsonSchema::compile(calculator_definition().input_schema);
  ASSERT_TRUE(schema) << schema.error();
  struct Case {
    const char* arguments;
    bool conforms;
  } cases[] = {
      {R"({"operation":"distribution_pdf","distribution":{"kind":"normal"},"at":0})", true},
      {R"({"operation":"distribution_pdf","distribution":{"kind":"t"},"at":0})", false},
      {R"({"operation":"distribution_pdf","distribution":{"kind":"normal","sd":1},"at":0})", false},
      {R"({"operation":"mean","values":[1],"extra":1})", false},
      {R"({"values":[1]})", false},
      {R"({"operation":"chi_square_goodness_of_fit","values":[1,2],"expected":[1]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(!schema->first_violation(parsed_json(c.arguments)).has_value(), c.conforms);
  }
}

TEST(CalculatorTool, RefusalsBeforeTheRunner) {
  auto empty = run_tool("  ");
  ASSERT_FALSE(empty.result);
  EXPECT_TRUE(empty.result.error().message().ends_with(
      "- {\"operation\":\"evaluate\",\"expression\":\"2x\"} \u2014 use explicit multiplication: 2*x"))
      << empty.result.error().message();
  EXPECT_TRUE(empty.progress.empty());

  auto level = run_tool(R"({"operation":"mean","values":[1],"trace":"Summary"})");
  ASSERT_TRUE(level.result);
  EXPECT_EQ(level.result->outcome, tool_api::ToolOutcome::Failed);
  EXPECT_EQ(reply_text(level.result), "unknown trace level \"Summary\"; expected none, summary, or detailed");
  EXPECT_TRUE(level.result->displays.empty());
  EXPECT_TRUE(level.progress.empty());
}

TEST(CalculatorTool, ProgressLinesPerLevel) {
  struct Case {
    const char* arguments;
    std::vector<std::string> lines;
  } cases[] = {
      {R"({"operation":"evaluate","expression":"","trace":"none"})", {}},
      {R"({"operation":"correlation","x":[1,2,3],"y":[2,4,7,8,9]})",
       {"Normalize · correlation over 3 paired value(s)\n",
        "Failed · x and y must be non-empty and have the same length\n"}},
      {R"({"operation":"mean","x":[1,2,3],"values":[1,3]})",
       {"Normalize · mean over 2 value(s)\n", "Executed · Applied deterministic calculator operation for mean\n",
        "Verified · Validated finite inputs, operation domain, and finite output\n"}},
      {R"({"operation":"divide","a":1,"b":0,"trace":"detailed"})",
       {"Normalize · divide\n", "Failed · division by zero\n"}},
      {R"({"operation":"derivative","expression":"x^3","at":2,"trace":"detailed"})",
       {"Normalize · derivative expression \"x^3\"\n", "Normalized · Canonical expression: x^3\n",
        "Executed · Applied vexpr symbolic differentiation for derivative\n",
        "Derived · Symbolic derivative: 3 * x^2\n",
        "Verified · Validated finite inputs, operation domain, and finite output\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto r = run_tool(c.arguments);
    EXPECT_EQ(r.progress, c.lines);
  }
  auto empty = run_tool(R"j({"operation":"evaluate","expression":""})j");
  ASSERT_EQ(empty.progress.size(), 2u);
  EXPECT_EQ(empty.progress[0], "Normalize · evaluate expression \"\"\n");
  EXPECT_TRUE(empty.progress[1].starts_with("Failed · {\n  \"error\": \"expression_parse_error\""));
  ASSERT_TRUE(empty.result);
  EXPECT_EQ("Failed · " + reply_text(empty.result) + "\n", empty.progress[1]);
}

// The first line the user reads, or the refusal. Each of these once came back as a confident wrong
// number: digit groups and a second point read as products, sign(0) as 1 (so |x| had slope 1 at its kink),
// and results carrying the binary value's tail.
TEST(CalculatorTool, NoConfidentWrongNumbers) {
  const char* kNoOperator =
      "refused: a number cannot follow a value without an operator: write * for a product, and a number without "
      "spaces or digit-group separators (1000, not 1 000)";
  struct Case {
    const char* arguments;
    const char* shown;
  } cases[] = {
      {R"j({"operation":"evaluate","expression":"1 000"})j", kNoOperator},
      {R"j({"operation":"evaluate","expression":"1.2.3"})j", "refused: invalid number 1.2.3"},
      {R"j({"operation":"evaluate","expression":"2 3"})j", kNoOperator},
      {R"j({"operation":"evaluate","expression":"2 * 3"})j", "2 * 3 = 6"},
      {R"j({"operation":"evaluate","expression":"2pi"})j", "2 * pi = 6.283185307179586"},
      {R"j({"operation":"evaluate","expression":"sign(0)"})j", "sign(0) = 0"},
      {R"j({"operation":"evaluate","expression":"123456.789"})j", "123456.789 = 123456.789"},
      {R"j({"operation":"evaluate","expression":"0.1 + 0.2"})j", "0.1 + 0.2 = 0.30000000000000004"},
      {R"j({"operation":"derivative","expression":"abs(x)","at":0})j",
       "refused: the derivative of abs(x) at x = 0 is undefined"},
      {R"j({"operation":"derivative","expression":"abs(x)","at":-2})j", "f'(-2) = -1"},
      {R"j({"operation":"derivative","expression":"abs(x)","at":0,"derivative_order":2})j",
       "refused: the derivative of abs(x) at x = 0 is undefined"},
      {R"j({"operation":"derivative","expression":"abs(x) + x","at":0})j",
       "refused: the derivative of abs(x) + x at x = 0 is undefined"},
      {R"j({"operation":"derivative","expression":"abs(x)","at":0,"derivative_order":3})j",
       "refused: the derivative of abs(x) at x = 0 is undefined"},
      {R"j({"operation":"derivative","expression":"x*abs(x)","at":0,"derivative_order":2})j",
       "refused: the derivative of x * abs(x) at x = 0 is undefined"},
      // Smooth through the kink of |x|: the derivative is there and is 0.
      {R"j({"operation":"derivative","expression":"x*abs(x)","at":0})j", "f'(0) = 0"},
      {R"j({"operation":"derivative","expression":"1e6*x*abs(x)","at":0})j", "f'(0) = 0"},
      {R"j({"operation":"derivative","expression":"abs(x)^3","at":0,"derivative_order":2})j", "f''(0) = 0"},
      {R"j({"operation":"derivative","expression":"x*abs(x)","at":2})j", "f'(2) = 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto call = run_tool(c.arguments, false);
    std::string shown;
    if (!call.result) {
      shown = "error: " + call.result.error().message();
    } else if (call.result->displays.empty()) {
      // A refused expression answers with a JSON payload, other refusals with their text.
      const std::string text = reply_text(call.result);
      const auto reply = codec::parse_json(text);
      const auto* message = reply && reply->is_object() ? reply->find("message") : nullptr;
      shown = "refused: " + (message != nullptr && message->is_string() ? std::string(message->as_string()) : text);
    } else {
      const auto& text = std::get<transcript::tool_display::Text>(call.result->displays.front()).text;
      shown = text.substr(0, text.find('\n'));
    }
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(CalculatorTool, ReplyCarriesTraceAndDisplay) {
  auto summary = run_tool(R"({"operation":"t_test_one_sample","values":[1,2,3,4,5],"mu":3})");
  ASSERT_TRUE(summary.result);
  EXPECT_EQ(summary.result->outcome, tool_api::ToolOutcome::Ok);
  auto reply = parsed_json(reply_text(summary.result));
  EXPECT_EQ(codec::to_json(*reply.find("trace")),
            R"([{"stage":"Executed","detail":"Applied deterministic calculator operation for t_test_one_sample"},)"
            R"({"stage":"Verified","detail":"Validated finite inputs, operation domain, and finite output"}])");
  EXPECT_EQ(reply.as_object().back().first.view(), "trace");
  ASSERT_EQ(summary.result->displays.size(), 1u);

  auto none = run_tool(R"({"operation":"t_test_one_sample","values":[1,2,3,4,5],"mu":3,"trace":"none"})", false);
  ASSERT_TRUE(none.result);
  EXPECT_EQ(parsed_json(reply_text(none.result)).find("trace"), nullptr);
  EXPECT_EQ(none.result->displays, summary.result->displays);
  const auto& text = std::get<transcript::tool_display::Text>(none.result->displays.front());
  EXPECT_TRUE(text.text.starts_with("t = 0, df = 4, p = 1\n\n1. State the hypotheses: H0: mean = 3; H1: mean ≠ 3\n"))
      << text.text;
  EXPECT_EQ(text.math.front().latex, "t = 0, \\quad \\mathrm{df} = 4, \\quad p = 1");
}

TEST(CalculatorTrace, DiagnosticsOfADetailedTrace) {
  struct Case {
    const char* result;
    const char* diagnostics;  // "" when absent
  } cases[] = {
      {R"({"evaluations":12,"estimated_absolute_error":0.0000001})",
       "12 function evaluations, estimated absolute error 0.0000001"},
      {R"({"evaluations":12})", "12 function evaluations"},
      {R"({"evaluations":12.0})", ""},
      {R"({"evaluations":-1})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    auto answer = parsed_json(std::string(R"({"operation":"integral","result":)") + c.result + "}");
    std::string found;
    const auto steps = trace_steps(answer, TraceLevel::detailed);
    for (const auto& step : steps.as_array())
      if (step.find("stage")->as_string() == "Diagnostics") found = step.find("detail")->as_string();
    EXPECT_EQ(found, c.diagnostics);
  }
  auto plain = trace_steps(parsed_json(R"({"operation":"mean","result":2})"), TraceLevel::detailed);
  EXPECT_EQ(codec::to_json(plain),
            R"([{"stage":"Executed","detail":"Applied deterministic calculator operation for mean"},)"
            R"({"stage":"Verified","detail":"Validated finite inputs, operation domain, and finite output"}])");
}

// The display's text and its LaTeX lines as "label|latex" rows.
std::pair<std::string, std::vector<std::string>> shown_display(std::string_view answer) {
  const auto display = calculator_display(parsed_json(answer));
  const auto& text = std::get<transcript::tool_display::Text>(display);
  std::vector<std::string> math;
  for (const auto& line : text.math) math.push_back(line.label + "|" + line.latex);
  return {text.text, math};
}

TEST(CalculatorDisplay, HeadlinesAndMathLines) {
  struct Case {
    const char* answer;
    const char* text;
    std::vector<std::string> math;
  } cases[] = {
      {R"({"operation":"mean","result":2})", "mean: 2", {"|\\bar{x} = 2"}},
      {R"({"operation":"evaluate","result":{"value":5,"normalized_expression":"2 + 3"}})",
       "2 + 3 = 5",
       {"|\\mathrm{evaluate} = 5"}},
      {R"({"operation":"evaluate","result":{"value":5,"pretty_expression":7,"normalized_expression":"2 + 3"}})",
       "evaluate: 5",
       {"|\\mathrm{evaluate} = 5"}},
      {R"({"operation":"derivative","result":{"value":12,"order":1,"variable":"x","at":2}})",
       "f'(2) = 12",
       {"|f'(2) = 12"}},
      {R"({"operation":"derivative","result":{"value":12,"order":5,"variable":"x","at":2}})",
       "f⁽5⁾(2) = 12",
       {"|f^{(5)}(2) = 12"}},
      {R"({"operation":"integral","result":{"value":0.5},"solution_steps":[{"step":1,"action":"Set up",)"
       R"("equation":"∫ x dx on [0, 1]"}]})",
       "∫ x dx on [0, 1] = 0.5\n\n1. Set up: ∫ x dx on [0, 1]",
       {"1. Set up|"}},
      {R"({"operation":"percent_change","result":50})", "percent_change: 50", {"|\\mathrm{percent\\_change} = 50"}},
      {R"({"operation":"sum","result":5,"solution_steps":[{"step":3,"action":"Add","expression":"2 + 3","value":5},)"
       R"({"step":4,"action":"Check","expression":"2 + 3 = 5","value":5},{"action":"Loose","latex":"x"}]})",
       "sum: 5\n\n3. Add: 2 + 3 → 5\n4. Check: 2 + 3 = 5",
       {"|\\sum x = 5", "3. Add|5", "4. Check|5", "0. Loose|x"}},
      {R"({"operation":"chi_square_goodness_of_fit","result":{"statistic":10,"degrees_of_freedom":2,"p_value":0.5}})",
       "χ² = 10, df = 2, p = 0.5",
       {"|\\chi^{2} = 10, \\quad \\mathrm{df} = 2, \\quad p = 0.5"}},
      {R"({"result":{"note":"x"}})", "calculation", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto [text, math] = shown_display(c.answer);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(math, c.math);
  }
}

TEST(CalculatorDisplay, AtMostSixteenSteps) {
  std::string steps;
  for (int i = 1; i <= 20; ++i)
    steps += (i > 1 ? "," : "") + std::string(R"({"step":)") + std::to_string(i) + R"(,"action":"A"})";
  auto [text, math] = shown_display(R"({"operation":"mode","result":{"x":1},"solution_steps":[)" + steps + "]}");
  EXPECT_TRUE(text.ends_with("\n16. A\n… (4 more steps)")) << text;
  EXPECT_EQ(math.size(), 16u);
}

}  // namespace
}  // namespace vantro::calculator
