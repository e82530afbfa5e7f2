#include <gtest/gtest.h>

#include "vantro/telemetry/filter.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::telemetry {
namespace {

TEST(ChooseFilter, LevelIsLowerCasedAndAppliedToOwnTargetsOnly) {
  const auto filter = choose_filter(std::nullopt, "DeBuG");
  ASSERT_TRUE(filter.has_value());
  EXPECT_TRUE(filter->enabled(Level::debug, "vantro::gc"));
  EXPECT_TRUE(filter->enabled(Level::debug, "vantro_desktop"));
  EXPECT_FALSE(filter->enabled(Level::trace, "vantro::gc"));
  EXPECT_FALSE(filter->enabled(Level::info, "hyper::client"));
  EXPECT_TRUE(filter->enabled(Level::warn, "hyper::client"));
}

TEST(ChooseFilter, OffSilencesOwnTargetsButNotLibraryWarnings) {
  const auto filter = choose_filter(std::nullopt, "off");
  ASSERT_TRUE(filter.has_value());
  EXPECT_FALSE(filter->enabled(Level::error, "vantro::gc"));
  EXPECT_TRUE(filter->enabled(Level::error, "curl"));
}

TEST(ChooseFilter, InvalidLevelIsQuotedLowerCaseWithEscapes) {
  struct Case {
    const char* level;
    const char* message;
  };
  for (const Case& c : {Case{"Verbose", R"(invalid log level "verbose")"},
                        Case{"in\"fo\n", R"(invalid log level "in\"fo\n")"}, Case{"", R"(invalid log level "")"}}) {
    const auto filter = choose_filter(std::nullopt, c.level);
    ASSERT_FALSE(filter.has_value()) << c.level;
    EXPECT_EQ(filter.error().message(), c.message);
  }
}

TEST(ChooseFilter, ValidEnvironmentExpressionWinsEvenOverABadLevel) {
  const auto filter = choose_filter("vantro::llm=trace,error", "nonsense");
  ASSERT_TRUE(filter.has_value());
  EXPECT_TRUE(filter->enabled(Level::trace, "vantro::llm::openai"));
  EXPECT_FALSE(filter->enabled(Level::warn, "vantro::gc"));
}

TEST(ChooseFilter, InvalidEnvironmentExpressionFallsBackToLevel) {
  for (const char* env : {"", " , ", "loud", "vantro=loud", "=info", "vantro"}) {
    const auto filter = choose_filter(env, "info");
    ASSERT_TRUE(filter.has_value()) << env;
    EXPECT_EQ(filter->directives().size(), 5u) << env;
    EXPECT_FALSE(choose_filter(env, "bogus").has_value()) << env;
  }
}

TEST(Filter, LongestMatchingTargetDecides) {
  const auto filter = Filter::parse(" info , vantro=warn, vantro::llm = TRACE ");
  ASSERT_TRUE(filter.has_value());
  EXPECT_TRUE(filter->enabled(Level::info, "other"));
  EXPECT_FALSE(filter->enabled(Level::info, "vantro::gc"));
  EXPECT_TRUE(filter->enabled(Level::trace, "vantro::llm"));
  EXPECT_FALSE(Filter::parse("vantro=warn")->enabled(Level::error, "curl"));
}

}  // namespace
}  // namespace vantro::telemetry
