#include "vantro/telemetry/filter.hpp"

#include "vantro/common/ascii.hpp"

namespace vantro::telemetry {

std::optional<Filter> Filter::parse(std::string_view expression) {
  std::vector<Directive> directives;
  while (true) {
    const auto comma = expression.find(',');
    const std::string_view part = common::trim_ascii_white_space(expression.substr(0, comma));
    if (!part.empty()) {
      const auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        const auto level = parse_max_level(part);
        if (!level) return std::nullopt;
        directives.push_back({"", *level});
      } else {
        const std::string_view target = common::trim_ascii_white_space(part.substr(0, eq));
        const auto level = parse_max_level(common::trim_ascii_white_space(part.substr(eq + 1)));
        if (target.empty() || !level) return std::nullopt;
        directives.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    expression.remove_prefix(comma + 1);
  }
  if (directives.empty()) return std::nullopt;
  return Filter(std::move(directives));
}

Filter Filter::for_level(MaxLevel level) {
  return Filter({{"", MaxLevel::warn},
                 {"vantro", level},
                 {"vantro_cli", level},
                 {"vantro_desktop", level},
                 {"vantro_daemon", level}});
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    if (!target.starts_with(d.target)) continue;
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  return best != nullptr && admits(best->level, level);
}

}  // namespace vantro::telemetry
