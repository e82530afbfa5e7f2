// The chart document: frame, title, axes, six grid lines with value labels, then the marks.
#include "vantro/data_analysis/chart_svg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/xml_escape.hpp"

namespace vantro::data_analysis {
namespace {

constexpr double kLeft = 80;
constexpr double kTop = 55;
constexpr double kWidth = 850;
constexpr double kHeight = 395;
constexpr std::size_t kLabelChars = 24;
constexpr std::size_t kMaxLabels = 24;

struct Frame {
  double lo = 0;
  double hi = 0;
  double range = 1;
  double y(double v) const { return (hi - v) / range * kHeight + kTop; }
};

void axis_label(std::string& out, std::string_view text, double x) {
  std::string label(text);
  const std::size_t cut = tool_api::char_prefix_bytes(text, kLabelChars);
  if (cut < text.size()) label = std::string(text.substr(0, cut)) + "…";
  out += fmt::format(
      R"~(<text x="{0:.2f}" y="468.00" transform="rotate(35 {0:.2f} 468.00)" text-anchor="start" font-size="11" fill="#4b5563">{1}</text>)~",
      x, tool_api::xml_escape(label));
}

}  // namespace

std::expected<std::string, std::string> render_chart_svg(std::string_view type, std::string_view x, std::string_view y,
                                                         const std::optional<std::string>& title,
                                                         const std::vector<ChartPoint>& points) {
  if (type != "bar" && type != "line" && type != "scatter")
    return std::unexpected("unknown chart type " + std::string(type) + "; expected bar, line, or scatter");
  Frame f;
  for (const ChartPoint& p : points) {
    if (std::isnan(p.y)) continue;
    f.lo = std::min(f.lo, p.y);
    f.hi = std::max(f.hi, p.y);
  }
  f.range = std::max(f.hi - f.lo, 1e-12);
  const double slot = kWidth / static_cast<double>(points.size());
  const std::string heading = title ? *title : std::string(y) + " by " + std::string(x);

  std::string out = R"~(<svg xmlns="http://www.w3.org/2000/svg" width="960" height="540" viewBox="0 0 960 540">)~"
                    R"~(<rect width="960" height="540" fill="white"/>)~";
  out += R"~(<text x="480" y="30" text-anchor="middle" font-family="sans-serif" font-size="20" fill="#111827">)~";
  out += tool_api::xml_escape(heading);
  out += "</text>";
  out += R"~(<line x1="80" y1="450" x2="930" y2="450" stroke="#374151"/>)~";
  out += R"~(<line x1="80" y1="55" x2="80" y2="450" stroke="#374151"/>)~";
  for (int k = 0; k <= 5; ++k) {
    const double value = k * f.range / 5 + f.lo;
    const double gy = f.y(value);
    out += fmt::format(R"~(<line x1="80" y1="{0:.2f}" x2="930" y2="{0:.2f}" stroke="#e5e7eb"/>)~", gy);
    out += fmt::format(R"~(<text x="70" y="{:.2f}" text-anchor="end" font-size="12" fill="#4b5563">{}</text>)~", gy + 4,
                       tool_api::xml_escape(fmt::format("{:.4f}", value)));
  }
  if (type == "bar") {
    const double bw = std::max(slot * 0.72, 1.0);
    const double base = f.y(0);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double left = (slot - bw) * 0.5 + (static_cast<double>(i) * slot + kLeft);
      const double py = f.y(points[i].y);
      const double top = std::isnan(py) ? py : std::min(py, base);
      const double height = std::max(std::fabs(base - py), 1.0);
      out += fmt::format(R"~(<rect x="{:.2f}" y="{:.2f}" width="{:.2f}" height="{:.2f}" fill="#2563eb"/>)~", left, top,
                         bw, height);
      axis_label(out, points[i].label, left + bw * 0.5);
    }
    return out + "</svg>";
  }
  auto px = [&](std::size_t i) { return (static_cast<double>(i) + 0.5) * slot + kLeft; };
  if (type == "line") {
    out += R"~(<path d=")~";
    for (std::size_t i = 0; i < points.size(); ++i)
      out += fmt::format("{}{} {:.2f} {:.2f}", i ? " " : "", i ? "L" : "M", px(i), f.y(points[i].y));
    out += R"~(" fill="none" stroke="#2563eb" stroke-width="2"/>)~";
  }
  const std::size_t stride = std::max<std::size_t>((points.size() + kMaxLabels - 1) / kMaxLabels, 1);
  for (std::size_t i = 0; i < points.size(); ++i) {
    out += fmt::format(R"~(<circle cx="{:.2f}" cy="{:.2f}" r="4" fill="#2563eb"/>)~", px(i), f.y(points[i].y));
    if (i % stride == 0) axis_label(out, points[i].label, px(i));
  }
  return out + "</svg>";
}

}  // namespace vantro::data_analysis
