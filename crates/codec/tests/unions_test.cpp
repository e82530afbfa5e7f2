#include <gtest/gtest.h>

#include "dialects.hpp"
#include "fixtures.hpp"
#include "vantro/testing/expected.hpp"

namespace codec = vantro::codec;
using vantro::testing::must;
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
  EXPECT_EQ(must(codec::read_json<QuotaPeriod>(R"({"month":null})")), QuotaPeriod::Month);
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
  EXPECT_EQ(std::get<Incomplete>(must(codec::read_json<TurnStatus>(R"({"incomplete":"refusal"})"))).reason, "refusal");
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
      {"[]", "invalid length 0, expected adjacently tagged enum FieldValue"},
      {R"(["text"])", "invalid length 1, expected adjacently tagged enum FieldValue"},
      {R"(["text","a"])", "ok"},
      {R"(["text","a",1])", "trailing characters", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected 2 elements in sequence"},
      {"7", "invalid type: integer `7`, expected adjacently tagged enum FieldValue"},
      // A position names the variant in the array form of a buffered value; the object form's tag never takes one.
      {R"([0,"a"])", "invalid type: integer `0`, expected variant identifier", nullptr, "ok"},
      {R"({"kind":0,"value":"a"})", "invalid type: integer `0`, expected variant identifier", nullptr,
       "invalid type: integer `0`, expected string or map"},
  });
  auto v = codec::read_json<FieldValue>(R"({"value":"a","kind":"text"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<TextValue>(*v).value, "a");
}

struct Blocks {
  std::vector<BlockFinal> blocks;
};
constexpr auto describe(codec::tag_t<Blocks>) {
  return codec::record<Blocks>("Blocks", codec::required("blocks", &Blocks::blocks));
}
struct BufferedBlocks {
  std::vector<BlockFinal> blocks;
};
constexpr auto describe(codec::tag_t<BufferedBlocks>) {
  return codec::record<BufferedBlocks>("BufferedBlocks",
                                       codec::required("blocks", &BufferedBlocks::blocks).read_buffered());
}

// A command's arguments are a parsed document: a union read from it is named, but its body is buffered, so a
// union nested in that body may be named by its position.
TEST(Unions, ArgumentsNameVariantsByPositionOnlyInsideAUnion) {
  auto arguments = [](std::string_view in, auto tag) -> std::string {
    using T = typename decltype(tag)::type;
    auto r = codec::read_document<T>(must(codec::parse_json(in)), codec::Dialect::Arguments);
    return r ? "ok" : r.error().text();
  };
  EXPECT_EQ(arguments(R"({"type":1,"text":"x"})", codec::tag_t<BlockFinal>{}),
            "invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(arguments(R"({"blocks":[{"type":1,"text":"x"}]})", codec::tag_t<Blocks>{}),
            "invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(arguments(R"({"blocks":[{"type":1,"text":"x"}]})", codec::tag_t<BufferedBlocks>{}), "ok");
  EXPECT_EQ(arguments(R"({"blocks":[{"type":3}]})", codec::tag_t<BufferedBlocks>{}),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(arguments(R"([0,"a"])", codec::tag_t<FieldValue>{}),
            "invalid type: integer `0`, expected variant identifier");
  EXPECT_EQ(arguments(R"(["a","b","c",true,null,1])", codec::tag_t<ToolInfo>{}),
            "invalid length 6, expected fewer elements in array");
}

TEST(Unions, PositionsOfErrorsInsideUnions) {
  // The body of an outermost union is read from its buffer: no position.
  EXPECT_EQ(codec::read_json<QuotaWindow>(R"({"kind":"rolling"})").error().message(), "missing field `hours`");
  // The tag step is read from the text: with a position.
  EXPECT_EQ(codec::read_json<QuotaWindow>(R"({"hours":1})").error().message(),
            "missing field `kind` at line 1 column 11");
  EXPECT_EQ(codec::read_json<QuotaWindow>(R"({"kind":0})").error().message(),
            "invalid type: integer `0`, expected variant identifier at line 1 column 9");
  // A union nested in a record takes the position where the record stopped.
  EXPECT_EQ(codec::read_json<Everything>(R"({"id":"x","window":{"kind":"rolling"}})").error().message(),
            "missing field `hours` at line 1 column 38");
}

TEST(Unions, BufferedKindsBeyondJson) {
  using BV = codec::BufferedValue;
  // Integer keys of other widths are no field identifiers; u8 and u64 select by position.
  BV map = BV::map();
  map.map_push(BV::unsigned_int(0, BV::Kind::U16), BV::string("x"));
  EXPECT_EQ(codec::read_buffered<TextPart>(map).error().text(), "invalid type: integer `0`, expected field identifier");
  BV by_index = BV::map();
  by_index.map_push(BV::unsigned_int(0, BV::Kind::U8), BV::bytes("hi"));
  ASSERT_TRUE(codec::read_buffered<TextPart>(by_index));
  EXPECT_EQ(must(codec::read_buffered<TextPart>(by_index)).text, "hi");
  BV bad_bytes = BV::map();
  bad_bytes.map_push(BV::string("text"), BV::bytes("\xff"));
  EXPECT_EQ(codec::read_buffered<TextPart>(bad_bytes).error().text(), "invalid value: byte array, expected a string");
  BV tagged = BV::map();
  tagged.map_push(BV::string("type"), BV::unsigned_int(1, BV::Kind::U8));
  tagged.map_push(BV::string("text"), BV::some(BV::string("t")));
  EXPECT_EQ(codec::read_buffered<BlockFinal>(tagged).error().text(), "invalid type: Option value, expected a string");
  struct Row {
    BV value;
    const char* text;
  };
  const Row rows[] = {
      {BV::character(U'\''), "invalid type: character `\\'`, expected string or map"},
      {BV::newtype(BV::unit()), "invalid type: newtype struct, expected string or map"},
      {BV::none(), "invalid type: Option value, expected string or map"},
      {BV::signed_int(-2, BV::Kind::I8), "invalid type: integer `-2`, expected string or map"},
      {BV::floating(2.0, BV::Kind::F32), "invalid type: floating point `2.0`, expected string or map"},
  };
  for (const Row& row : rows) EXPECT_EQ(codec::read_buffered<QuotaPeriod>(row.value).error().text(), row.text);
}

namespace {

struct Code {
  std::string value;
  bool operator==(const Code&) const = default;
};
bool parse_code(std::string_view text, Code& out, std::string& error) {
  if (text.size() != 3) {
    error = "malformed Code: " + std::string(text);
    return false;
  }
  out.value = text;
  return true;
}
std::string print_code(const Code& c) { return c.value; }

}  // namespace

template <>
struct vantro::codec::Codec<Code> : vantro::codec::TextCodec<Code, &parse_code, &print_code> {};

TEST(Unions, ValuesHeldAsText) {
  EXPECT_EQ(codec::read_json<std::vector<Code>>(R"(["abc","toolong"])").error().message(),
            "malformed Code: toolong at line 1 column 16");
  EXPECT_EQ(codec::read_document<Code>(must(codec::parse_json("5"))).error().text(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(codec::write_json(std::vector<Code>{{"abc"}}), R"(["abc"])");
}
