#include "vantro/store/timestamp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace std::chrono;
using vantro::store::format_rfc3339;
using vantro::store::format_timestamp;
using vantro::store::parse_rfc3339;
using vantro::store::parse_timestamp;
using vantro::store::Timestamp;

namespace {

Timestamp at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

}  // namespace

TEST(Timestamp, FormatsWithTheFractionTheValueNeeds) {
  struct Case {
    Timestamp t;
    const char* text;
  };
  const Case cases[] = {
      {at(2025, 1, 1, 0, 0, 0), "2025-01-01 00:00:00+00:00"},
      {at(2025, 3, 4, 5, 6, 7, 250'000'000), "2025-03-04 05:06:07.250+00:00"},
      {at(2025, 3, 4, 5, 6, 7, 987'654'000), "2025-03-04 05:06:07.987654+00:00"},
      {at(2025, 3, 4, 5, 6, 7, 987'654'300), "2025-03-04 05:06:07.987654300+00:00"},
      {at(1969, 12, 31, 23, 59, 59, 1), "1969-12-31 23:59:59.000000001+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_timestamp(c.t), c.text);
    EXPECT_EQ(parse_timestamp(c.text), c.t) << c.text;
  }
  EXPECT_EQ(format_rfc3339(at(2025, 3, 4, 5, 6, 7, 250'000'000)), "2025-03-04T05:06:07.250+00:00");
}

TEST(Timestamp, ReadsOtherSpellingsOfTheSameInstant) {
  const auto midnight = at(2025, 1, 1, 0, 0, 0);
  for (const char* text :
       {"2025-01-01T00:00:00+00:00", "2025-01-01 08:00:00+08:00", "2025-01-01 00:00:00", "2025-01-01T00:00:00",
        "2025-01-01 02:00:00+02", "2024-12-31 19:30:00-0430", "2025-01-01T00:00:00Z"}) {
    EXPECT_EQ(parse_timestamp(text), midnight) << text;
  }
  EXPECT_EQ(parse_timestamp("2025-01-01 00:00:00.5+00:00"), midnight + milliseconds{500});
}

TEST(Timestamp, RefusesWhatIsNoTimestamp) {
  for (const char* text : {"", "not-a-time", "2025-13-01 00:00:00", "2025-02-30 00:00:00", "2025-01-01",
                           "2025-01-01 24:00:00", "2025-01-01 00:00:00.", "2025-01-01 00:00:00.1234567891",
                           "2025-01-01 00:00:00+00:00 ", "2025-01-01x00:00:00", "2025-01-01 00:00:00+25:00",
                           // Outside what a nanosecond count holds.
                           "9999-12-31 23:59:59", "0001-01-01 00:00:00", "2262-04-12 00:00:00+00:00"}) {
    EXPECT_FALSE(parse_timestamp(text).has_value()) << text;
  }
  EXPECT_FALSE(parse_rfc3339("2025-01-01T00:00:00").has_value());
  EXPECT_TRUE(parse_rfc3339("2025-01-01T00:00:00.250+00:00").has_value());
}

TEST(Timestamp, TextOrderIsTimeOrder) {
  const auto base = at(2025, 6, 1, 12, 0, 0);
  std::vector<Timestamp> times = {base + nanoseconds{1},    base,
                                  base + milliseconds{250}, base + microseconds{250001},
                                  base + seconds{1},        base - nanoseconds{1},
                                  base + milliseconds{25}};
  std::vector<std::string> texts;
  for (auto t : times) texts.push_back(format_timestamp(t));
  std::sort(times.begin(), times.end());
  std::sort(texts.begin(), texts.end());
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(texts[i], format_timestamp(times[i]));
}
