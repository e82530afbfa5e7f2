#include "vantro/tool_api/deferred_guidance.hpp"

namespace vantro::tool_api {

std::vector<std::string> DeferredGuidance::render() const {
  std::vector<std::string> lines;
  lines.reserve(1 + examples.size() + avoid.size());
  lines.emplace_back(how_to_use);
  for (std::string_view example : examples) {
    lines.push_back("- canonical: `" + std::string(example) + "`");
  }
  for (const GuidanceAvoid& pair : avoid) {
    lines.push_back("- avoid: `" + std::string(pair.call) + "` \u2014 " + std::string(pair.fix));
  }
  return lines;
}

}  // namespace vantro::tool_api
