#pragma once
// Runs one input through the three JSON inputs (text, document, buffered value) and reports
// "ok" or the error text, so that tables can state the expected outcome per input.

#include <string>
#include <string_view>

#include "vantro/codec/codec.hpp"

namespace fixture {

template <class T>
std::string via_text(std::string_view in) {
  auto r = vantro::codec::read_json<T>(in);
  return r ? "ok" : r.error().text();
}

template <class T>
std::string via_document(std::string_view in) {
  auto d = vantro::codec::parse_json(in);
  if (!d) return "parse failed: " + d.error().message();
  auto r = vantro::codec::read_document<T>(*d);
  return r ? "ok" : r.error().text();
}

template <class T>
std::string via_buffered(std::string_view in) {
  auto b = vantro::codec::buffer_json(in);
  if (!b) return "parse failed: " + b.error().message();
  auto r = vantro::codec::read_buffered<T>(*b);
  return r ? "ok" : r.error().text();
}

// nullptr in `document` or `buffered`: the same outcome as from text.
struct DialectCase {
  const char* input;
  const char* text;
  const char* document = nullptr;
  const char* buffered = nullptr;
};

template <class T>
void expect_cases(std::initializer_list<DialectCase> cases) {
  for (const DialectCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(via_text<T>(c.input), c.text) << "text";
    EXPECT_EQ(via_document<T>(c.input), c.document ? c.document : c.text) << "document";
    EXPECT_EQ(via_buffered<T>(c.input), c.buffered ? c.buffered : c.text) << "buffered";
  }
}

}  // namespace fixture
