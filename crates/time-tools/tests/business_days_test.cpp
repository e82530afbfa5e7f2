// Business-day counts and shifts: the worked cases, and the constant-time arithmetic checked against a
// day-by-day walk over every start weekday and a spread of distances.

#include <gtest/gtest.h>

#include "civil.hpp"
#include "vantro/codec/writer.hpp"
#include "json_text.hpp"
#include "vantro/time_tools/calendar.hpp"

namespace vantro::time_tools {
namespace {

std::string count_of(std::string_view a, std::string_view b) {
  auto r = count_business_days(a, b);
  return r ? codec::to_json(*r->find("business_days")) : "error: " + r.error();
}

std::string shifted(std::string_view date, int amount) {
  auto r = shift_business_days(date, amount);
  return r ? std::string(r->find("result")->as_string()) : "error: " + r.error();
}

TEST(BusinessDays, WorkedCases) {
  EXPECT_EQ(text_of(count_business_days("2026-01-05", "2026-01-12")),
            R"j({"start":"2026-01-05","end":"2026-01-12","interval":"[start, end)","business_days":5,)j"
            R"("weekends_excluded":true,"holidays_excluded":false})");
  EXPECT_EQ(count_of("2026-01-12", "2026-01-05"), "-5");
  EXPECT_EQ(count_of("2026-01-10", "2026-01-11"), "0");
  EXPECT_EQ(count_of("2026-01-07", "2026-01-07"), "0");

  EXPECT_EQ(shifted("2026-01-09", 1), "2026-01-12");
  EXPECT_EQ(shifted("2026-01-10", 1), "2026-01-12");
  EXPECT_EQ(shifted("2026-01-10", 0), "2026-01-10");
  EXPECT_EQ(shifted("2026-01-12", -1), "2026-01-09");
  EXPECT_EQ(text_of(shift_business_days("2026-01-09", 0)),
            R"({"date":"2026-01-09","business_days_added":0,"result":"2026-01-09","weekends_excluded":true,)"
            R"("holidays_excluded":false})");
}

TEST(BusinessDays, FailureTexts) {
  EXPECT_EQ(text_of(count_business_days("2026-1-x", "2026-01-05")),
            "error: start must be YYYY-MM-DD: input contains invalid characters");
  EXPECT_EQ(text_of(count_business_days("2026-01-05", "")), "error: end must be YYYY-MM-DD: premature end of input");
  EXPECT_EQ(text_of(shift_business_days("2026-01-05T00:00:00Z", 1)),
            "error: datetime must be YYYY-MM-DD: trailing input");
  EXPECT_EQ(text_of(shift_business_days("+262142-12-31", 1)), "error: result is outside the supported date range");
  EXPECT_EQ(text_of(shift_business_days("-262143-01-01", -1)), "error: result is outside the supported date range");
}

// The definition: each weekday visited counts, one day at a time.
long long walked_count(std::int64_t a, std::int64_t b) {
  long long n = 0;
  const int step = b > a ? 1 : -1;
  for (std::int64_t d = a; d != b; d += step)
    if (weekday_from_monday(d) < 5) n += step;
  return n;
}

std::int64_t walked_shift(std::int64_t d, int amount) {
  const int step = amount > 0 ? 1 : -1;
  for (int left = amount > 0 ? amount : -amount; left > 0;) {
    d += step;
    if (weekday_from_monday(d) < 5) --left;
  }
  return d;
}

TEST(BusinessDays, ArithmeticAgreesWithTheWalk) {
  const std::int64_t base = days_from_civil({2026, 1, 5});
  for (std::int64_t start = base - 7; start < base + 7; ++start) {
    const std::string a = date_text(civil_from_days(start));
    for (int distance : {-40, -15, -8, -7, -6, -5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 29, 366}) {
      SCOPED_TRACE(a + " " + std::to_string(distance));
      const std::string b = date_text(civil_from_days(start + distance));
      EXPECT_EQ(count_of(a, b), std::to_string(walked_count(start, start + distance)));
      EXPECT_EQ(shifted(a, distance), date_text(civil_from_days(walked_shift(start, distance))));
    }
  }
}

}  // namespace
}  // namespace vantro::time_tools
