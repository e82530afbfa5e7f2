#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro::tool_api {

// A bad call's JSON argument object and the fix in words.
struct GuidanceAvoid {
  std::string_view call;
  std::string_view fix;
};

// Usage guidance of a tool; every text is static.
struct DeferredGuidance {
  std::string_view when_to_use;
  std::string_view how_to_use;
  std::vector<std::string_view> examples;
  std::vector<GuidanceAvoid> avoid;

  // `how_to_use`, then "- canonical: `...`" per example, then "- avoid: `...` — fix" per pair.
  std::vector<std::string> render() const;
};

}  // namespace vantro::tool_api
