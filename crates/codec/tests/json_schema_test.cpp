// JSON Schema checks over the codec's value tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantro/codec/codec.hpp"
#include "vantro/codec/json_schema.hpp"

namespace vantro::codec {
namespace {

JsonDocument doc(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : JsonDocument{};
}

constexpr std::string_view kSchema = R"({"type":"object","properties":{"path":{"type":"string"},
  "count":{"type":"integer","minimum":1},"ratio":{"type":"number"},"tags":{"type":"array","items":{"type":"string"},
  "uniqueItems":true},"mode":{"enum":["a","b"]}},"required":["path"],"additionalProperties":false})";

TEST(JsonSchemaTest, ValuesAreJudgedByTheTreesOwnNumberKindsAndMembers) {
  auto schema = JsonSchema::compile(doc(kSchema));
  ASSERT_TRUE(schema) << schema.error();
  struct Case {
    std::string_view value;
    bool conforms;
  };
  const std::vector<Case> cases{
      {R"({"path":"a"})", true},
      {R"({"path":"a","count":3,"ratio":0.5,"tags":["x","y"],"mode":"b"})", true},
      {R"({"path":"a","count":2.0})", true},  // a float without fraction is an integer
      {R"({"path":"a","ratio":-7})", true},
      {R"({})", false},
      {R"({"path":1})", false},
      {R"({"path":"a","count":0})", false},
      {R"({"path":"a","count":1.5})", false},
      {R"({"path":"a","tags":["x","x"]})", false},
      {R"({"path":"a","mode":"c"})", false},
      {R"({"path":"a","extra":true})", false},
      {R"([])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto violation = schema->first_violation(doc(c.value));
    EXPECT_EQ(!violation.has_value(), c.conforms) << violation.value_or("");
    if (violation) {
      EXPECT_FALSE(violation->empty());
    }
  }
}

TEST(JsonSchemaTest, AMissingRequiredMemberIsNamedInTheViolation) {
  auto schema = JsonSchema::compile(doc(kSchema));
  ASSERT_TRUE(schema) << schema.error();
  const auto violation = schema->first_violation(doc("{}"));
  ASSERT_TRUE(violation);
  EXPECT_NE(violation->find("path"), std::string::npos) << *violation;
}

TEST(JsonSchemaTest, AMalformedSchemaDoesNotCompile) {
  auto schema = JsonSchema::compile(doc(R"({"type":"object","properties":{"a":{"minimum":"five"}}})"));
  ASSERT_FALSE(schema);
  EXPECT_FALSE(schema.error().empty());
}

// std::regex recurses per character: a long string against a pattern must be refused, not crash.
TEST(JsonSchemaTest, LongStringsAreRefusedOnlyWhereTheSchemaMatchesPatterns) {
  struct Case {
    std::string_view schema;
    std::size_t length;
    bool conforms;
  };
  const std::vector<Case> cases{
      {R"({"properties":{"p":{"pattern":"^[0-9]*$"}}})", 4096, true},
      {R"({"properties":{"p":{"pattern":"^[0-9]*$"}}})", 1 << 20, false},
      {R"({"properties":{"p":{"format":"date"}}})", 1 << 20, false},
      {R"({"patternProperties":{"^[0-9]*$":{}}})", 1 << 20, false},
      {R"({"properties":{"p":{"type":"string"}}})", 1 << 20, true},
      // A property that is merely named like the keywords matches nothing.
      {R"({"properties":{"pattern":{"type":"string"},"format":{}}})", 1 << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " " + std::to_string(c.length));
    auto schema = JsonSchema::compile(doc(c.schema));
    ASSERT_TRUE(schema) << schema.error();
    const std::string digits(c.length, '7');
    const auto violation = schema->first_violation(c.schema.find("patternProperties") != std::string_view::npos
                                                       ? JsonDocument::object({{digits, 1}})
                                                       : JsonDocument::object({{"p", digits}}));
    EXPECT_EQ(!violation.has_value(), c.conforms) << violation.value_or("");
  }
}

TEST(JsonSchemaTest, ARefChainThatLoopsDoesNotCompileButARecursiveSchemaDoes) {
  struct Case {
    std::string_view schema;
    bool compiles;
  };
  const std::vector<Case> cases{
      {R"({"$ref":"#"})", false},
      {R"({"$ref":"#/definitions/a","definitions":{"a":{"$ref":"#/definitions/a"}}})", false},
      {R"({"$ref":"#/definitions/a","definitions":{"a":{"$ref":"#/definitions/b"},"b":{"$ref":"#/definitions/a"}}})",
       false},
      {R"({"allOf":[{"$ref":"#/allOf/1"},{"$ref":"#/allOf/0"}]})", false},
      {R"({"type":"object","properties":{"next":{"$ref":"#"}}})", true},
      // valijson compiles patterns only when it first checks a value, and then blames the value.
      {R"({"properties":{"p":{"pattern":"(("}}})", false},
      {R"({"patternProperties":{"[":{}}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    auto schema = JsonSchema::compile(doc(c.schema));
    EXPECT_EQ(schema.has_value(), c.compiles);
    if (schema) {
      EXPECT_FALSE(schema->first_violation(doc(R"({"next":{"next":{}}})")));
      EXPECT_TRUE(schema->first_violation(doc(R"({"next":{"next":1}})")));
    }
  }
}

// Definitions that each point twice at the next: a short schema whose check would take 2^n steps.
std::string doubling(int levels, std::string_view under) {
  std::string defs;
  for (int i = 0; i < levels; ++i) {
    const std::string next = "{\"$ref\":\"#/definitions/d" + std::to_string(i + 1) + "\"}";
    defs += "\"d" + std::to_string(i) + "\":{\"allOf\":[" + next + "," + next + "]},";
  }
  defs += "\"d" + std::to_string(levels) + "\":{\"type\":\"object\"}";
  const std::string start = "{\"$ref\":\"#/definitions/d0\"}";
  const std::string body =
      under.empty() ? "\"allOf\":[" + start + "]" : "\"properties\":{\"" + std::string(under) + "\":" + start + "}";
  return "{\"definitions\":{" + defs + "}," + body + "}";
}

// Work a check can take is bounded when the schema compiles: a schema that would check one value
// without end, or take exponential steps, is refused with its reason.
TEST(JsonSchemaTest, SchemasWhoseCheckNeverEndsOrExplodesDoNotCompile) {
  struct Case {
    std::string schema;
    std::string_view refused;  // empty: compiles, and then `value` conforms
    std::string_view value = "{}";
  };
  const std::vector<Case> cases{
      {R"({"anyOf":[{"$ref":"#"}]})", "leads back to itself"},
      {R"({"properties":{"a":{"not":{"$ref":"#/properties/a"}}}})", "leads back to itself"},
      {R"({"definitions":{"t":{"oneOf":[{"type":"string"},{"$ref":"#/definitions/t"}]}},"$ref":"#/definitions/t"})",
       "leads back to itself"},
      {doubling(40, ""), "expands to more than"},
      {doubling(40, "default"), "expands to more than"},  // a property named like a data keyword
      {doubling(8, ""), ""},
      {R"({"type":"array","items":{"anyOf":[{"type":"integer"},{"$ref":"#"}]}})", "", "[[1,[2]],3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema.substr(0, 120));
    auto schema = JsonSchema::compile(doc(c.schema));
    if (c.refused.empty()) {
      ASSERT_TRUE(schema) << schema.error();
      EXPECT_EQ(schema->first_violation(doc(c.value)), std::nullopt);
    } else {
      ASSERT_FALSE(schema);
      EXPECT_NE(schema.error().find(c.refused), std::string::npos) << schema.error();
    }
  }
}

}  // namespace
}  // namespace vantro::codec
