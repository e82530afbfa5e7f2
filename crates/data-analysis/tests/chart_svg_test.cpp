// The chart document, to the byte.
#include <gtest/gtest.h>

#include "vantro/data_analysis/chart_svg.hpp"

namespace vantro::data_analysis {
namespace {

std::string svg(std::string_view type, std::vector<ChartPoint> points, std::optional<std::string> title = {}) {
  auto out = render_chart_svg(type, "region", "revenue", title, points);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? *out : std::string();
}

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ChartSvg, OneBarToTheByte) {
  const std::string expected =
      R"~(<svg xmlns="http://www.w3.org/2000/svg" width="960" height="540" viewBox="0 0 960 540"><rect wid)~"
      R"~(th="960" height="540" fill="white"/><text x="480" y="30" text-anchor="middle" font-family="sans-)~"
      R"~(serif" font-size="20" fill="#111827">revenue by region</text><line x1="80" y1="450" x2="930" y2=)~"
      R"~("450" stroke="#374151"/><line x1="80" y1="55" x2="80" y2="450" stroke="#374151"/><line x1="80" y)~"
      R"~(1="450.00" x2="930" y2="450.00" stroke="#e5e7eb"/><text x="70" y="454.00" text-anchor="end" font)~"
      R"~(-size="12" fill="#4b5563">0.0000</text><line x1="80" y1="371.00" x2="930" y2="371.00" stroke="#e)~"
      R"~(5e7eb"/><text x="70" y="375.00" text-anchor="end" font-size="12" fill="#4b5563">2.0000</text><li)~"
      R"~(ne x1="80" y1="292.00" x2="930" y2="292.00" stroke="#e5e7eb"/><text x="70" y="296.00" text-ancho)~"
      R"~(r="end" font-size="12" fill="#4b5563">4.0000</text><line x1="80" y1="213.00" x2="930" y2="213.00)~"
      R"~(" stroke="#e5e7eb"/><text x="70" y="217.00" text-anchor="end" font-size="12" fill="#4b5563">6.00)~"
      R"~(00</text><line x1="80" y1="134.00" x2="930" y2="134.00" stroke="#e5e7eb"/><text x="70" y="138.00)~"
      R"~(" text-anchor="end" font-size="12" fill="#4b5563">8.0000</text><line x1="80" y1="55.00" x2="930")~"
      R"~( y2="55.00" stroke="#e5e7eb"/><text x="70" y="59.00" text-anchor="end" font-size="12" fill="#4b5)~"
      R"~(563">10.0000</text><rect x="199.00" y="55.00" width="612.00" height="395.00" fill="#2563eb"/><te)~"
      R"~(xt x="505.00" y="468.00" transform="rotate(35 505.00 468.00)" text-anchor="start" font-size="11")~"
      R"~( fill="#4b5563">a</text></svg>)~";
  EXPECT_EQ(svg("bar", {{"a", 10}}), expected);
}

TEST(ChartSvg, BarsHangFromTheZeroLine) {
  const std::string out = svg("bar", {{"neg", -5}, {"pos", 5}});
  EXPECT_NE(out.find(R"~(<rect x="139.50" y="252.50" width="306.00" height="197.50" fill="#2563eb"/>)~"),
            std::string::npos);
  EXPECT_NE(out.find(R"~(<rect x="564.50" y="55.00" width="306.00" height="197.50" fill="#2563eb"/>)~"),
            std::string::npos);
  const std::string zeros = svg("bar", {{"a", 0}, {"b", 0}});
  EXPECT_EQ(count(zeros, ">0.0000</text>"), 6u);
  EXPECT_EQ(count(zeros, R"~(y="55.00" width="306.00" height="1.00")~"), 2u);
}

TEST(ChartSvg, LineOfAHundredPointsLabelsEveryFifth) {
  std::vector<ChartPoint> points;
  for (int i = 0; i < 100; ++i) points.push_back({"p" + std::to_string(i), static_cast<double>(i)});
  const std::string out = svg("line", points);
  EXPECT_EQ(count(out, "<path d=\"M "), 1u);
  EXPECT_EQ(count(out, " L "), 99u);
  EXPECT_EQ(count(out, "<circle "), 100u);
  EXPECT_EQ(count(out, "rotate(35 "), 20u);
  EXPECT_NE(out.find(">p95</text>"), std::string::npos);
  EXPECT_EQ(out.find(">p96</text>"), std::string::npos);
  EXPECT_EQ(count(svg("scatter", points), "<path"), 0u);
}

TEST(ChartSvg, TextsAreCutAndEscaped) {
  const std::string out = svg("scatter", {{std::string(30, 'x'), 1}, {"a<b\x01", 2}}, "");
  EXPECT_NE(out.find(">" + std::string(24, 'x') + "\u2026</text>"), std::string::npos);
  EXPECT_NE(out.find(">a&lt;b</text>"), std::string::npos);
  EXPECT_NE(out.find(R"~(fill="#111827"></text>)~"), std::string::npos);
  auto bad = render_chart_svg("Bar", "x", "y", std::nullopt, {{"a", 1}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown chart type Bar; expected bar, line, or scatter");
}

}  // namespace
}  // namespace vantro::data_analysis
