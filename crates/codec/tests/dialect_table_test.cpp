#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.hpp"

namespace codec = vantro::codec;
using namespace fixture;

namespace {

// A record that holds itself: each level is a record and a list, so its depth is as deep as the input's.
struct Nest {
  std::vector<Nest> in;
  bool operator==(const Nest&) const = default;
};
constexpr auto describe(codec::tag_t<Nest>) { return codec::record<Nest>("Nest", codec::defaulted("in", &Nest::in)); }

// `levels` containers, alternately {"in": and [, innermost empty.
std::string nest(int levels) {
  std::string open, close;
  for (int i = 0; i + 1 < levels; ++i) {
    open += i % 2 == 0 ? R"({"in":)" : "[";
    close.insert(0, i % 2 == 0 ? "}" : "]");
  }
  return open + ((levels - 1) % 2 == 0 ? "{}" : "[]") + close;
}

// The outcome of one input: "ok" or the full error text (position included), parse failures too.
template <class T, class R>
std::string outcome(const R& r) {
  return r ? "ok" : r.error().message();
}

struct Outcomes {
  std::string text, document, buffered, yaml;
};

template <class T>
Outcomes read_all(std::string_view in) {
  Outcomes o;
  o.text = outcome<T>(codec::read_json<T>(in));
  auto doc = codec::parse_json(in);
  o.document = doc ? outcome<T>(codec::read_document<T>(*doc)) : doc.error().message();
  auto buffered = codec::buffer_json(in);
  o.buffered = buffered ? outcome<T>(codec::read_buffered<T>(*buffered)) : buffered.error().message();
  o.yaml = outcome<T>(codec::read_yaml<T>(in));  // JSON text is YAML flow text too
  return o;
}

struct Row {
  std::string name;
  std::function<Outcomes()> read;
  // nullptr: the same as the column before.
  const char* text;
  const char* document = nullptr;
  const char* buffered = nullptr;
  const char* yaml = nullptr;
};

template <class T>
std::function<Outcomes()> of(std::string in) {
  return [in = std::move(in)] { return read_all<T>(in); };
}

constexpr const char* kTool = R"("description":"b","source":"c","available":true)";

}  // namespace

// One input, four readers: what each says is the rule of its dialect.
TEST(Dialects, OneTableOfOutcomes) {
  const std::vector<Row> rows = {
      {"union tag as an integer", of<QuotaWindow>(R"({"kind":0,"period":"day"})"),
       "invalid type: integer `0`, expected variant identifier at line 1 column 9",
       "invalid type: integer `0`, expected variant identifier", "ok",
       "unknown variant `0`, expected `calendar` or `rolling` at line 1 column 9"},
      {"tag index out of range", of<QuotaWindow>(R"({"kind":7,"hours":1})"),
       "invalid type: integer `7`, expected variant identifier at line 1 column 9",
       "invalid type: integer `7`, expected variant identifier",
       "invalid value: integer `7`, expected variant index 0 <= i < 2",
       "unknown variant `7`, expected `calendar` or `rolling` at line 1 column 9"},
      {"field selected by an integer key", of<Rolling>(R"({"0":5})"), "missing field `hours` at line 1 column 7",
       "missing field `hours`", "missing field `hours`", "missing field `hours` at line 1 column 1"},
      {"extra array elements", of<ToolInfo>(R"(["a","b","c",true,null,1])"), "trailing characters at line 1 column 24",
       "invalid length 6, expected fewer elements in array", "invalid length 6, expected 5 elements in sequence",
       "invalid type: sequence, expected struct ToolInfo at line 1 column 1"},
      {"extra pair elements", of<std::pair<int, int>>("[1,2,3]"), "trailing characters at line 1 column 6",
       "invalid length 3, expected fewer elements in array", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected 2 elements in sequence at line 1 column 1"},
      {"unit enum given a number", of<WeekStart>("5"), "expected value at line 1 column 1",
       "invalid type: integer `5`, expected string or map", nullptr,
       "invalid type: integer `5`, expected string or map at line 1 column 1"},
      {"unit enum given a list", of<WeekStart>(R"(["sun"])"), "expected value at line 1 column 1",
       "invalid type: sequence, expected string or map", nullptr,
       "invalid type: sequence, expected string or map at line 1 column 1"},
      {"unit enum as an empty map", of<WeekStart>(R"({"sun":{}})"),
       "invalid type: map, expected unit at line 1 column 7", "invalid type: map, expected unit", "ok", "ok"},
      {"duplicate keys", of<ToolInfo>(std::string(R"({"name":"a","name":"b",)") + kTool + "}"),
       "duplicate field `name` at line 1 column 18", "ok", "duplicate field `name`",
       "duplicate field `name` at line 1 column 13"},
      // A key is matched by its decoded text, so an escape does not make another key.
      {"duplicate keys spelt differently", of<ToolInfo>(std::string(R"({"name":"a","n\u0061me":"b",)") + kTool + "}"),
       "duplicate field `name` at line 1 column 23", "ok", "duplicate field `name`",
       "duplicate field `name` at line 1 column 13"},
      {"an integer past 64 bits", of<uint64_t>("18446744073709551616"),
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20",
       "invalid type: floating point `18446744073709552000.0`, expected u64", nullptr,
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 1"},
      // JSON's -0 is a float; YAML's is the integer 0.
      {"minus zero", of<uint32_t>("-0"), "invalid type: floating point `-0.0`, expected u32 at line 1 column 2",
       "invalid type: floating point `-0.0`, expected u32", nullptr, "ok"},
      {"duplicate union tag", of<QuotaWindow>(R"({"kind":"rolling","kind":"rolling","hours":1})"),
       "duplicate field `kind` at line 1 column 24", "ok", "duplicate field `kind`",
       "duplicate field `kind` at line 1 column 1"},
      {"null where a boolean belongs", of<ToolInfo>(R"({"name":"a","description":"b","source":"c","available":null})"),
       "invalid type: null, expected a boolean at line 1 column 59", "invalid type: null, expected a boolean", nullptr,
       "invalid type: unit value, expected a boolean at line 1 column 56"},
      {"scalar where a string belongs", of<TextPart>(R"({"text":12})"),
       "invalid type: integer `12`, expected a string at line 1 column 10",
       "invalid type: integer `12`, expected a string", nullptr, "ok"},
      // An internally tagged union's fields are read from a buffered copy, without positions.
      {"position inside a union", of<QuotaWindow>(R"({"kind":"rolling","hours":"x"})"),
       "invalid type: string \"x\", expected u32", nullptr, nullptr,
       "invalid type: string \"x\", expected u32 at line 1 column 27"},
      // With the tag first, a union's fields are read from the text, yet by the buffered rules.
      {"union field takes {} as unit", of<QuotaWindow>(R"({"kind":"calendar","period":"day","week_start":{"sun":{}}})"),
       "ok"},
      {"union tag again at the end", of<QuotaWindow>(R"({"kind":"rolling","hours":1,"kind":"rolling"})"),
       "duplicate field `kind` at line 1 column 34", "ok", "duplicate field `kind`",
       "duplicate field `kind` at line 1 column 1"},
      {"unit variant with the tag again", of<BlockFinal>(R"({"type":"reasoning","x":[1],"type":"text"})"),
       "duplicate field `type` at line 1 column 34", "missing field `text`", "duplicate field `type`",
       "duplicate field `type` at line 1 column 1"},
      {"127 levels", of<Nest>(nest(127)), "ok"},
      {"128 levels", of<Nest>(nest(128)), "recursion limit exceeded at line 1 column 448"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcomes o = row.read();
    const char* document = row.document ? row.document : row.text;
    const char* buffered = row.buffered ? row.buffered : document;
    EXPECT_EQ(o.text, row.text) << "text";
    EXPECT_EQ(o.document, document) << "document";
    EXPECT_EQ(o.buffered, buffered) << "buffered";
    EXPECT_EQ(o.yaml, row.yaml ? row.yaml : buffered) << "yaml";
  }
}

// Trees built in code are not limited by a parser: reading them keeps the same budget instead of recursing.
TEST(Dialects, TreesBuiltInCodeKeepTheBudget) {
  auto deep_buffered = [](int levels) {
    codec::BufferedValue v = codec::BufferedValue::seq();
    for (int i = 1; i < levels; ++i) {
      codec::BufferedValue outer = codec::BufferedValue::seq();
      outer.items().push_back(std::move(v));
      v = std::move(outer);
    }
    return v;
  };
  EXPECT_TRUE(codec::read_buffered<Nest>(deep_buffered(127)));
  EXPECT_EQ(codec::read_buffered<Nest>(deep_buffered(128)).error().message(), "recursion limit exceeded");
  EXPECT_EQ(codec::read_buffered<Nest>(deep_buffered(100000)).error().message(), "recursion limit exceeded");
  EXPECT_TRUE(codec::read_buffered<codec::JsonDocument>(deep_buffered(127)));
  EXPECT_EQ(codec::read_buffered<codec::JsonDocument>(deep_buffered(100000)).error().message(),
            "recursion limit exceeded");

  codec::JsonDocument doc = codec::JsonDocument::Array{};
  for (int i = 1; i < 100000; ++i) {
    codec::JsonDocument::Array a;
    a.push_back(std::move(doc));
    doc = codec::JsonDocument(std::move(a));
  }
  EXPECT_EQ(codec::read_document<Nest>(doc).error().message(), "recursion limit exceeded");
  // An internally tagged union's rest is converted to a buffered value: that too without recursion.
  codec::JsonDocument window = codec::JsonDocument::object({{"kind", "rolling"}, {"hours", 1}, {"deep", doc}});
  EXPECT_TRUE(codec::read_document<QuotaWindow>(window));
}

namespace {

// Runs `f` on a thread with a small stack: a reader that recursed once per level would overflow it.
void on_small_stack(const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

TEST(Dialects, DeepUnknownValuesAreSkippedWithoutStack) {
  std::string deep;
  for (int i = 0; i < 500; ++i) deep += i % 2 == 0 ? R"({"a":)" : "[";
  deep += "null";
  for (int i = 499; i >= 0; --i) deep += i % 2 == 0 ? "}" : "]";
  std::string input = R"({"name":"a","skip":)" + deep + "," + kTool + "}";
  std::string result;
  on_small_stack([&] {
    auto r = codec::read_json<ToolInfo>(input);
    result = r ? r->name : r.error().message();
  });
  EXPECT_EQ(result, "a");
}
