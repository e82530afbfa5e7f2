// Tool records from tools/list entries: schema normalisation, the size budget and the hints.

#include "vantro/mcp/tool_spec.hpp"

#include <gtest/gtest.h>

#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::mcp {
namespace {

using codec::JsonDocument;

JsonDocument json(std::string_view text) {
  auto doc = codec::parse_json(text);
  if (!doc) throw std::runtime_error(doc.error().message());
  return std::move(*doc);
}

std::string schema_of(std::string_view input_schema) {
  return codec::to_json(
      ToolSpec::from_tool(json(std::string(R"({"name":"t","inputSchema":)") + std::string(input_schema) + "}"))
          .input_schema);
}

TEST(McpToolSpec, SchemaNormalisationTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {R"({})", R"({"type":"object","properties":{}})"},
      {R"({"type":"string","title":"x"})", R"({"type":"object","title":"x","properties":{}})"},
      {R"({"properties":{"a":{},"c":{}},"required":["a","b","a",5]})",
       R"({"properties":{"a":{},"c":{}},"required":["a"],"type":"object"})"},
      {R"({"properties":{"a":{}},"required":["z"]})", R"({"properties":{"a":{}},"type":"object"})"},
      {R"({"additionalProperties":false})", R"({"additionalProperties":false,"type":"object","properties":{}})"},
      {R"({"additionalProperties":{}})", R"({"additionalProperties":{},"type":"object","properties":{}})"},
      {R"({"additionalProperties":"no"})", R"({"type":"object","properties":{}})"},
      {R"({"properties":{"ok":{"description":"a\u001b[31mb"},"bad\u200b":{}},"required":["bad\u200b","ok"]})",
       R"({"properties":{"ok":{"description":"ab"}},"required":["ok"],"type":"object"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(schema_of(c.in), c.out);
  }
}

// A schema whose compact text is exactly `length` characters long.
std::string schema_of_length(std::size_t length) {
  const std::string head = R"({"type":"object","properties":{},"description":")";
  return head + std::string(length - head.size() - 2, 'd') + "\"}";
}

TEST(McpToolSpec, BudgetCutsDescriptionsThenShedsOptionalProperties) {
  EXPECT_EQ(schema_of(schema_of_length(8192)).size(), 8192u);
  EXPECT_LT(schema_of(schema_of_length(8193)).size(), 1000u);

  // Three optional properties of about 3400 characters each (enums are not cut): only two fit.
  std::string properties;
  for (const char* name : {"p1", "p2", "p3"}) {
    std::string values;
    for (int i = 0; i < 420; ++i)
      values += std::string(values.empty() ? "" : ",") + "\"v" + std::to_string(1000 + i) + "\"";
    properties += std::string(properties.empty() ? "" : ",") + "\"" + name + "\":{\"enum\":[" + values + "]}";
  }
  const ToolSpec spec = ToolSpec::from_tool(
      json(R"({"name":"t","description":"  Does things.  ","inputSchema":{"properties":{"need":{"type":"string"},)" +
           properties + R"(},"required":["need"]}})"));
  const JsonDocument* kept = spec.input_schema.find("properties");
  ASSERT_NE(kept, nullptr);
  std::vector<std::string> names;
  for (const auto& [name, _] : kept->as_object()) names.push_back(name.str());
  EXPECT_EQ(names, (std::vector<std::string>{"need", "p1", "p2"}));
  EXPECT_EQ(spec.description,
            "Does things.\n\n(vantro omitted 1 parameter(s) from this tool's schema because it was too large to send: "
            "p3. Calls that need them will not work here.)");
}

// A tool that can only run as a task is not offered; one that merely may is.
// Many optional properties of mixed sizes, some names written with escapes: what is kept fits, and every
// property left out would not have fitted beside what was kept (kept ones are only ever added).
TEST(McpToolSpec, ShedPropertiesAreMeasuredOnePropertyAtATime) {
  std::string properties = R"("need":{"type":"string"})";
  for (int i = 0; i < 4000; ++i) {
    const std::string name = i % 7 == 0 ? "q\\\"" + std::to_string(i) : "p\u00e9" + std::to_string(i);
    properties += ",\"" + name + "\":{\"type\":\"string\",\"enum\":[\"" + std::string(i % 50, 'x') + "\"]}";
  }
  const ToolSpec spec = ToolSpec::from_tool(
      json(R"({"name":"t","inputSchema":{"properties":{)" + properties + R"(},"required":["need","need"]}})"));
  const std::string kept_text = codec::to_json(spec.input_schema);
  EXPECT_LE(common::char_count(kept_text), 8192u);
  const JsonDocument all = json("{" + properties + "}");
  const JsonDocument* kept = spec.input_schema.find("properties");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->as_object()[0].first, "need");
  EXPECT_EQ(codec::to_json(*spec.input_schema.find("required")), R"(["need"])");
  std::size_t left_out = 0;
  for (const auto& member : all.as_object()) {
    if (kept->find(member.first) != nullptr) continue;
    ++left_out;
    JsonDocument wider = spec.input_schema;
    wider.find("properties")->insert_or_assign(member.first, member.second);
    EXPECT_GT(common::char_count(codec::to_json(wider)), 8192u) << member.first.str();
  }
  EXPECT_GT(left_out, 3000u);
  ASSERT_TRUE(spec.description);
  EXPECT_NE(spec.description->find("omitted " + std::to_string(left_out) + " parameter(s)"), std::string::npos);
}

// A schema past the reading limit is not worked on: the tool comes without parameters and says so.
TEST(McpToolSpec, AnOversizedSchemaIsNotRead) {
  const std::string big =
      R"({"properties":{"a":{"type":"string","description":")" + std::string(1100000, 'd') + R"("}},"required":["a"]})";
  const ToolSpec spec = ToolSpec::from_tool(json(R"({"name":"t","description":"Does.","inputSchema":)" + big + "}"));
  EXPECT_EQ(codec::to_json(spec.input_schema), R"({"type":"object","properties":{}})");
  EXPECT_EQ(spec.description,
            "Does.\n\n(Vantro left out this tool's parameters: its input schema is larger than 1 "
            "MiB. Calls that need them will not work here.)");
}

TEST(McpToolSpec, ToolsThatRequireTasksAreNotOffered) {
  const std::vector<JsonDocument> listed{
      json(R"({"name":"a","execution":{"taskSupport":"required"}})"),
      json(R"({"name":"b","execution":{"taskSupport":"optional"}})"),
      json(R"({"name":"c","execution":{"taskSupport":"forbidden"}})"),
      json(R"({"name":"d","execution":"required"})"),
      json(R"({"name":"e"})"),
  };
  std::vector<std::string> names;
  for (const auto& spec : offered_tool_specs(listed, "s")) names.push_back(spec.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "d", "e"}));
}

TEST(McpToolSpec, NamesListAndMarker) {
  EXPECT_EQ(join_names_limited({"a", "b"}), "a, b");
  EXPECT_EQ(join_names_limited({std::string(600, 'x'), "b"}), ", … and 2 more");
  EXPECT_EQ(join_names_limited({"aa", "bb", "cc"}, 6), "aa, bb, … and 1 more");
  EXPECT_EQ(truncate_with_marker("héllo", 5), "héllo");
  EXPECT_EQ(truncate_with_marker("héllo!", 5), "héllo… [truncated]");
}

TEST(McpToolSpec, HintsAndCacheRecord) {
  const auto hints = [](const char* annotations) {
    return ToolSpec::from_tool(json(std::string(R"({"name":"t")") + annotations + "}")).hints;
  };
  EXPECT_EQ(hints(""), (ToolHints{false, false, false}));
  EXPECT_EQ(hints(R"(,"annotations":{})"), (ToolHints{false, true, false}));
  EXPECT_EQ(hints(R"(,"annotations":{"readOnlyHint":true})"), (ToolHints{true, false, false}));
  EXPECT_EQ(hints(R"(,"annotations":{"readOnlyHint":false,"idempotentHint":true})"), (ToolHints{false, true, true}));

  const ToolSpec spec =
      ToolSpec::from_tool(json(R"({"name":"t","description":"d","annotations":{"readOnlyHint":true}})"));
  EXPECT_EQ(codec::to_json(spec.to_json()),
            R"({"name":"t","description":"d","input_schema":{"type":"object","properties":{}},)"
            R"("hints":{"read_only":true,"destructive":false,"idempotent":false}})");
  const auto back = ToolSpec::from_json(spec.to_json());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, spec);
  EXPECT_EQ(ToolSpec::from_json(json(R"({"name":"t"})")).error(), "missing field `input_schema`");
}

}  // namespace
}  // namespace vantro::mcp
