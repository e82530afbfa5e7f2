#include <gtest/gtest.h>

#include <malloc.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator statistics (its header ships with clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "fixtures.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/testing/expected.hpp"

namespace codec = vantro::codec;
using vantro::testing::must;
using namespace fixture;

namespace {

template <class T>
std::string error_of(std::string_view text) {
  auto r = codec::read_json<T>(text);
  return r ? "ok" : r.error().message();
}

std::string nested(int levels, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(levels), ']');
}

// Bytes the program holds on the heap now.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace

TEST(JsonText, SyntaxTextsAndPositions) {
  using Strings = std::vector<std::string>;
  using Ints = std::vector<uint32_t>;
  using Map = std::map<std::string, uint32_t>;
  EXPECT_EQ(error_of<LogConfig>(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(error_of<LogConfig>("   "), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(error_of<LogConfig>("{\"level\":\"a\"}\n  "), "ok");
  EXPECT_EQ(error_of<LogConfig>(R"({"level":"a"} {})"), "trailing characters at line 1 column 15");
  EXPECT_EQ(error_of<LogConfig>(R"({"level":"a",})"), "trailing comma at line 1 column 14");
  EXPECT_EQ(error_of<LogConfig>(R"({"level" "a"})"), "expected `:` at line 1 column 10");
  EXPECT_EQ(error_of<LogConfig>(R"({"level":"a" "to_file":true})"), "expected `,` or `}` at line 1 column 14");
  EXPECT_EQ(error_of<LogConfig>(R"({"level":tru})"), "expected ident at line 1 column 13");
  EXPECT_EQ(error_of<LogConfig>(R"({"level":x})"), "expected value at line 1 column 10");
  EXPECT_EQ(error_of<LogConfig>("{\n  \"level\": 5\n}"),
            "invalid type: integer `5`, expected a string at line 2 column 12");
  EXPECT_EQ(error_of<LogConfig>("\xEF\xBB\xBF{}"), "expected value at line 1 column 1");
  EXPECT_EQ(error_of<ToolInfo>(R"({"x":1})"), "missing field `name` at line 1 column 7");
  EXPECT_EQ(error_of<Ints>("[1 2]"), "expected `,` or `]` at line 1 column 4");
  EXPECT_EQ(error_of<Ints>("[1,]"), "trailing comma at line 1 column 4");
  EXPECT_EQ(error_of<Ints>("[1,"), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(error_of<Ints>("[1"), "EOF while parsing a list at line 1 column 2");
  EXPECT_EQ(error_of<Ints>("[01]"), "invalid number at line 1 column 3");
  EXPECT_EQ(error_of<Ints>("[-]"), "invalid number at line 1 column 3");
  EXPECT_EQ(error_of<std::vector<double>>("[1.]"), "invalid number at line 1 column 4");
  EXPECT_EQ(error_of<std::vector<double>>("[1e999]"), "number out of range at line 1 column 6");
  EXPECT_EQ(error_of<std::vector<double>>("[1e-999]"), "ok");
  EXPECT_EQ(error_of<Map>(R"({1:2})"), "key must be a string at line 1 column 2");
  EXPECT_EQ(error_of<Map>(R"({"a":1)"), "EOF while parsing an object at line 1 column 6");
  EXPECT_EQ(error_of<Strings>(R"(["\x"])"), "invalid escape at line 1 column 4");
  EXPECT_EQ(error_of<Strings>(R"(["\u12"])"), "invalid escape at line 1 column 7");
  EXPECT_EQ(error_of<Strings>(R"(["\uD800"])"), "unexpected end of hex escape at line 1 column 9");
  EXPECT_EQ(error_of<Strings>(R"(["\uD800\u0041"])"), "lone leading surrogate in hex escape at line 1 column 14");
  // A trailing half with nothing before it is told like a leading half left alone.
  EXPECT_EQ(error_of<Strings>(R"(["\uDC00"])"), "lone leading surrogate in hex escape at line 1 column 8");
  EXPECT_EQ(error_of<Strings>(R"(["\uDFFF\uD800"])"), "lone leading surrogate in hex escape at line 1 column 8");
  EXPECT_EQ(error_of<Strings>("[\"a\x01\"]"),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4");
  EXPECT_EQ(error_of<Strings>(R"(["abc)"), "EOF while parsing a string at line 1 column 5");
  EXPECT_EQ(error_of<Strings>("[\"\xff\"]"), "invalid unicode code point at line 1 column 3");
  // Broken multi-byte sequences: cut off by the end, a non-continuation byte, an overlong form, a surrogate.
  EXPECT_EQ(error_of<Strings>("[\"\xe4\xb8"), "EOF while parsing a string at line 1 column 4");
  EXPECT_EQ(error_of<Strings>("[\"\xe4x\"]"), "invalid unicode code point at line 1 column 4");
  EXPECT_EQ(error_of<Strings>("[\"\xe0\x80\x80\"]"), "invalid unicode code point at line 1 column 5");
  EXPECT_EQ(error_of<Strings>("[\"\xed\xa0\x80\"]"), "invalid unicode code point at line 1 column 5");
  // Columns count bytes: four three-byte characters before the failing one.
  EXPECT_EQ(error_of<Strings>("[\"中文中文\",x]"), "expected value at line 1 column 17");
}

TEST(JsonText, StringsAndEscapes) {
  auto s = codec::read_json<std::string>(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(*s, "a\"\\/\b\f\n\r\té\xF0\x9F\x98\x80");
  EXPECT_EQ(codec::write_json(std::string("\x1f é / \x7f \"\\\b\t\n\f\r\x01")),
            "\"\\u001f é / \x7f \\\"\\\\\\b\\t\\n\\f\\r\\u0001\"");
  // Bytes that are not UTF-8 are written as U+FFFD, so that the output always reads back.
  std::string broken =
      codec::write_json(std::string("a\xff\xc3"
                                    "b\xe2\x82"));
  EXPECT_EQ(broken,
            "\"a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_TRUE(codec::read_json<std::string>(broken));
  // An empty view may carry no pointer at all.
  std::string quoted = "x";
  codec::JsonWriter::append_quoted(quoted, std::string_view{});
  EXPECT_EQ(quoted, "x\"\"");
  // Found texts escape quotes, backslashes and control characters.
  EXPECT_EQ(codec::read_json<uint32_t>(R"("a\"b\n\u0001")").error().text(),
            R"(invalid type: string "a\"b\n\u{1}", expected u32)");
}

// Strings are decoded straight into the tree's memory: lengths around its block sizes, with escapes and
// multi-byte text at every kind of place, read into one large tree, into one tree grown from a small
// block, and into many small trees.
TEST(JsonText, StringsOfEveryLengthDecodeWhole) {
  const std::pair<const char*, const char*> pieces[] = {
      {"x", "x"},
      {"0123456789abcdef", "0123456789abcdef"},
      {"\\n", "\n"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\\u00e9", "\xC3\xA9"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"\\\"", "\""},
  };
  std::mt19937 rng(3);
  std::string text = "[";
  std::vector<std::string> expected;
  for (std::size_t length : {0, 1, 15, 16, 17, 23, 24, 31, 32, 33, 63, 64, 65, 100, 255, 4095, 4096, 4097, 70000}) {
    for (int mix = 0; mix < 4; ++mix) {
      std::string want;
      text += expected.empty() ? "\"" : ",\"";
      while (want.size() < length) {
        // Mostly plain runs; mix 0 stays plain throughout.
        const auto& [in, out] = pieces[mix == 0 ? rng() % 2 : rng() % std::size(pieces)];
        text += in;
        want += out;
      }
      text += '"';
      expected.push_back(want);
    }
  }
  text += "]";
  auto check = [&expected](const codec::JsonDocument& doc) {
    ASSERT_TRUE(doc.is_array());
    ASSERT_EQ(doc.as_array().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(doc.as_array()[i].as_string(), expected[i]) << "string " << i;
    }
  };
  check(must(codec::parse_json(text)));
  check(must(codec::read_json<codec::JsonDocument>(text)));
  auto trees = must(codec::read_json<std::vector<codec::JsonDocument>>(text));
  ASSERT_EQ(trees.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(trees[i].as_string(), expected[i]) << "tree " << i;
  // A repeated key keeps none of its bytes; what follows it stays whole. Keys compare decoded.
  EXPECT_EQ(codec::to_json(must(codec::parse_json(R"({"ab":"v","a\u0062":"longer value","c":"w","ab":""})"))),
            R"({"ab":"","c":"w"})");
}

TEST(JsonText, NestingBudget) {
  EXPECT_TRUE(codec::parse_json(nested(127)));
  EXPECT_EQ(codec::parse_json(nested(128)).error().message(), "recursion limit exceeded at line 1 column 128");
  // The record's own object counts as the first level.
  auto field = [](int levels) { return R"({"id":"x","extra":)" + nested(levels) + "}"; };
  EXPECT_EQ(error_of<Everything>(field(126)), "ok");
  EXPECT_EQ(codec::read_json<Everything>(field(127)).error().text(), "recursion limit exceeded");
  // A value skipped under an unknown key is not built: its depth does not count, its syntax does.
  auto skipped = [](int levels, std::string_view inner) {
    return R"({"skip":)" + nested(levels, inner) + R"(,"name":"a","description":"b","source":"c","available":true})";
  };
  EXPECT_EQ(error_of<ToolInfo>(skipped(126, "{}")), "ok");
  EXPECT_EQ(error_of<ToolInfo>(skipped(500, "{\"a\":[1,2]}")), "ok");
  EXPECT_EQ(error_of<ToolInfo>(skipped(20, "{\"a\":[1,]}")), "trailing comma at line 1 column 37");
  EXPECT_EQ(error_of<ToolInfo>(skipped(300, "{\"a\":}")), "expected value at line 1 column 314");
}

TEST(JsonText, DeepTreesAreReleasedWithoutRecursion) {
  codec::JsonDocument doc;
  for (int i = 0; i < 200000; ++i) {
    codec::JsonDocument::Array a;
    a.push_back(std::move(doc));
    doc = codec::JsonDocument(std::move(a));
  }
  // Copies, comparisons and both writers walk it without recursion too.
  codec::JsonDocument copy = doc;
  EXPECT_TRUE(copy == doc);
  copy.as_array()[0] = codec::JsonDocument(1);
  EXPECT_FALSE(copy == doc);
  EXPECT_EQ(codec::to_json(doc), nested(200000, "null"));
  codec::JsonDocument wide = codec::JsonDocument::object({{"deep", doc}, {"n", 1}});
  EXPECT_EQ(codec::write_json(wide), R"({"deep":)" + nested(200000, "null") + R"(,"n":1})");
  copy = codec::JsonDocument();
  doc = codec::JsonDocument();
  codec::BufferedValue value;
  for (int i = 0; i < 200000; ++i) {
    codec::BufferedValue map = codec::BufferedValue::map();
    map.map_push(codec::BufferedValue::string("k"), std::move(value));
    value = std::move(map);
  }
  value = codec::BufferedValue();
  SUCCEED();
}

// Each tree read from a long text holds memory for its own size, not for the rest of the text.
TEST(JsonText, ManySmallTreesTakeMemoryInProportion) {
  std::string text = "[";
  for (int i = 0; i < 100000; ++i) text += i ? R"(,{"k":1})" : R"({"k":1})";
  text += "]";
  const std::size_t before = heap_in_use();
  auto docs = codec::read_json<std::vector<codec::JsonDocument>>(text);
  ASSERT_TRUE(docs) << docs.error().message();
  const std::size_t used = heap_in_use() - before;
  EXPECT_LT(used, 64 * text.size()) << used << " bytes for " << text.size() << " bytes of text";
  EXPECT_EQ(codec::to_json(docs->back()), R"({"k":1})");
}

// A value read under the budget and then wrapped in a record still converts; one deeper than the
// program allows is reported, never turned into null.
TEST(JsonText, ToDocumentKeepsDeepValuesOrSaysWhy) {
  Everything e;
  e.id = "x";
  e.extra = codec::parse_json(nested(127)).value_or(codec::JsonDocument());
  ASSERT_TRUE(e.extra.is_array());
  codec::JsonDocument doc = codec::to_document(e);
  ASSERT_TRUE(doc.is_object());
  ASSERT_NE(doc.find("extra"), nullptr);
  EXPECT_TRUE(*doc.find("extra") == e.extra);

  codec::JsonDocument deep;
  for (int i = 0; i < 2000; ++i) deep = codec::JsonDocument(codec::JsonDocument::Array{std::move(deep)});
  e.extra = std::move(deep);
  auto refused = codec::try_to_document(e);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "recursion limit exceeded");
  EXPECT_DEATH((void)codec::to_document(e), "to_document: the value cannot be made into a tree: recursion limit");
}

TEST(JsonText, NumbersKeepTheirKindsAndRoundTrip) {
  const char* text =
      "[0.1,1e21,5e-324,-0.0,9007199254740993,-9223372036854775808,18446744073709551615,"
      "18446744073709551616,1.0,100.0,1e16,1.5e-7,0.00001,123.456]";
  auto doc = codec::parse_json(text);
  ASSERT_TRUE(doc) << doc.error().message();
  const auto& a = doc->as_array();
  EXPECT_TRUE(a[4].is_unsigned());
  EXPECT_EQ(a[4].as_unsigned(), 9007199254740993ULL);
  EXPECT_TRUE(a[5].is_signed());
  EXPECT_TRUE(a[6].is_unsigned());
  EXPECT_TRUE(a[7].is_float());
  EXPECT_TRUE(std::signbit(a[3].as_float()));
  EXPECT_EQ(a[2].as_float(), 5e-324);
  EXPECT_EQ(codec::to_json(*doc),
            "[0.1,1e21,5e-324,-0.0,9007199254740993,-9223372036854775808,18446744073709551615,"
            "1.8446744073709552e19,1.0,100.0,1e16,1.5e-7,0.00001,123.456]");
  EXPECT_EQ(codec::write_json(std::vector<double>{NAN, INFINITY, 2.5}), "[null,null,2.5]");
  EXPECT_EQ(codec::write_json(0.8f), "0.8");
  // Found floats are shown in plain decimal, never in exponent form.
  const std::pair<const char*, const char*> found[] = {
      {"1e20", "floating point `100000000000000000000.0`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"1.5e-7", "floating point `0.00000015`"},
      {"-2.5", "floating point `-2.5`"},
      {"1.0", "floating point `1.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"123.456e1", "floating point `1234.56`"},
  };
  for (const auto& [input, shown] : found) {
    EXPECT_EQ(codec::read_json<uint32_t>(input).error().text(),
              "invalid type: " + std::string(shown) + ", expected u32");
  }
  EXPECT_EQ(codec::read_json<double>("7").value(), 7.0);
}

// Decimals short enough to convert with one exact operation must give the same double as the full
// conversion; the others take the full one.
TEST(JsonText, FloatsMatchTheFullConversion) {
  const char* texts[] = {
      "0.1",
      "14285.714286",
      "-89.99",
      "1e22",
      "1e23",
      "1e-22",
      "7e-23",
      "9007199254740992e-22",
      "9007199254740993.5",
      "900719925474099.2",
      "900719925474099.3",
      "-0.0",
      "1.10000000000000000000",
      "123456789012345678.5",
      "1234567890123456789e-5",
      "0.0000000000000000000001",
      "4503599627370497.5",
      "2.2250738585072014e-308",
      "8.589973e9",
      "-0.000001",
      "3.0e+2",
      "1.7976931348623157e308",
  };
  for (const char* t : texts) {
    auto doc = codec::parse_json(t);
    ASSERT_TRUE(doc) << t;
    EXPECT_TRUE(doc->is_float()) << t;
    const double want = std::strtod(t, nullptr), got = doc->as_float();
    EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << t << " read as " << got;
  }
}

// Digit runs are read eight bytes at a time: every length, with and without a sign, fraction or exponent,
// ending the text or followed by more, reads as the full conversion does.
TEST(JsonText, DigitRunsOfEveryLengthReadWhole) {
  const std::string digits = "98765432109876543210987654321";
  for (std::size_t length = 1; length <= 24; ++length) {
    const std::string run = digits.substr(0, length);
    // Fractions around nineteen digits in all, trailing zeros among them, read inline or in full alike.
    const std::string zeros(length, '0');
    const std::string forms[] = {run,
                                 "-" + run,
                                 run + ".25",
                                 "-" + run + ".5",
                                 run + "." + run,
                                 "0." + run,
                                 "-1." + run + "e3",
                                 run + "e-" + "5",
                                 "1." + run,
                                 "-7." + run,
                                 run + ".0" + zeros,
                                 "1.1" + zeros,
                                 "9." + zeros + "1"};
    for (const std::string& form : forms) {
      for (const std::string& text : {form, "[" + form + "]", "[" + form + ", 7]     "}) {
        SCOPED_TRACE(text);
        auto doc = codec::parse_json(text);
        ASSERT_TRUE(doc) << doc.error().message();
        const codec::JsonDocument& v = doc->is_array() ? doc->as_array()[0] : *doc;
        uint64_t u = 0;
        const bool plain = form.find_first_of(".e") == std::string::npos;
        const char* first = form.data() + (form[0] == '-' ? 1 : 0);
        const bool fits = std::from_chars(first, form.data() + form.size(), u).ec == std::errc();
        if (plain && fits && form[0] != '-') {
          EXPECT_TRUE(v.is_unsigned() && v.as_unsigned() == u);
        } else if (plain && fits && u <= (uint64_t{1} << 63)) {
          EXPECT_TRUE(v.is_signed() && v.as_signed() == static_cast<int64_t>(0 - u));
        } else {
          const double want = std::strtod(form.c_str(), nullptr), got = v.is_float() ? v.as_float() : 0;
          EXPECT_TRUE(v.is_float() && std::memcmp(&want, &got, sizeof want) == 0) << got;
        }
      }
    }
  }
}

// A tree reads the usual numbers in its own loops and leaves the rest to the routine records use: a
// malformed number fails with the same text at the same place either way, in a list and in an object.
TEST(JsonText, TreesAndRecordsTellTheSameNumberErrors) {
  const char* numbers[] = {"01",     "-",
                           "-x",     "-01",
                           "1.",     "-1.",
                           "1.e5",   "1e",
                           "1e+",    "1ex",
                           "1.5e",   "--1",
                           "1.5.5",  "1e999",
                           "-1e999", "123456789012345678901234567890e999",
                           "1x",     "12345678901234567890."};
  for (const char* n : numbers) {
    const std::string list = std::string("[") + n + "]", object = std::string(R"({"k":)") + n + "}";
    SCOPED_TRACE(n);
    auto tree = codec::parse_json(list);
    EXPECT_EQ(tree ? "ok" : tree.error().message(), error_of<std::vector<double>>(list));
    tree = codec::parse_json(object);
    EXPECT_EQ(tree ? "ok" : tree.error().message(), (error_of<std::map<std::string, double>>(object)));
  }
}

TEST(JsonText, DocumentObjects) {
  auto doc = codec::parse_json(R"({"a":1,"b":2,"a":3,"c":4})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(codec::to_json(*doc), R"({"a":3,"b":2,"c":4})");
  // An empty key is stored without memory of its own, and repeats like any other.
  EXPECT_EQ(codec::to_json(*codec::parse_json(R"({"":1,"a":2,"":3})")), R"({"":3,"a":2})");
  EXPECT_TRUE(doc->swap_remove("a"));
  EXPECT_EQ(codec::to_json(*doc), R"({"c":4,"b":2})");
  (*doc)["d"] = codec::JsonDocument::array();
  (*doc)["b"] = "x";
  EXPECT_EQ(codec::to_json(*doc), R"({"c":4,"b":"x","d":[]})");
  EXPECT_EQ(codec::to_json_pretty(must(codec::parse_json(R"({"a":[1,{}],"b":{},"c":[{"d":null}]})"))),
            "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": {},\n  \"c\": [\n    {\n      \"d\": null\n    }\n  ]\n}");
  EXPECT_EQ(codec::write_json_pretty(LogConfig{}), "{\n  \"level\": \"info\",\n  \"to_file\": true\n}");
  // Many members: duplicates still collapse once the object is large.
  std::string big = "{";
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k5\":-5}";
  auto large = codec::parse_json(big);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->as_object().size(), 100u);
  EXPECT_EQ(large->find("k5")->as_signed(), -5);
}

// Values taken out of a parsed tree, or changed inside it, must outlive the tree's memory.
TEST(JsonText, ParsedValuesOutliveTheirTree) {
  const char* text = R"({"name":"a long enough name","list":[1,"two",{"three":[3]}],"inner":{"k":"v"}})";
  codec::JsonDocument list, inner, copied;
  std::optional<codec::JsonDocument::Member> member;
  {
    auto doc = codec::parse_json(text);
    ASSERT_TRUE(doc);
    codec::JsonDocument root = std::move(*doc);  // the root moves with its memory
    *doc = codec::JsonDocument::array();         // the moved-from value is usable again
    doc->push_back(1);
    root["list"].push_back("four");  // grows out of the tree's memory
    root["inner"]["added"] = codec::JsonDocument::array();
    list = std::move(root["list"]);
    inner = std::move(root.as_object()[2].second);
    member.emplace(std::move(root.as_object()[0]));
    copied = root;
    codec::JsonDocument swapped = must(codec::parse_json(R"({"x":[1],"y":{"z":"zz"},"w":"ww"})"));
    ASSERT_TRUE(swapped.swap_remove("x"));
    ASSERT_TRUE(swapped.erase("y"));
    EXPECT_EQ(codec::to_json(swapped), R"({"w":"ww"})");
  }
  EXPECT_EQ(codec::to_json(list), R"([1,"two",{"three":[3]},"four"])");
  EXPECT_EQ(codec::to_json(inner), R"({"k":"v","added":[]})");
  EXPECT_EQ(member->first, "name");
  EXPECT_EQ(member->second.as_string(), "a long enough name");
  EXPECT_EQ(codec::to_json(copied), R"({"name":null,"list":null,"inner":null})");

  // A parsed tree held deep inside a built one is released after everything below it.
  codec::JsonDocument deep = must(codec::parse_json(R"([{"a":[[["b"]]]},[["c"]]])"));
  for (int i = 0; i < 100; ++i) {
    codec::JsonDocument::Array a;
    a.push_back(std::move(deep));
    deep = codec::JsonDocument(std::move(a));
  }
  deep = codec::JsonDocument();
}

// A member taken out of a parsed root keeps the tree's memory without a copy; anywhere else it is moved out
// as any value is. Either way it outlives what it came from and can be changed afterwards.
TEST(JsonText, TakenMembersOutliveTheirTree) {
  const char* text = R"({"id":7,"result":{"content":[{"type":"text","text":"hi"}],"more":{"k":"v"}},"list":[1,[2]],)"
                     R"("s":"a string","empty":{}})";
  struct Case {
    const char* key;
    const char* want;
  };
  const Case cases[] = {{"result", R"({"content":[{"type":"text","text":"hi"}],"more":{"k":"v"}})"},
                        {"list", "[1,[2]]"},
                        {"s", R"("a string")"},
                        {"empty", "{}"},
                        {"id", "7"},
                        {"absent", "null"}};
  for (const auto& c : cases) {
    codec::JsonDocument root = must(codec::parse_json(text));
    codec::JsonDocument taken = std::move(root).take_member(c.key);
    EXPECT_TRUE(root.is_null()) << c.key;
    root = codec::JsonDocument();
    EXPECT_EQ(codec::to_json(taken), c.want) << c.key;
    const codec::JsonDocument copy = taken;
    EXPECT_TRUE(copy == taken) << c.key;
  }

  // Not copied: the taken value's text is where the parse put it, and changes grow out of that memory.
  codec::JsonDocument root = must(codec::parse_json(text));
  const char* parsed_text = root.find("result")->find("more")->find("k")->as_string().data();
  codec::JsonDocument result = std::move(root).take_member("result");
  EXPECT_EQ(result.find("more")->find("k")->as_string().data(), parsed_text);
  result["content"].push_back("added");
  result.insert_or_assign("n", 1);
  EXPECT_EQ(codec::to_json(result), R"({"content":[{"type":"text","text":"hi"},"added"],"more":{"k":"v"},"n":1})");
  // Taken again, from the root it became.
  codec::JsonDocument more = std::move(result).take_member("more");
  EXPECT_EQ(more.find("k")->as_string().data(), parsed_text);
  EXPECT_EQ(codec::to_json(more), R"({"k":"v"})");

  // A member changed since parsing, from a root changed too, and from an object below a root (moved out).
  codec::JsonDocument changed = must(codec::parse_json(text));
  changed["list"].push_back(3);
  changed.insert_or_assign("added", "x");
  codec::JsonDocument list = std::move(changed).take_member("list");
  EXPECT_EQ(codec::to_json(list), "[1,[2],3]");
  codec::JsonDocument outer = must(codec::parse_json(text));
  codec::JsonDocument k = std::move(*outer.find("result")).take_member("more");
  EXPECT_EQ(codec::to_json(outer), R"({"id":7,"result":null,"list":[1,[2]],"s":"a string","empty":{}})");
  outer = codec::JsonDocument();
  EXPECT_EQ(codec::to_json(k), R"({"k":"v"})");

  // A parsed root held inside a built tree gives its member with its memory as well.
  codec::JsonDocument built = codec::JsonDocument::object();
  built.insert_or_assign("inner", must(codec::parse_json(text)));
  codec::JsonDocument content = std::move(*built.find("inner")).take_member("result");
  built = codec::JsonDocument();
  EXPECT_EQ(codec::to_json(content), R"({"content":[{"type":"text","text":"hi"}],"more":{"k":"v"}})");
  EXPECT_TRUE(std::move(content).take_member("nothing").is_null());
  EXPECT_TRUE(codec::JsonDocument(5).take_member("x").is_null());
}

// A quoted string is copied whole when nothing in it needs an escape: the one byte that does is found at
// every place in strings on both sides of the scan's block size.
TEST(JsonText, QuotedStringsFindTheirOneSpecialByteAnywhere) {
  const std::pair<std::string_view, std::string_view> specials[] = {
      {"\"", "\\\""},           {"\\", "\\\\"},           {"\n", "\\n"},
      {"\x01", "\\u0001"},      {"\x1f", "\\u001f"},      {"\x7f", "\x7f"},
      {"\xff", "\xEF\xBF\xBD"}, {"\xC3\xA9", "\xC3\xA9"}, {"\xC3", "\xEF\xBF\xBD"},
  };
  for (std::size_t length = 0; length <= 40; ++length) {
    const std::string plain(length, 'a');
    std::string out;
    codec::JsonWriter::append_quoted(out, plain);
    EXPECT_EQ(out, "\"" + plain + "\"") << "length " << length;
    for (const auto& [in, escaped] : specials) {
      for (std::size_t at = 0; at < length; ++at) {
        const std::string text = plain.substr(0, at) + std::string(in) + plain.substr(at + 1);
        out.clear();
        codec::JsonWriter::append_quoted(out, text);
        EXPECT_EQ(out, "\"" + plain.substr(0, at) + std::string(escaped) + plain.substr(at + 1) + "\"")
            << "length " << length << " at " << at;
      }
    }
  }
}

// A typed string is decoded straight into its own storage, which grows as it fills: lengths around each
// growth, with escapes and multi-byte text at every kind of place, as the last value of the text (where
// the text left bounds the string) and followed by more.
TEST(JsonText, TypedStringsOfEveryLengthDecodeWhole) {
  const std::pair<const char*, const char*> pieces[] = {
      {"x", "x"},
      {"0123456789abcdef", "0123456789abcdef"},
      {"\\n", "\n"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"\\\"", "\""},
  };
  std::mt19937 rng(5);
  for (std::size_t length : {1, 7, 8, 9, 16, 63, 64, 65, 71, 72, 73, 144, 145, 300, 5000}) {
    for (int mix = 0; mix < 6; ++mix) {
      std::string text = "[\"", want;
      while (want.size() < length) {
        const auto& [in, out] = pieces[rng() % std::size(pieces)];
        text += in;
        want += out;
      }
      text += mix % 2 == 0 ? "\"]" : "\",\"" + std::string(length, 'y') + "\"]";
      SCOPED_TRACE(text);
      auto read = codec::read_json<std::vector<std::string>>(text);
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(read->at(0), want);
    }
  }
}

// The reader scans strings sixteen bytes at a time: a string's one special byte at every place around
// that block gives the same string or the same error, read into a tree and read as a record.
TEST(JsonText, StringsReadTheirOneSpecialByteAnywhere) {
  struct Case {
    std::string_view in, out;  // `out` empty: the error, `past` bytes after the special byte's start
    std::string_view error;
    std::size_t past;
  };
  const Case cases[] = {
      {"\\n", "\n", {}, 0},
      {"\\u00e9", "\xC3\xA9", {}, 0},
      {"\xC3\xA9", "\xC3\xA9", {}, 0},
      {"\x01", {}, "control character (\\u0000-\\u001F) found while parsing a string", 1},
      {"\xff", {}, "invalid unicode code point", 1},
      {"\xe4x", {}, "invalid unicode code point", 2},
      {"\\x", {}, "invalid escape", 2},
  };
  for (std::size_t length = 1; length <= 40; ++length) {
    const std::string plain(length, 'a');
    for (const Case& c : cases) {
      for (std::size_t at = 0; at < length; ++at) {
        const std::string inner = plain.substr(0, at) + std::string(c.in) + plain.substr(at + 1);
        const std::string text = "[\"" + inner + "\"]";
        SCOPED_TRACE(testing::Message() << "length " << length << " at " << at << " " << c.error);
        auto doc = codec::parse_json(text);
        auto record = codec::read_json<std::vector<std::string>>(text);
        if (c.error.empty()) {
          const std::string want = plain.substr(0, at) + std::string(c.out) + plain.substr(at + 1);
          ASSERT_TRUE(doc && record);
          EXPECT_EQ(doc->as_array()[0].as_string(), want);
          EXPECT_EQ(record->at(0), want);
        } else {
          const std::string want = std::string(c.error) + " at line 1 column " + std::to_string(2 + at + c.past);
          EXPECT_EQ(doc ? "ok" : doc.error().message(), want);
          EXPECT_EQ(record ? "ok" : record.error().message(), want);
        }
      }
    }
  }
}

// What is written reads back as what was meant, as a value and as a key: every byte, invalid UTF-8 around
// the short-string bound, embedded NUL, and characters cut by the writer's slices of long strings.
TEST(JsonText, WrittenStringsReadBackEqual) {
  const std::string fffd = "\xEF\xBF\xBD";
  std::string every;
  for (int c = 0; c < 0x80; ++c) every += static_cast<char>(c);
  std::string every_repaired = every;
  for (int c = 0x80; c < 0x100; ++c) {
    every += static_cast<char>(c);
    every_repaired += fffd;
  }
  struct Case {
    std::string in;
    std::string out;
  };
  std::vector<Case> cases = {
      {every, every_repaired},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {std::string(1, '\0'), std::string(1, '\0')},
      {"\xED\xA0\x80", fffd + fffd + fffd},  // an encoded surrogate is no UTF-8
  };
  for (std::size_t length : {14, 15, 16, 17}) {
    const std::string plain(length - 1, 'k');
    cases.push_back({plain + "\xC3", plain + fffd});
    cases.push_back({plain + "\xE4\xB8\xAD", plain + "\xE4\xB8\xAD"});
    cases.push_back({"\xFF" + plain, fffd + plain});
  }
  for (std::size_t before : {4094, 4095, 4096, 8190, 8191}) {
    const std::string plain(before, 'a');
    cases.push_back({plain + "\xE4\xB8\xAD" + "\xF0\x9F\x98\x80", plain + "\xE4\xB8\xAD" + "\xF0\x9F\x98\x80"});
    cases.push_back({plain + "\n\xF0\x9F\x98\x80", plain + "\n\xF0\x9F\x98\x80"});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + " of " + std::to_string(c.in.size()) + " bytes");
    // Compared whole: a failure prints only its case.
    EXPECT_TRUE(must(codec::read_json<std::string>(codec::write_json(c.in))) == c.out);
    const std::map<std::string, std::string> keyed{{c.in, c.in}};
    const std::map<std::string, std::string> back{{c.out, c.out}};
    EXPECT_TRUE(must(codec::read_json<std::map<std::string, std::string>>(codec::write_json(keyed))) == back);
    const std::vector<std::string> listed{c.in, c.in};
    EXPECT_TRUE(must(codec::read_json<std::vector<std::string>>(codec::to_json(
                    must(codec::parse_json(codec::write_json(listed)))))) == (std::vector<std::string>{c.out, c.out}));
  }
  // Escaped surrogates: a pair is one character, a lone one is refused rather than stored as bytes no
  // UTF-8 reader takes.
  EXPECT_EQ(must(codec::read_json<std::string>(R"("\ud83d\ude00")")), "\xF0\x9F\x98\x80");
  for (const char* lone : {R"("\ud800")", R"("\udc00")", R"("x\ud83dy")", R"("\ude00\ud83d")"}) {
    SCOPED_TRACE(lone);
    auto read = codec::read_json<std::string>(lone);
    if (read) {
      EXPECT_EQ(read->find("\xED"), std::string::npos);
    }
  }
}

// A declared name writes what the plain name writes, prepared or not (too long, or needing escapes), as a key
// first or after another, compact and pretty, and as a string value.
TEST(JsonText, DeclaredNamesWriteAsTheirText) {
  const std::string fits(codec::WireName::kRoom - 4, 'k');
  const std::string too_long(codec::WireName::kRoom - 3, 'k');
  const std::string names[] = {"a", "", fits, too_long, "q\"uote", "back\\slash", "\xC3\xA9t\xC3\xA9", "tab\t"};
  for (const std::string& name : names) {
    const codec::WireName declared{std::string_view(name)};
    EXPECT_EQ(declared.piece().empty(), name == too_long || name.find_first_of("\"\\\t\xC3") != std::string::npos)
        << name;
    for (const bool pretty : {false, true}) {
      auto write = [&](auto key) {
        std::string out;
        codec::JsonWriter w(out, pretty);
        w.begin_object();
        w.key(key);
        w.string(key);
        w.key(key);
        w.begin_array();
        w.string(key);
        w.string(key);
        w.end_array();
        w.end_object();
        return out;
      };
      EXPECT_EQ(write(declared), write(std::string_view(name))) << name << (pretty ? " pretty" : "");
    }
  }
}

// A tree keeps its cursor apart from the reader's inside its loops: a failure anywhere in nested containers,
// after inline scalars, is told with the same text at the same place as by the buffered reader, which moves
// the reader's own.
TEST(JsonText, TreesAndBufferedValuesTellTheSameStructureErrors) {
  const char* texts[] = {"[1,]",
                         "{\"a\":1,}",
                         "[[1,]]",
                         "{\"a\":{\"b\":1,}}",
                         "[1 2]",
                         "[1,2",
                         "[[1],]",
                         "[{\"a\":1} x]",
                         "[[1,2,x]]",
                         "{\"a\":[1,{\"b\":tru}]}",
                         "{\"a\":1 \"b\":2}",
                         "{\"a\" 1}",
                         "{\"a\":1,\"b\"}",
                         "[1.5,-2,\"s\",nul]",
                         "[1]x",
                         "[[[]]] ]",
                         "{\"a\":[1.25,]}",
                         "[-1.5e,1]",
                         "[\"a\\q\"]",
                         "{\"k\\u12\":1}",
                         "[1,\n]",
                         "{\"a\":1 ,\n}",
                         "[[1]\n,,2]",
                         "{\"a\":[] , }",
                         "[{},{}, {\"x\":[true,false,null,]}]",
                         "[1, 2, 3, 12345678901234567890123]x"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    auto tree = codec::parse_json(t);
    auto buffered = codec::buffer_json(t);
    ASSERT_FALSE(tree);
    ASSERT_FALSE(buffered);
    EXPECT_EQ(tree.error().message(), buffered.error().message());
  }
}
