#pragma once
// A table runner for the forms of the engine interface's records: each case gives the input and either the
// text the reader refuses it with or, when it reads, the record written back.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "vantro/codec/codec.hpp"

namespace vantro::engine::record_forms {

struct FormCase {
  std::string_view input;
  std::string_view outcome;  // the refusal's text, or the record as written again after reading
};

// From reply text (the daemon's replies), from a buffered value (the "event" of a stream envelope) or from a
// command's argument that the page sent.
enum class From { text, buffered, page };

template <class T>
std::string outcome_of(std::string_view input, From from) {
  if (from == From::text) {
    auto read = codec::read_json<T>(input);
    return read ? codec::write_json(*read) : read.error().text();
  }
  if (from == From::page) {
    auto doc = codec::parse_json(input);
    if (!doc) return "not JSON: " + doc.error().text();
    auto read = codec::read_document<T>(*doc, codec::Dialect::Arguments);
    return read ? codec::write_json(*read) : read.error().text();
  }
  auto value = codec::buffer_json(input);
  if (!value) return "not JSON: " + value.error().text();
  auto read = codec::read_buffered<T>(*value);
  return read ? codec::write_json(*read) : read.error().text();
}

template <class T>
void expect_forms(std::initializer_list<FormCase> cases, From from = From::text) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(outcome_of<T>(c.input, from), c.outcome);
  }
}

}  // namespace vantro::engine::record_forms
