#include "vantro/policy_core/analysis.hpp"

#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/text.hpp"
#include "vantro/policy_core/windows/analysis.hpp"

namespace vantro::policy_core {

std::unique_ptr<ShellAnalyzer> ShellAnalyzer::for_dialect(ShellDialect dialect, std::string_view workspace_root,
                                                          std::string_view home) {
  switch (dialect) {
    case ShellDialect::cmd: return std::make_unique<windows::CmdAnalyzer>(workspace_root, home);
    case ShellDialect::powershell: return std::make_unique<windows::PowerShellAnalyzer>(workspace_root, home);
    case ShellDialect::posix: break;
  }
  return std::make_unique<PosixAnalyzer>(workspace_root, home);
}

Operations analyze_command(ShellDialect dialect, std::string_view command, std::string_view cwd,
                           std::string_view workspace_root, std::string_view home) {
  if (command.size() > kMaxCommandBytes) {
    Operations out;
    out.emplace_back(Opaque{"command too long to analyze (" + std::to_string(command.size()) + " bytes, limit " +
                                std::to_string(kMaxCommandBytes) + ")",
                            first_chars(command, kMaxSnippetChars)});
    return out;
  }
  return ShellAnalyzer::for_dialect(dialect, workspace_root, home)->analyze(command, cwd);
}

std::string display(const ResolvedPath& path) {
  std::string out = path.raw;
  out += " -> ";
  out += path.resolved ? *path.resolved : "<unresolved>";
  out += " [";
  out += zone_name(path.zone);
  out += ']';
  return out;
}

std::string Analysis::explain(const Operation& op) {
  struct Visitor {
    std::string operator()(const Exec& e) const {
      std::string out = "exec    " + e.head + "  [";
      for (std::size_t k = 0; k < e.args.size(); ++k) {
        if (k) out += ' ';
        out += e.args[k];
      }
      out += ']';
      if (e.dynamic_args) out += "  (dynamic args)";
      return out;
    }
    std::string operator()(const PathAccess& p) const {
      std::string out(access_name(p.access));
      out.resize(7, ' ');
      return out + " " + display(p.target);
    }
    std::string operator()(const Script& s) const { return "script  " + s.interpreter + ": " + display(s.target); }
    std::string operator()(const Cwd& c) const { return "cwd     " + display(c.target); }
    std::string operator()(const Opaque& o) const {
      std::string out = "opaque  " + o.reason;
      if (!o.snippet.empty()) out += ": " + o.snippet;
      return out;
    }
  };
  return std::visit(Visitor{}, op);
}

}  // namespace vantro::policy_core
