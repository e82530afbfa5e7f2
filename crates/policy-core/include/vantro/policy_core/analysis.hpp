#pragma once
// The analysis entry: one analyser per shell dialect, and the explanation lines.
#include <memory>
#include <string>
#include <string_view>

#include "vantro/policy_core/limits.hpp"
#include "vantro/policy_core/operation.hpp"

namespace vantro::policy_core {

class ShellAnalyzer {
 public:
  virtual ~ShellAnalyzer() = default;
  // Never fails: what cannot be modelled becomes an Opaque operation.
  virtual Operations analyze(std::string_view command, std::string_view cwd) = 0;
  virtual ShellDialect shell_dialect() const = 0;

  static std::unique_ptr<ShellAnalyzer> for_dialect(ShellDialect dialect, std::string_view workspace_root,
                                                    std::string_view home);
};

// A command longer than kMaxCommandBytes is not analysed: it yields the single Opaque note
// "command too long to analyze ({} bytes, limit {})", so that it asks instead of stalling the caller.
Operations analyze_command(ShellDialect dialect, std::string_view command, std::string_view cwd,
                           std::string_view workspace_root, std::string_view home);

struct Analysis {
  static std::string explain(const Operation& op);
};
std::string display(const ResolvedPath& path);

}  // namespace vantro::policy_core
