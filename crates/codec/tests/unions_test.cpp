#include <gtest/gtest.h>

#include "dialects.hpp"
#include "fixtures.hpp"

namespace codec = vantro::codec;
using namespace fixture;

TEST(Unions, InternallyTagged) {
  const char* unknown = "unknown variant `Text`, expected one of `reasoning`, `text`, `tool_call`";
  expect_cases<BlockFinal>({
      {R"({"type":"text","text":"hi"})", "ok"},
      {R"({"text":"hi","type":"text"})", "ok"},
      {R"({"type":"reasoning","extra":[1]})", "ok"},
      {R"({"type":"text","type":"text","text":"x"})", "duplicate field `type`", "ok"},
      {R"({"type":"text","type":"bogus","text":"x"})", "duplicate field `type`",
       "unknown variant `bogus`, expected one of `reasoning`, `text`, `tool_call`"},
      {R"({"text":"x"})", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"({"type":"Text"})", unknown},
      // Integer tags select a variant only inside a buffered value.
      {R"({"type":1,"text":"x"})", "invalid type: integer `1`, expected variant identifier", nullptr, "ok"},
      {R"({"type":3})", "invalid type: integer `3`, expected variant identifier", nullptr,
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {"5", "invalid type: integer `5`, expected internally tagged enum BlockFinal"},
      {"null", "invalid type: null, expected internally tagged enum BlockFinal"},
      {R"({"type":"text","text":null})", "invalid type: null, expected a string"},
      {R"({"type":"tool_call","id":"1"})", "missing field `name`"},
      // Array forms: the tag, then the variant's fields by position.
      {R"(["text","a"])", "ok"},
      {R"(["text"])", "invalid length 0, expected struct variant BlockFinal::Text with 1 element"},
      {R"(["text","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["reasoning"])", "ok"},
      {R"(["reasoning",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["tool_call"])", "invalid length 0, expected struct ToolCall with 2 elements"},
      {R"({"type":"text"})", "missing field `text`"},
  });
}

TEST(Unions, UnitEnumerations) {
  const char* single_key = "invalid value: map, expected map with a single key";
  expect_cases<QuotaPeriod>({
      {R"("week")", "ok"},
      {R"({"week":null})", "ok"},
      // An empty object as the unit value is accepted only inside a buffered value.
      {R"({"week":{}})", "invalid type: map, expected unit", nullptr, "ok"},
      {R"({"week":1})", "invalid type: integer `1`, expected unit"},
      {"{}", "expected value", single_key, single_key},
      {R"({"day":null,"week":null})", "expected value", single_key, single_key},
      {"1", "expected value", "invalid type: integer `1`, expected string or map",
       "invalid type: integer `1`, expected string or map"},
      {"null", "expected value", "invalid type: null, expected string or map",
       "invalid type: null, expected string or map"},
      {R"("Week")", "unknown variant `Week`, expected one of `day`, `week`, `month`"},
      {R"({"Week":null})", "unknown variant `Week`, expected one of `day`, `week`, `month`"},
      {R"("week ")", "unknown variant `week `, expected one of `day`, `week`, `month`"},
  });
  expect_cases<WeekStart>({{R"("x")", "unknown variant `x`, expected `mon` or `sun`"}});
  EXPECT_EQ(*codec::read_json<QuotaPeriod>(R"({"month":null})"), QuotaPeriod::Month);
  EXPECT_EQ(codec::write_json(WeekStart::Sun), R"("sun")");
  EXPECT_EQ(codec::name_of(QuotaPeriod::Week), "week");
}

TEST(Unions, ExternallyTagged) {
  expect_cases<TurnStatus>({
      {R"("completed")", "ok"},
      {R"({"completed":null})", "ok"},
      {R"({"incomplete":"refusal"})", "ok"},
      {R"("incomplete")", "invalid type: unit variant, expected newtype variant"},
      {R"({"incomplete":5})", "invalid type: integer `5`, expected a string"},
      {R"("done")", "unknown variant `done`, expected `completed` or `incomplete`"},
  });
  EXPECT_EQ(std::get<Incomplete>(*codec::read_json<TurnStatus>(R"({"incomplete":"refusal"})")).reason, "refusal");
}

TEST(Unions, AdjacentlyTagged) {
  expect_cases<FieldValue>({
      {R"({"kind":"text","value":"a"})", "ok"},
      {R"({"value":"a","kind":"text"})", "ok"},
      {R"({"kind":"cleared"})", "ok"},
      {R"({"kind":"text","other":1})", "missing field `value`"},
      {R"({"value":"a"})", "missing field `kind`"},
      {R"({"kind":"text","value":"a","kind":"text"})", "duplicate field `kind`", "ok"},
      {R"({"kind":"text","value":"a","value":"b"})", "duplicate field `value`", "ok"},
      {R"({"value":1,"kind":"text"})", "invalid type: integer `1`, expected a string"},
      {"[]", "invalid type: sequence, expected adjacently tagged enum FieldValue"},
  });
  auto v = codec::read_json<FieldValue>(R"({"value":"a","kind":"text"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<TextValue>(*v).value, "a");
}
