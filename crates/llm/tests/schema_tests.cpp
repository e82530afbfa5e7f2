// Schema rewrites: closing object schemas, and the two Gemini passes, as tables of JSON texts.

#include <gtest/gtest.h>

#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/llm/schema.hpp"
#include "vantro/llm/tool_ids.hpp"

namespace vantro::llm {
namespace {

Json parse_schema(std::string_view text) {
  auto value = codec::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Json();
}

struct SchemaCase {
  std::string input;
  std::string expected;  // "absent" for no schema
};

TEST(Schema, CloseObjectSchemas) {
  const std::vector<SchemaCase> cases = {
      {R"({"type":"object","additionalProperties":true,"x":1})",
       R"({"type":"object","additionalProperties":false,"x":1})"},
      {R"({"type":"string"})", R"({"type":"string"})"},
      {R"({"type":"object","properties":{"a":{"type":"object"},"b":{"type":"array","items":{"type":"object"}}}})",
       R"({"type":"object","properties":{"a":{"type":"object","additionalProperties":false},)"
       R"("b":{"type":"array","items":{"type":"object","additionalProperties":false}}},"additionalProperties":false})"},
      {R"({"anyOf":[{"type":"object"}],"type":["object","null"]})",
       R"({"anyOf":[{"type":"object","additionalProperties":false}],"type":["object","null"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(codec::to_json(close_object_schemas(parse_schema(c.input))), c.expected);
  }
}

TEST(Schema, GeminiPasses) {
  const std::vector<SchemaCase> cases = {
      {R"({"type":"object"})", "absent"},
      {R"({"type":"object","properties":{}})", "absent"},
      {R"(true)", "absent"},
      {R"({"type":"object","additionalProperties":true,"description":"d"})", R"({"description":"d","type":"object"})"},
      {R"({"type":"object","properties":{"a":{"type":["string","null"]},"b":{"type":["null"]}}})",
       R"({"type":"object","properties":{"a":{"type":"string","nullable":true},"b":{"nullable":true}}})"},
      {R"({"type":"object","properties":{"a":{"const":5},"b":{"const":"a"},"c":{"const":null}}})",
       R"({"type":"object","properties":{"a":{"enum":["5"]},"b":{"enum":["a"]},"c":{"enum":["null"]}}})"},
      {R"({"type":"object","properties":{"n":{"type":"integer","enum":[1,2]}}})",
       R"({"type":"object","properties":{"n":{"type":"string","enum":["1","2"]}}})"},
      // "required" keeps declared names; a dropped property stays required.
      {R"({"type":"object","properties":{"a":{"type":"object"}},"required":["a","b",3]})",
       R"({"required":["a"],"type":"object","properties":{}})"},
      {R"({"type":"object","properties":{"l":{"type":"array"},"m":{"type":"array","items":{"description":"x"}},)"
       R"("o":{"type":"array","items":{"anyOf":[{"type":"integer"}]}}}})",
       R"({"type":"object","properties":{"l":{"type":"array","items":{"type":"string"}},)"
       R"("m":{"type":"array","items":{"description":"x","type":"string"}},)"
       R"("o":{"type":"array","items":{"anyOf":[{"type":"integer"}]}}}})"},
      {R"({"type":"string","properties":{"a":{}},"required":["a"],"minLength":1})",
       R"({"type":"string","minLength":1})"},
      {R"({"type":"string","properties":{"a":{}},"anyOf":[{"type":"object"}]})",
       R"({"type":"string","properties":{"a":{}},"anyOf":[]})"},
      {R"({"items":[{"type":"string"},{"type":"object"},{"type":"integer"}],"pattern":"x","$ref":"#"})",
       R"({"items":[{"type":"string"},{"type":"integer"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto out = gemini_schema(parse_schema(c.input));
    EXPECT_EQ(out ? codec::to_json(*out) : "absent", c.expected);
  }
}

TEST(ToolUseIds, SanitisedIdsStayApartAndStable) {
  EXPECT_EQ(sanitize_tool_use_id("call:1/é-x_y"), "call_1__-x_y");
  EXPECT_EQ(sanitize_tool_use_id("toolu_01-AbC"), "toolu_01-AbC");

  ChatRequest request;
  auto call = [](std::string id) { return transcript::ToolCall{std::move(id), "read", "{}"}; };
  request.messages.push_back(
      {transcript::Speaker::Model,
       {transcript::ToolCallPart{{call("a:b"), call("a/b"), call(""), call("clean"), call("a_b")}}},
       std::nullopt});
  request.messages.push_back(
      {transcript::Speaker::User, {transcript::ToolResultPart{"a/b", "read", "r"}}, std::nullopt});
  const ToolUseIds ids(request);
  const std::vector<std::string> mapped = {ids("a:b"), ids("a/b"), ids(""), ids("clean"), ids("a_b")};
  EXPECT_EQ(ids("clean"), "clean");
  EXPECT_EQ(ids("a_b"), "a_b");
  EXPECT_EQ(ids(""), "tool_use_empty");
  EXPECT_TRUE(ids("a:b").starts_with("a_b_"));
  EXPECT_NE(ids("a:b"), ids("a/b"));
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    EXPECT_EQ(sanitize_tool_use_id(mapped[i]), mapped[i]);
    for (std::size_t j = i + 1; j < mapped.size(); ++j) EXPECT_NE(mapped[i], mapped[j]);
  }
  // A later round, with more history, maps the old ids the same way.
  request.messages.push_back({transcript::Speaker::Model, {transcript::ToolCallPart{{call("x.y")}}}, std::nullopt});
  const ToolUseIds later(request);
  EXPECT_EQ(later("a:b"), ids("a:b"));
  EXPECT_EQ(later("a/b"), ids("a/b"));
}

}  // namespace
}  // namespace vantro::llm
