#pragma once
// The checks every wire record gets: its written bytes are exactly the golden text, and those bytes read back
// through each JSON input (text, parsed document, buffered value) give the value again; and the texts with
// which malformed input is refused.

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

// For records without equality (a workspace selector, a summary holding one): the written form is `golden`,
// and reading it back from each input writes it again unchanged.
template <class T>
void expect_written_again(const T& value, std::string_view golden) {
  const std::string written = codec::write_json(value);
  EXPECT_EQ(written, golden);
  auto from_text = codec::read_json<T>(written);
  ASSERT_TRUE(from_text) << from_text.error().message();
  EXPECT_EQ(codec::write_json(*from_text), golden) << "from text";
  auto from_document = codec::read_document<T>(codec::parse_json(written).value());
  ASSERT_TRUE(from_document) << from_document.error().message();
  EXPECT_EQ(codec::write_json(*from_document), golden) << "from a document";
  auto from_buffered = codec::read_buffered<T>(codec::buffer_json(written).value());
  ASSERT_TRUE(from_buffered) << from_buffered.error().message();
  EXPECT_EQ(codec::write_json(*from_buffered), golden) << "from a buffered value";
}

// Why command arguments (which arrive as a parsed document) are refused: the error's text, or "read".
template <class T>
std::string arg_refusal(std::string_view json) {
  auto doc = codec::parse_json(json);
  if (!doc) return "unparsed: " + doc.error().text();
  auto read = codec::read_document<T>(*doc);
  return read ? "read" : read.error().text();
}

// Why a reply (which arrives as text) is refused: the error's text, or "read".
template <class T>
std::string reply_refusal(std::string_view json) {
  auto read = codec::read_json<T>(json);
  return read ? "read" : read.error().text();
}

// An identifier from a text the test knows to be well formed.
template <class Id>
Id wire_id(const std::string& text) {
  return Id::from_str(text).value();
}

// An instant from RFC 3339 text the test knows to be well formed.
inline codec::Timestamp wire_time(std::string_view text) {
  codec::Timestamp at;
  std::string error;
  EXPECT_TRUE(codec::parse_rfc3339(text, at, error)) << text << ": " << error;
  return at;
}

}  // namespace vantro::testing
