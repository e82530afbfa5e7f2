#include <gtest/gtest.h>

#include <cstdint>

#include "vantro/codec/codec.hpp"
#include "vantro/testing/expected.hpp"

namespace codec = vantro::codec;
using codec::Timestamp;
using vantro::testing::must;

namespace {

Timestamp at(std::string_view text) {
  Timestamp t;
  std::string error;
  EXPECT_TRUE(codec::parse_rfc3339(text, t, error)) << text << ": " << error;
  return t;
}

std::string parse_error(std::string_view text) {
  Timestamp t;
  std::string error;
  return codec::parse_rfc3339(text, t, error) ? "ok" : error;
}

}  // namespace

TEST(Timestamp, WrittenWithTheShortestFractionThatHoldsIt) {
  const int64_t base = at("2025-03-01T08:05:09Z").seconds;
  struct Row {
    uint32_t nanos;
    const char* text;
  };
  const Row rows[] = {
      {0, "2025-03-01T08:05:09Z"},
      {120'000'000, "2025-03-01T08:05:09.120Z"},
      {500'000, "2025-03-01T08:05:09.000500Z"},
      {7, "2025-03-01T08:05:09.000000007Z"},
  };
  for (const Row& row : rows) EXPECT_EQ(codec::format_rfc3339({base, row.nanos}), row.text);
  EXPECT_EQ(codec::format_rfc3339({at("2016-12-31T23:59:59Z").seconds, 1'000'000'000}), "2016-12-31T23:59:60Z");
  EXPECT_EQ(codec::format_rfc3339({0, 0}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(codec::format_rfc3339(at("0001-01-01T00:00:00Z")), "0001-01-01T00:00:00Z");
  EXPECT_EQ(codec::format_rfc3339({at("9999-12-31T23:59:59Z").seconds + 1, 0}), "+10000-01-01T00:00:00Z");
  EXPECT_EQ(codec::format_rfc3339({at("0000-01-01T00:00:00Z").seconds - 1, 0}), "-0001-12-31T23:59:59Z");
}

// A file's time past the years a reader takes (tmpfs and btrfs keep such mtimes) goes on the wire as the
// nearest time that reads back, so the record that holds it still reads.
TEST(Timestamp, TheWireCarriesOnlyYearsItsReadersTake) {
  const int64_t last = at("9999-12-31T23:59:59Z").seconds;
  const int64_t first = at("0000-01-01T00:00:00Z").seconds;
  struct Row {
    Timestamp t;
    const char* json;
  };
  const Row rows[] = {
      {{last + 1, 0}, R"("9999-12-31T23:59:59.999999999Z")"},
      {{INT64_MAX / 2, 5}, R"("9999-12-31T23:59:59.999999999Z")"},
      {{last, 1'000'000'000}, R"("9999-12-31T23:59:59.999999999Z")"},
      {{last, 5}, R"("9999-12-31T23:59:59.000000005Z")"},
      {{first - 1, 7}, R"("0000-01-01T00:00:00Z")"},
      {{INT64_MIN / 2, 0}, R"("0000-01-01T00:00:00Z")"},
      {{first, 0}, R"("0000-01-01T00:00:00Z")"},
  };
  for (const Row& row : rows) {
    const std::string json = codec::write_json(row.t);
    EXPECT_EQ(json, row.json);
    auto back = codec::read_json<Timestamp>(json);
    EXPECT_TRUE(back) << json << ": " << (back ? "" : back.error().text());
  }
}

TEST(Timestamp, ReadsRfc3339AndKeepsUtc) {
  EXPECT_EQ(at("2025-03-01T10:05:09.12+02:00"), at("2025-03-01T08:05:09.120Z"));
  EXPECT_EQ(at("2025-03-01 08:05:09 utc"), at("2025-03-01t08:05:09z"));
  EXPECT_EQ(at("2025-03-01T08:05:09-0130 "), at("2025-03-01T09:35:09Z"));
  EXPECT_EQ(codec::format_rfc3339(at("2016-12-31T23:59:60.5Z")), "2016-12-31T23:59:60.500Z");
  EXPECT_EQ(parse_error("2025-13-01T00:00:00Z"), "input is out of range");
  EXPECT_EQ(parse_error("2025-02-30T00:00:00Z"), "input is out of range");
  EXPECT_EQ(parse_error("2025-03-01"), "premature end of input");
  EXPECT_EQ(parse_error("2025-03-01T00:00:00"), "premature end of input");
  EXPECT_EQ(parse_error("2025-03-01X00:00:00Z"), "input contains invalid characters");
  EXPECT_EQ(parse_error("2025-03-01T00:00:00Zjunk"), "trailing input");

  auto back = codec::read_json<Timestamp>(R"("2025-03-01T08:05:09.120Z")");
  ASSERT_TRUE(back);
  EXPECT_EQ(codec::write_json(*back), R"("2025-03-01T08:05:09.120Z")");
  EXPECT_EQ(codec::read_json<Timestamp>("5").error().text(),
            "invalid type: integer `5`, expected an RFC 3339 formatted date and time string");
  EXPECT_EQ(codec::read_json<Timestamp>(R"("yesterday")").error().message(),
            "input contains invalid characters at line 1 column 11");
  EXPECT_EQ(codec::read_document<Timestamp>(must(codec::parse_json(R"("2025-03-01")"))).error().text(),
            "premature end of input");
}

TEST(Timestamp, SystemClockInstantsTravelAsTheSameTextWithinTheirSpan) {
  using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
  const Instant instant = at("2025-03-01T08:05:09.120Z").to_sys();
  EXPECT_EQ(codec::write_json(instant), R"("2025-03-01T08:05:09.120Z")");
  EXPECT_EQ(must(codec::read_json<Instant>(R"("2025-03-01T10:05:09.12+02:00")")), instant);
  EXPECT_EQ(must(codec::read_buffered<Instant>(must(codec::buffer_json(R"("2016-12-31T23:59:60Z")")))),
            at("2017-01-01T00:00:00Z").to_sys());
  // Nanoseconds in 64 bits end in 2262; later instants are refused, never wrapped.
  EXPECT_EQ(codec::read_json<Instant>(R"("9999-12-31T23:59:59Z")").error().message(),
            "input is out of range at line 1 column 22");
  EXPECT_EQ(codec::read_document<Instant>(must(codec::parse_json(R"("1500-01-01T00:00:00Z")"))).error().text(),
            "input is out of range");
  EXPECT_EQ(codec::read_json<Instant>("null").error().text(),
            "invalid type: null, expected an RFC 3339 formatted date and time string");
}
