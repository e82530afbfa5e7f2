#pragma once
// The check every wire record gets: its written bytes are exactly the golden text, and those bytes read back
// through each JSON input (text, parsed document, buffered value) give the value again.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vantro/codec/codec.hpp"

namespace vantro::testing {

// T needs operator==. Failures name the input that differed; a value that cannot be printed shows as bytes.
template <class T>
void expect_round_trip(const T& value, std::string_view golden) {
  std::string written = codec::write_json(value);
  EXPECT_EQ(written, golden) << "written form";

  auto from_text = codec::read_json<T>(written);
  if (from_text) {
    EXPECT_TRUE(*from_text == value) << "read back from text: " << codec::write_json(*from_text);
  } else {
    ADD_FAILURE() << "read back from text: " << from_text.error().message();
  }

  auto doc = codec::parse_json(written);
  if (!doc) {
    ADD_FAILURE() << "written form does not parse: " << doc.error().message();
    return;
  }
  auto from_document = codec::read_document<T>(*doc);
  if (from_document) {
    EXPECT_TRUE(*from_document == value) << "read back from a document: " << codec::write_json(*from_document);
  } else {
    ADD_FAILURE() << "read back from a document: " << from_document.error().message();
  }

  auto buffered = codec::buffer_json(written);
  if (!buffered) {
    ADD_FAILURE() << "written form does not buffer: " << buffered.error().message();
    return;
  }
  auto from_buffered = codec::read_buffered<T>(*buffered);
  if (from_buffered) {
    EXPECT_TRUE(*from_buffered == value) << "read back from a buffered value: " << codec::write_json(*from_buffered);
  } else {
    ADD_FAILURE() << "read back from a buffered value: " << from_buffered.error().message();
  }
}

}  // namespace vantro::testing
