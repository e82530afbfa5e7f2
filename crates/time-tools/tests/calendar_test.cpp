// The calendar computations: readers and their failure texts, instants in zones, differences, durations
// across daylight-saving changes, and date facts with ISO weeks.

#include <gtest/gtest.h>

#include <ctime>

#include "json_text.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/time_tools/calendar.hpp"

namespace vantro::time_tools {
namespace {

using vantro::testing::ScopedEnv;

// The machine's zone for the life of the object.
class LocalZone {
 public:
  explicit LocalZone(const char* name) : env_("TZ", name) { tzset(); }
  ~LocalZone() { tzset(); }

 private:
  ScopedEnv env_;
};

ZoneChoice zone(const char* name) { return ZoneChoice{std::string(name)}; }

DurationInput months(int n) { return DurationInput{.months = n}; }
DurationInput hours(int n) { return DurationInput{.hours = n}; }

TEST(Zones, NamesMatchExactlyAndLinksKeepTheirName) {
  for (const char* bad :
       {"CST", "asia/shanghai", "", " Asia/Shanghai", "../../etc/passwd", "/etc/localtime", "localtime", "right/UTC"}) {
    SCOPED_TRACE(bad);
    auto r = resolve_zone(std::string(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(bad) + " is not a valid IANA timezone");
  }
  auto linked = resolve_zone(std::string("US/Eastern"));
  VANTRO_ASSERT_OK(linked);
  const std::string text = codec::to_json(describe_instant({1767225600, 0}, *linked));
  EXPECT_NE(text.find(R"("timezone":"US/Eastern","utc_offset":"-05:00")"), std::string::npos) << text;
  EXPECT_FALSE(resolve_zone(std::nullopt)->name);
}

TEST(Readers, FailureTextsNameTheReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "premature end of input"},
      {"2026-01-01", "premature end of input"},
      {"2026-02-30", "premature end of input"},
      {"2026-01-01X00:00:00Z", "input contains invalid characters"},
      {"2026-13-01T00:00:00Z", "input is out of range"},
      {"2026-02-29T00:00:00Z", "input is out of range"},
      {"2026-01-01T24:00:00Z", "input is out of range"},
      {"2026-01-01T00:00:00+24:00", "input is out of range"},
      {"2026-01-01T00:00:00Z ", "trailing input"},
      {"2026-01-01T00:00:00.Z", "input contains invalid characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_rfc3339(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(c.text) + " is not a valid RFC 3339 timestamp: " + c.reason);
  }
  EXPECT_EQ(read_plain_date("2026-02-30", "start").error(), "start must be YYYY-MM-DD: input is out of range");
  EXPECT_EQ(read_plain_date("2026-01-05T00", "end").error(), "end must be YYYY-MM-DD: trailing input");
  EXPECT_EQ(read_plain_date("x", "datetime").error(), "datetime must be YYYY-MM-DD: input contains invalid characters");
  EXPECT_EQ(read_plain_date("-262144-01-01", "start").error(), "start must be YYYY-MM-DD: input is out of range");
  EXPECT_TRUE(read_plain_date("+262142-12-31", "start"));
}

TEST(Describe, InstantInANamedZoneWithFractionsAndOffsets) {
  auto ts = read_rfc3339("2026-01-01T00:00:00.5Z");
  VANTRO_ASSERT_OK(ts);
  EXPECT_EQ(codec::to_json(describe_instant(ts->instant, zone("Asia/Shanghai"))),
            R"({"datetime":"2026-01-01T08:00:00.500+08:00","date":"2026-01-01","time":"08:00:00",)"
            R"("timezone":"Asia/Shanghai","utc_offset":"+08:00","utc":"2026-01-01T00:00:00.500+00:00",)"
            R"("unix_seconds":1767225600})");
  // Before 1970 the whole seconds are floored.
  auto early = read_rfc3339("1969-12-31T23:59:59.000001-00:00");
  VANTRO_ASSERT_OK(early);
  EXPECT_EQ(codec::to_json(describe_instant(early->instant, zone("UTC"))),
            R"({"datetime":"1969-12-31T23:59:59.000001+00:00","date":"1969-12-31","time":"23:59:59",)"
            R"("timezone":"UTC","utc_offset":"+00:00","utc":"1969-12-31T23:59:59.000001+00:00","unix_seconds":-1})");
}

TEST(Difference, ExactTotalsCalendarDaysAndPeriods) {
  EXPECT_EQ(text_of(time_difference("2026-01-01T00:00:00+08:00", "2026-01-02T12:00:00+08:00", zone("Asia/Shanghai"))),
            R"({"start":"2026-01-01T00:00:00+08:00","end":"2026-01-02T12:00:00+08:00","sign":1,)"
            R"("total_seconds":129600,"total_minutes":2160.0,"total_hours":36.0,"total_days":1.5,)"
            R"("calendar_days":1,"calendar_timezone":"Asia/Shanghai",)"
            R"("calendar_period":{"sign":1,"years":0,"months":0,"days":1},)"
            R"("decomposed_absolute":{"days":1,"hours":12,"minutes":0,"seconds":0}})");
  const std::string swapped =
      text_of(time_difference("2026-01-02T12:00:00+08:00", "2026-01-01T00:00:00+08:00", zone("Asia/Shanghai")));
  EXPECT_NE(swapped.find(R"("sign":-1,"total_seconds":-129600)"), std::string::npos) << swapped;
  EXPECT_NE(swapped.find(R"("calendar_days":-1)"), std::string::npos);
  EXPECT_NE(swapped.find(R"("calendar_period":{"sign":-1,"years":0,"months":0,"days":1})"), std::string::npos);

  const std::string half = text_of(time_difference("2026-01-01T00:00:00Z", "2026-01-01T00:00:00.5Z", zone("UTC")));
  EXPECT_NE(half.find(R"("sign":0,"total_seconds":0)"), std::string::npos) << half;
  EXPECT_NE(half.find(R"("calendar_period":{"sign":1,)"), std::string::npos);
  const std::string back = text_of(time_difference("2026-01-01T00:00:01.5Z", "2026-01-01T00:00:00Z", zone("UTC")));
  EXPECT_NE(back.find(R"("sign":-1,"total_seconds":-1)"), std::string::npos) << back;

  const std::string shanghai =
      text_of(time_difference("2026-01-01T23:30:00-05:00", "2026-01-02T00:30:00-05:00", zone("Asia/Shanghai")));
  EXPECT_NE(shanghai.find(R"("total_seconds":3600)"), std::string::npos) << shanghai;
  EXPECT_NE(shanghai.find(R"("calendar_days":0)"), std::string::npos);

  struct Period {
    const char* start;
    const char* end;
    const char* period;
  };
  for (const Period& p : {Period{"2024-01-31", "2024-03-01", R"({"sign":1,"years":0,"months":1,"days":1})"},
                          Period{"2024-02-29", "2025-02-28", R"({"sign":1,"years":1,"months":0,"days":0})"},
                          Period{"2024-03-31", "2024-04-30", R"({"sign":1,"years":0,"months":1,"days":0})"}}) {
    SCOPED_TRACE(p.start);
    auto r = time_difference(std::string(p.start) + "T00:00:00Z", std::string(p.end) + "T00:00:00Z", zone("UTC"));
    VANTRO_ASSERT_OK(r);
    EXPECT_EQ(codec::to_json(*r->find("calendar_period")), p.period);
  }
  EXPECT_EQ(text_of(time_difference("nope", "x", zone("UTC"))),
            "error: nope is not a valid RFC 3339 timestamp: input contains invalid characters");
}

std::string result_datetime(std::string_view text, const DurationInput& d, const ZoneChoice& z) {
  auto r = add_duration(text, d, z);
  if (!r) return "error: " + r.error();
  return std::string(r->find("result")->find("datetime")->as_string());
}

TEST(AddDuration, CalendarMonthsClampAndDaylightSavingRules) {
  const ZoneChoice ny = zone("America/New_York");
  EXPECT_EQ(result_datetime("2024-01-31T10:00:00+08:00", months(1), zone("Asia/Shanghai")),
            "2024-02-29T10:00:00+08:00");
  EXPECT_EQ(result_datetime("2026-02-08T02:30:00-05:00", months(1), ny),
            "error: calendar addition landed in a local time skipped by daylight saving time");
  EXPECT_EQ(result_datetime("2026-10-01T01:30:00-04:00", months(1), ny), "2026-11-01T01:30:00-04:00");
  // A repeated wall time keeps the offset the timestamp had.
  EXPECT_EQ(result_datetime("2026-12-01T01:30:00-05:00", months(-1), ny), "2026-11-01T01:30:00-05:00");
  // An hour is an hour, inside the repeated hour too.
  EXPECT_EQ(result_datetime("2026-11-01T01:30:00-04:00", hours(1), ny), "2026-11-01T01:30:00-05:00");
  EXPECT_EQ(result_datetime("2026-11-01T01:30:00-05:00", hours(1), ny), "2026-11-01T02:30:00-05:00");
  EXPECT_EQ(result_datetime("2026-11-01T01:30:00-05:00", hours(-1), ny), "2026-11-01T01:30:00-04:00");
  // Across the spring gap, exact hours land past it.
  EXPECT_EQ(result_datetime("2026-03-08T01:30:00-05:00", hours(1), ny), "2026-03-08T03:30:00-04:00");
}

TEST(AddDuration, NoZoneUsesTheTimestampsOwnOffsetAndDescribesLocally) {
  LocalZone local("Asia/Shanghai");
  auto r = add_duration("2024-01-31T23:00:00-05:00", months(1), ZoneChoice{});
  VANTRO_ASSERT_OK(r);
  const auto& result = *r->find("result");
  EXPECT_EQ(result.find("utc")->as_string(), "2024-03-01T04:00:00+00:00");
  EXPECT_EQ(result.find("timezone")->as_string(), "local");
  EXPECT_EQ(result.find("utc_offset")->as_string(), "+08:00");
  EXPECT_EQ(codec::to_json(*r->find("duration")),
            R"({"years":0,"months":1,"weeks":0,"days":0,"hours":0,"minutes":0,"seconds":0})");
  EXPECT_EQ(r->find("input")->as_string(), "2024-01-31T23:00:00-05:00");
}

TEST(AddDuration, FailureTexts) {
  struct Case {
    DurationInput duration;
    const char* text;
    const char* error;
  };
  const int64_t big = INT64_MAX / 2;
  const Case cases[] = {
      {{}, "2026-01-01T00:00:00Z", "duration must contain at least one non-zero component"},
      {{.years = 200000000}, "2026-01-01T00:00:00Z", "years/months overflow"},
      {{.years = 300000}, "2026-01-01T00:00:00Z", "calendar years/months produce an unsupported date"},
      {{.weeks = big}, "2026-01-01T00:00:00Z", "duration components overflow"},
      {{.days = 1, .seconds = INT64_MAX}, "2026-01-01T00:00:00Z", "duration components overflow"},
      {{.days = 100000000}, "2026-01-01T00:00:00Z", "result is outside the supported date range"},
      {{.days = 1}, "tomorrow", "tomorrow is not a valid RFC 3339 timestamp: input contains invalid characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(text_of(add_duration(c.text, c.duration, zone("UTC"))), std::string("error: ") + c.error);
  }
}

std::string facts(std::optional<std::string> text, const ZoneChoice& z = ZoneChoice{}) {
  return text_of(date_facts(text, z, Instant{1767225600, 0}));
}

TEST(DateFacts, IsoWeeksLeapYearsAndZones) {
  EXPECT_EQ(facts("2026-01-01"), R"({"date":"2026-01-01","weekday":"Thu","weekday_number_monday":4,"day_of_year":1,)"
                                 R"("iso_week":1,"iso_week_year":2026,"days_in_month":31,"is_leap_year":false})");
  EXPECT_EQ(facts("2027-01-01"), R"({"date":"2027-01-01","weekday":"Fri","weekday_number_monday":5,"day_of_year":1,)"
                                 R"("iso_week":53,"iso_week_year":2026,"days_in_month":31,"is_leap_year":false})");
  EXPECT_NE(facts("2024-02-10").find(R"("days_in_month":29,"is_leap_year":true)"), std::string::npos);
  EXPECT_NE(facts("2024-12-30").find(R"("iso_week":1,"iso_week_year":2025)"), std::string::npos);
  EXPECT_NE(facts("-0001-03-01").find(R"("date":"-0001-03-01","weekday":"Mon")"), std::string::npos);
  EXPECT_EQ(facts("2026-02-30"), "error: 2026-02-30 is not a valid RFC 3339 timestamp: premature end of input");
  EXPECT_EQ(facts(""), "error:  is not a valid RFC 3339 timestamp: premature end of input");
  EXPECT_EQ(facts("+262142-12-01"), "error: date is outside the supported range");
  {
    LocalZone local("Asia/Shanghai");
    EXPECT_NE(facts("2026-01-01T23:30:00-05:00").find(R"("date":"2026-01-02")"), std::string::npos);
    // No text: today by the clock given, in the zone.
    EXPECT_NE(facts(std::nullopt).find(R"("date":"2026-01-01")"), std::string::npos);
    EXPECT_NE(facts(std::nullopt, zone("America/New_York")).find(R"("date":"2025-12-31")"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantro::time_tools
