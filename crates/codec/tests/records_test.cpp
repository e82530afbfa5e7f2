#include <gtest/gtest.h>

#include "dialects.hpp"
#include "fixtures.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/wire_cases.hpp"

namespace codec = vantro::codec;
using vantro::testing::must;
using namespace fixture;

TEST(Records, FieldsPresenceAndKinds) {
  expect_cases<ToolInfo>({
      {R"({"name":"a","description":"b","source":"c","available":true})", "ok"},
      {R"({"name":"a","description":"b","source":"c","available":true,"runtime_group":null})", "ok"},
      {R"({"name":"a","description":"b","source":"c"})", "missing field `available`"},
      {R"({"source":"c"})", "missing field `name`"},
      {R"({"Name":"a","description":"b","source":"c","available":true})", "missing field `name`"},
      {R"({"name":"a","name":"a","description":"b","source":"c","available":true})", "duplicate field `name`", "ok"},
      {R"({"x":1,"x":2,"name":"a","description":"b","source":"c","available":true})", "ok"},
      {R"({"x":[1,{"y":null}],"name":"a","description":"b","source":"c","available":true})", "ok"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"name":[]})", "invalid type: sequence, expected a string"},
      {R"({"name":null,"description":"b"})", "invalid type: null, expected a string"},
      {R"({"name":"a","available":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"name":"a","available":0})", "invalid type: integer `0`, expected a boolean"},
      {R"(null)", "invalid type: null, expected struct ToolInfo"},
      {R"("x\"y")", "invalid type: string \"x\\\"y\", expected struct ToolInfo"},
      {R"(7)", "invalid type: integer `7`, expected struct ToolInfo"},
      {R"(["a","b","c"])", "invalid length 3, expected struct ToolInfo with 5 elements"},
      {R"(["a","b","c",true])", "ok"},
      {R"(["a","b","c",true,null,1])", "trailing characters", "invalid length 6, expected fewer elements in array",
       "invalid length 6, expected 5 elements in sequence"},
  });
}

TEST(Records, IntegerWidths) {
  const char* ok = R"({"total":4294967295,"succeeded":0,"failed":0,"denied":0,"timed_out":0,"cancelled":0})";
  expect_cases<ToolStats>({
      {ok, "ok"},
      {R"({"total":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"total":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"total":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"total":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"total":1,"succeeded":0,"failed":0,"denied":0,"timed_out":0})", "missing field `cancelled`"},
      {R"({"succeeded":0,"failed":0,"denied":0,"timed_out":0})", "missing field `total`"},
      {R"([1,2,3,4,5])", "invalid length 5, expected struct ToolStats with 6 elements"},
  });
  expect_cases<AutoTitle>({
      {R"({"max_chars":12})", "ok"},
      {R"({"max_chars":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"bogus":{"deep":[1]}})", "unknown field `bogus`, expected one of `enabled`, `max_chars`, `source_chars`"},
  });
  auto title = codec::read_json<AutoTitle>(R"({"max_chars":12})");
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, (AutoTitle{true, 12, 600}));
}

TEST(Records, DefaultsAndArrayLengths) {
  expect_cases<LogConfig>({
      {"{}", "ok"},
      {"[]", "ok"},
      {R"(["debug"])", "ok"},
      {R"({"colour":"red"})", "unknown field `colour`, expected `level` or `to_file`"},
      {R"({"level":"a","level":"b"})", "duplicate field `level`", "ok"},
      {R"({"to_file":null})", "invalid type: null, expected a boolean"},
  });
  EXPECT_EQ(must(codec::read_json<LogConfig>(R"(["debug"])")), (LogConfig{"debug", true}));
  EXPECT_EQ(must(codec::read_json<LogConfig>("[]")), LogConfig{});
  expect_cases<Pager>({
      // The required field after a defaulted one is named by its position, not the element count.
      {"[]", "invalid length 1, expected struct Pager with 3 elements"},
      {"[2]", "invalid length 1, expected struct Pager with 3 elements"},
      // An optional field without a default still needs its element.
      {R"([2,"q"])", "invalid length 2, expected struct Pager with 3 elements"},
      {R"([2,"q",null])", "ok"},
      {R"({"query":"q"})", "ok"},
      {R"({"query":"q","page":null})", "invalid type: null, expected u32"},
      {R"({"query":"q","cursor":null,"cursor":"c"})", "duplicate field `cursor`", "ok"},
  });
}

TEST(Records, WriteRulesRoundTrip) {
  Everything e;
  e.id = "x";
  EXPECT_EQ(codec::write_json(e),
            R"({"id":"x","note":null,"weights":{},"ratio":0.0,"compact":0.0,"replaces":[0,0],"extra":null,)"
            R"("window":{"kind":"rolling","hours":1},"status":"completed","blocks":[],"value":{"kind":"cleared"}})");

  e.note = "n";
  e.size = 0;
  e.flag = true;
  e.count = 3;
  e.label = "l";
  e.tags = {"a", "b"};
  e.weights = {{"z", -1}, {"a", 2}};
  e.ratio = 0.1;
  e.compact = 0.8f;
  e.replaces = {1, 4};
  e.extra = must(codec::parse_json(R"({"k":[1,-2,2.5,"s",true,null]})"));
  e.window = Calendar{QuotaPeriod::Week, "Europe/Berlin", WeekStart::Sun, 3};
  e.status = Incomplete{"refusal"};
  e.blocks = {Reasoning{}, TextPart{"hi"}, ToolCall{"1", "grep"}};
  e.value = NumberValue{2.5};
  std::string text = codec::write_json(e);
  EXPECT_EQ(
      text,
      R"({"id":"x","note":"n","size":0,"flag":true,"count":3,"label":"l","tags":["a","b"],)"
      R"("weights":{"a":2,"z":-1},"ratio":0.1,"compact":0.8,"replaces":[1,4],)"
      R"("extra":{"k":[1,-2,2.5,"s",true,null]},)"
      R"("window":{"kind":"calendar","period":"week","timezone":"Europe/Berlin","week_start":"sun","anchor_day":3},)"
      R"("status":{"incomplete":"refusal"},)"
      R"("blocks":[{"type":"reasoning"},{"type":"text","text":"hi"},{"type":"tool_call","id":"1","name":"grep"}],)"
      R"("value":{"kind":"number","value":2.5}})");
  auto back = codec::read_json<Everything>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, e);
  EXPECT_EQ(codec::write_json(*back), text);
  auto from_doc = codec::read_document<Everything>(must(codec::parse_json(text)));
  ASSERT_TRUE(from_doc) << from_doc.error().message();
  EXPECT_EQ(*from_doc, e);
  auto from_buffer = codec::read_buffered<Everything>(must(codec::buffer_json(text)));
  ASSERT_TRUE(from_buffer) << from_buffer.error().message();
  EXPECT_EQ(*from_buffer, e);
}

// The helper other components check their wire records with.
TEST(Records, SharedRoundTripHelper) {
  vantro::testing::expect_round_trip(QuotaWindow(Calendar{QuotaPeriod::Month, "UTC", WeekStart::Sun, 31}),
                                     R"({"kind":"calendar","period":"month","timezone":"UTC","week_start":"sun",)"
                                     R"("anchor_day":31})");
  vantro::testing::expect_round_trip(Pager{2, "q", std::nullopt}, R"({"page":2,"query":"q","cursor":null})");
}

TEST(Records, PairAndMapValues) {
  using Pair = std::pair<uint32_t, uint32_t>;
  expect_cases<Pair>({
      {"[1,2]", "ok"},
      {"[1]", "invalid length 1, expected a tuple of size 2"},
      {"[1,2,3]", "trailing characters", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      {"{}", "invalid type: map, expected a tuple of size 2"},
  });
  using Map = std::map<std::string, uint32_t>;
  expect_cases<Map>({
      {R"({"a":1,"a":2})", "ok"},
      {"null", "invalid type: null, expected a map"},
      {R"({"a":-1})", "invalid value: integer `-1`, expected u32"},
  });
  EXPECT_EQ(must(codec::read_json<Map>(R"({"b":1,"a":1,"b":2})")).at("b"), 2u);
  using List = std::vector<std::string>;
  expect_cases<List>({
      {"null", "invalid type: null, expected a sequence"},
      {R"(["a",1])", "invalid type: integer `1`, expected a string"},
  });
}

TEST(Records, OptionalIntegerWidthNames) {
  expect_cases<LineRange>({
      {R"({"start":null,"end":3})", "ok"},
      {R"({"start":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"start":1.0})", "invalid type: floating point `1.0`, expected usize"},
      {R"({"end":-1})", "invalid value: integer `-1`, expected u64"},
      {"[5]", "ok"},
      {"[]", "invalid length 0, expected struct LineRange with 2 elements"},
  });
  EXPECT_EQ(must(codec::read_json<LineRange>(R"([null,7])")), (LineRange{std::nullopt, 7}));
  EXPECT_EQ(must(codec::read_json<LineRange>(R"({"start":2})")), (LineRange{2, std::nullopt}));
}

TEST(Records, WithoutFields) {
  expect_cases<NoFields>({
      {"{}", "ok"},
      {R"({"a":[1],"b":null})", "ok"},
      {"[]", "ok"},
      {"[1]", "trailing characters", "invalid length 1, expected fewer elements in array",
       "invalid length 1, expected 0 elements in sequence"},
      {"null", "invalid type: null, expected struct NoFields"},
  });
  expect_cases<Closed>({
      {"{}", "ok"},
      {R"({"a":1})", "unknown field `a`, there are no fields"},
  });
  EXPECT_EQ(codec::read_json<NoFields>("[,]").error().message(), "trailing comma at line 1 column 3");
}

namespace {
struct Metadata {
  std::string endpoint;
  std::optional<std::string> issuer;
  codec::JsonDocument rest = codec::JsonDocument::object();
};
constexpr auto describe(codec::tag_t<Metadata>) {
  using namespace codec;
  return record<Metadata>("Metadata", required("endpoint", &Metadata::endpoint), omissible("issuer", &Metadata::issuer))
      .keep_unknown_keys(&Metadata::rest)
      .only_objects();
}
}  // namespace

// Keys without a field survive a read and are written back after the fields; the array form is refused.
TEST(Records, KeptUnknownKeysAndObjectsOnly) {
  expect_cases<Metadata>({
      {R"({"x":[1,{"y":null}],"endpoint":"e"})", "ok"},
      {R"({"x":1,"x":2,"endpoint":"e"})", "ok"},
      {R"({"endpoint":"e","endpoint":"f"})", "duplicate field `endpoint`", "ok"},
      {R"({"x":1})", "missing field `endpoint`"},
      {R"(["e"])", "invalid type: sequence, expected struct Metadata"},
  });
  const std::string in = R"({"x":1,"issuer":"i","endpoint":"e","nested":{"a":[true]},"x":2})";
  const std::string golden = R"({"endpoint":"e","issuer":"i","x":2,"nested":{"a":[true]}})";
  EXPECT_EQ(codec::write_json(must(codec::read_json<Metadata>(in))), golden);
  EXPECT_EQ(codec::write_json(must(codec::read_document<Metadata>(must(codec::parse_json(in))))), golden);
  EXPECT_EQ(codec::write_json(must(codec::read_buffered<Metadata>(must(codec::buffer_json(in))))), golden);
  // A kept key that a field also writes is not written twice.
  Metadata clash{"e", std::nullopt, codec::JsonDocument::object({{"endpoint", codec::JsonDocument("f")}})};
  EXPECT_EQ(codec::write_json(clash), R"({"endpoint":"e"})");
}

// A kept value counts against the nesting budget like any other read value (127 open levels read, the
// 128th fails), and the text, document and buffered readers agree; a skipped value does not count.
TEST(Records, KeptUnknownValuesAtTheNestingLimit) {
  const auto body = [](int arrays) {
    return R"({"endpoint":"e","x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  const std::string deepest = body(126);
  const auto kept = must(codec::read_json<Metadata>(deepest));
  EXPECT_EQ(codec::write_json(must(codec::read_buffered<Metadata>(must(codec::buffer_json(deepest))))),
            codec::write_json(kept));
  EXPECT_EQ(codec::write_json(kept), deepest);
  for (const int arrays : {127, 5000}) {
    const auto read = codec::read_json<Metadata>(body(arrays));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "recursion limit exceeded at line 1 column 147");
  }
  EXPECT_TRUE(codec::read_json<ToolInfo>(R"({"name":"a","description":"b","source":"c","available":true,"x":)" +
                                         std::string(5000, '[') + std::string(5000, ']') + "}"));
}
