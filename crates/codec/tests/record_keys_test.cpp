// Keys a hostile writer chooses: near misses of a field's key, keys out of order, repeated, many or deep.
// Each input is read from text, a parsed document and a buffered value; the outcome of each is compared.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vantro/codec/codec.hpp"
#include "vantro/testing/expected.hpp"

namespace codec = vantro::codec;

namespace record_keys {

// Keys of each length the comparison takes by word: under four, four to seven, eight, and past eight.
struct Keys {
  int a = 0;
  int abcde = 0;
  int abcdefgh = 0;
  int abcdefghijklmnopq = 0;
  std::optional<int> opt;
  codec::JsonDocument rest;
  bool operator==(const Keys&) const = default;
};
constexpr auto describe(codec::tag_t<Keys>) {
  using namespace codec;
  return record<Keys>("Keys", required("a", &Keys::a), required("abcde", &Keys::abcde),
                      required("abcdefgh", &Keys::abcdefgh), required("abcdefghijklmnopq", &Keys::abcdefghijklmnopq),
                      nullable("opt", &Keys::opt))
      .keep_unknown_keys(&Keys::rest);
}

struct Strict {
  int abcdefgh = 0;
  int abcdefghi = 0;
  bool operator==(const Strict&) const = default;
};
constexpr auto describe(codec::tag_t<Strict>) {
  using namespace codec;
  return record<Strict>("Strict", required("abcdefgh", &Strict::abcdefgh), defaulted("abcdefghi", &Strict::abcdefghi))
      .refuse_unknown_keys();
}

template <class Read>
std::string outcome(const Read& r) {
  return r ? codec::write_json(*r) : "error: " + r.error().message();
}

// "text | document | buffered", or one outcome when all three agree. The texts are those of a walk
// that searches every key from the first field.
template <class T>
std::string read_all(const std::string& json) {
  std::string text = outcome(codec::read_json<T>(json));
  auto doc = codec::parse_json(json);
  std::string document = doc ? outcome(codec::read_document<T>(*doc)) : "unparsed";
  auto buf = codec::buffer_json(json);
  std::string buffered = buf ? outcome(codec::read_buffered<T>(*buf)) : "unbuffered";
  if (text == document && text == buffered) return text;
  return text + " | " + document + " | " + buffered;
}

struct Case {
  std::string json;
  std::string expected;
};

template <class T>
void expect_outcomes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_all<T>(c.json), c.expected);
  }
}

}  // namespace record_keys

using namespace record_keys;

TEST(RecordKeys, NearMissesOrderAndRepeats) {
  expect_outcomes<Keys>({
      {R"({"a":1,"abcde":2,"abcdefgh":3,"abcdefghijklmnopq":4})",
       R"({"a":1,"abcde":2,"abcdefgh":3,"abcdefghijklmnopq":4,"opt":null})"},
      {R"({"abcdefghijklmnopq":4,"abcdefgh":3,"abcde":2,"a":1,"opt":5})",
       R"({"a":1,"abcde":2,"abcdefgh":3,"abcdefghijklmnopq":4,"opt":5})"},
      {R"({"A":0,"abcdE":0,"abcdefgH":0,"abcdefghijklmnopQ":0,"abcdefghIjklmnopq":0,"a":1,"abcde":2,"abcdefgh":3,"abcdefghijklmnopq":4})",
       R"({"a":1,"abcde":2,"abcdefgh":3,"abcdefghijklmnopq":4,"opt":null,"A":0,"abcdE":0,"abcdefgH":0,"abcdefghijklmnopQ":0,"abcdefghIjklmnopq":0})"},
      {R"({"a ":0,"abcdex":0,"abcdefgh\u0000":0,"abcdefghijklmnop":0,"a":1,"abcde":2,"abcdefgh":3,"abcdefghijklmnopq":4})",
       R"({"a":1,"abcde":2,"abcdefgh":3,"abcdefghijklmnopq":4,"opt":null,"a ":0,"abcdex":0,"abcdefgh\u0000":0,"abcdefghijklmnop":0})"},
      {R"({"a":1,"abcde":2,"abcdefgh":3,"abcdefgh":3,"abcdefghijklmnopq":4})",
       R"(error: duplicate field `abcdefgh` at line 1 column 40 | {"a":1,"abcde":2,"abcdefgh":3,"abcdefghijklmnopq":4,"opt":null} | error: duplicate field `abcdefgh`)"},
      {R"({"a":1,"abcde":2,"abcdefghijklmnopq":4})",
       R"(error: missing field `abcdefgh` at line 1 column 39 | error: missing field `abcdefgh` | error: missing field `abcdefgh`)"},
      {R"({"x":1,"x":2,"a":1,"abcde":2,"abcdefgh":3,"abcdefghijklmnopq":4})",
       R"({"a":1,"abcde":2,"abcdefgh":3,"abcdefghijklmnopq":4,"opt":null,"x":2})"},
      {R"({"opt":1,"a":1,"abcde":2,"abcdefgh":3,"abcdefghijklmnopq":4,"opt":2})",
       R"(error: duplicate field `opt` at line 1 column 65 | {"a":1,"abcde":2,"abcdefgh":3,"abcdefghijklmnopq":4,"opt":2} | error: duplicate field `opt`)"},
      {R"([1,2,3,4,5])", R"({"a":1,"abcde":2,"abcdefgh":3,"abcdefghijklmnopq":4,"opt":5})"},
      {R"([1,2,3,4])",
       R"(error: invalid length 4, expected struct Keys with 5 elements at line 1 column 9 | error: invalid length 4, expected struct Keys with 5 elements | error: invalid length 4, expected struct Keys with 5 elements)"},
      {R"([1,2,3,4,5,6])",
       R"(error: trailing characters at line 1 column 12 | error: invalid length 6, expected fewer elements in array | error: invalid length 6, expected 5 elements in sequence)"},
  });
  expect_outcomes<Strict>({
      {R"({"abcdefghi":2,"abcdefgh":1})", R"({"abcdefgh":1,"abcdefghi":2})"},
      {R"({"abcdefgh":1,"abcdefgi":2})",
       R"(error: unknown field `abcdefgi`, expected `abcdefgh` or `abcdefghi` at line 1 column 24 | error: unknown field `abcdefgi`, expected `abcdefgh` or `abcdefghi` | error: unknown field `abcdefgi`, expected `abcdefgh` or `abcdefghi`)"},
      {R"({"abcdefgh":1,"abcdefghi":2,"abcdefghi":2})",
       R"(error: duplicate field `abcdefghi` at line 1 column 39 | {"abcdefgh":1,"abcdefghi":2} | error: duplicate field `abcdefghi`)"},
      {R"({"abcdefghI":2})",
       R"(error: unknown field `abcdefghI`, expected `abcdefgh` or `abcdefghi` at line 1 column 12 | error: unknown field `abcdefghI`, expected `abcdefgh` or `abcdefghi` | error: unknown field `abcdefghI`, expected `abcdefgh` or `abcdefghi`)"},
      {R"([1,2,3])",
       R"(error: trailing characters at line 1 column 6 | error: invalid length 3, expected fewer elements in array | error: invalid length 3, expected 2 elements in sequence)"},
  });
}

TEST(RecordKeys, ManyKeysAndInvalidUtf8) {
  std::string many = R"({"a":1,"abcde":2,"abcdefgh":3,"abcdefghijklmnopq":4)";
  for (int i = 0; i < 100000; ++i) many += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  many += "}";
  auto read = vantro::testing::must(codec::read_json<Keys>(many));
  EXPECT_EQ(read.rest.as_object().size(), 100000u);
  EXPECT_EQ(read_all<Keys>(many), codec::write_json(read));
  // A key that is not UTF-8 is refused by the text reader before any field is looked up.
  expect_outcomes<Keys>(
      {{"{\"a\xff\":1}", "error: invalid unicode code point at line 1 column 4 | unparsed | unbuffered"}});
}
