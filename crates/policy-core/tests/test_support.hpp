#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantro/policy_core/analysis.hpp"
#include "default_policy_fixture.hpp"

namespace vantro::policy_core::testing {

inline std::vector<std::string> explain_all(const Operations& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(Analysis::explain(op));
  return out;
}

using Lines = std::vector<std::string>;

inline const std::string& described(const std::string& line) { return line; }
template <class Line>
const std::string& described(const Line& line) {
  return line.command;
}

// The lines of `asked` are not allowed in `workspace` (anything judging a line, such as a CorpusWorkspace), those
// of `allowed` are.
template <class Workspace, class Line>
void expect_sides(const Workspace& workspace, const std::vector<Line>& asked, const std::vector<Line>& allowed) {
  for (const auto& c : asked) {
    const auto r = workspace.judge({c});
    EXPECT_NE(r.effect, Effect::allow) << described(c) << shown(r);
  }
  for (const auto& c : allowed) {
    const auto r = workspace.judge({c});
    EXPECT_EQ(r.effect, Effect::allow) << described(c) << shown(r);
  }
}

}  // namespace vantro::policy_core::testing
