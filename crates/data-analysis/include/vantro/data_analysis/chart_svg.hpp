#pragma once
// A 960 by 540 SVG of bar, line or scatter points: deterministic bytes for the same input.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::data_analysis {

struct ChartPoint {
  std::string label;
  double y = 0.0;  // finite
};

// Fails with "unknown chart type {type}; expected bar, line, or scatter" unless the type is exactly one
// of those. `points` must not be empty.
[[nodiscard]] std::expected<std::string, std::string> render_chart_svg(std::string_view type, std::string_view x,
                                                                       std::string_view y,
                                                                       const std::optional<std::string>& title,
                                                                       const std::vector<ChartPoint>& points);

}  // namespace vantro::data_analysis
