#pragma once
// The built-in default policy as the analysers' tests judge it: a workspace /w (C:\ws on Windows) and a home
// /home/u (C:\Users\me), the XDG variables unset so that the folders of vantro itself are the default ones.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/policy.hpp"

namespace vantro::policy_core::testing {

inline const PreparedPolicy& default_policy() {
  static const PreparedPolicy prepared = [] {
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) ::unsetenv(v);
    auto p = PreparedPolicy::prepare(Policy::builtin_default("/w", "/home/u", "vantro"));
    if (!p) std::abort();
    return *p;
  }();
  return prepared;
}

inline PolicyEvaluation judge_default(ShellDialect dialect, std::string_view command) {
  const std::string c(command);
  if (dialect == ShellDialect::posix) return default_policy().evaluate_command(dialect, c, "/w", "/w", "/home/u");
  return default_policy().evaluate_command(dialect, c, "C:\\ws", "C:\\ws", "C:\\Users\\me");
}

// Each operation with the decision on it, for a failure's message.
inline std::string shown(const PolicyEvaluation& r) {
  std::string out;
  for (std::size_t k = 0; k < r.operations.size(); ++k)
    out += "\n  " + Analysis::explain(r.operations[k]) + "  => " + std::string(effect_name(r.decisions[k].effect));
  return out;
}

// The lines of `asked` are not allowed as they stand, those of `allowed` are.
inline void expect_verdicts(const std::vector<std::string>& asked, const std::vector<std::string>& allowed,
                            ShellDialect dialect = ShellDialect::posix) {
  for (const auto& c : asked) {
    auto r = judge_default(dialect, c);
    EXPECT_NE(r.effect, Effect::allow) << c << shown(r);
  }
  for (const auto& c : allowed) {
    auto r = judge_default(dialect, c);
    EXPECT_EQ(r.effect, Effect::allow) << c << shown(r);
  }
}

}  // namespace vantro::policy_core::testing
