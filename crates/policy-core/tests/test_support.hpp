#pragma once
#include <string>
#include <vector>

#include "vantro/policy_core/analysis.hpp"

namespace vantro::policy_core::testing {

inline std::vector<std::string> explain_all(const Operations& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(Analysis::explain(op));
  return out;
}

using Lines = std::vector<std::string>;

}  // namespace vantro::policy_core::testing
