#pragma once
// The cmd.exe and PowerShell analysers, their shared state and the PowerShell host walk.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/windows/paths.hpp"

namespace vantro::policy_core::windows {

struct FolderListing;

struct AnalysisState {
  std::vector<std::optional<WinAbsPath>> location_stack;  // top is last; untracked entries kept
  AnalysisContext context;
  // In the block of a ForEach-Object or Where-Object given a listing's items: where $_ lies.
  std::optional<ResolvedPath> pipeline_item;
  // In the block of a ForEach-Object after a program of the system: $_ is a line of its output, a string.
  bool pipeline_text = false;
  // The last folder cmd listed for a bare command name, once a line needs one.
  std::shared_ptr<FolderListing> folder_listing;

  // Restores the saved directory; false when none was tracked, and the cwd is untracked from then on.
  bool pop_location() {
    std::optional<WinAbsPath> top;
    if (!location_stack.empty()) {
      top = location_stack.back();
      location_stack.pop_back();
    }
    if (top) {
      context.set_cwd(*top);
    } else {
      context.forget_cwd();
    }
    return top.has_value();
  }
};

// An absolute working directory starts tracked; any other text starts untracked.
AnalysisState new_analysis_state(std::string_view cwd);

// One word after the PowerShell host program's name.
struct HostWord {
  std::optional<std::string> value;  // absent for a word with a dynamic part
  std::string raw;
};

// Entry points: a whole text from a working-directory text.
Operations analyze_cmd_text(const PathRoots& roots, std::string_view text, std::string_view cwd);
Operations analyze_powershell_text(const PathRoots& roots, std::string_view text, std::string_view cwd);

// The analysers proper, on a given state and depth.
void analyze_cmd_text(const PathRoots& roots, std::string_view text, AnalysisState& state, unsigned depth,
                      Operations& out);
void analyze_powershell_text(const PathRoots& roots, std::string_view text, AnalysisState& state, unsigned depth,
                             Operations& out);

// The same behind the nesting bound.
void analyze_cmd_nested(const PathRoots& roots, std::string_view text, AnalysisState& state, unsigned depth,
                        Operations& out);
void analyze_powershell_nested(const PathRoots& roots, std::string_view text, AnalysisState& state, unsigned depth,
                               Operations& out);

// After a command that fetches from a remote, a later run of a local file (with `cmd_lookup`, of any program
// but cmd's own commands) may run what was fetched: an Opaque note is added for it.
void note_fetched_runs(Operations& ops, bool cmd_lookup);

// One of cmd's own commands (lower case), which no file can stand in for.
bool is_cmd_builtin(std::string_view name);

void analyze_powershell_host(const PathRoots& roots, const std::vector<HostWord>& words, AnalysisState& state,
                             unsigned depth, Operations& out);

class CmdAnalyzer final : public ShellAnalyzer {
 public:
  CmdAnalyzer(std::string_view workspace_root, std::string_view home) : roots_(PathRoots::make(workspace_root, home)) {}
  Operations analyze(std::string_view command, std::string_view cwd) override {
    return analyze_cmd_text(roots_, command, cwd);
  }
  ShellDialect shell_dialect() const override { return ShellDialect::cmd; }

 private:
  PathRoots roots_;
};

class PowerShellAnalyzer final : public ShellAnalyzer {
 public:
  PowerShellAnalyzer(std::string_view workspace_root, std::string_view home)
      : roots_(PathRoots::make(workspace_root, home)) {}
  Operations analyze(std::string_view command, std::string_view cwd) override {
    return analyze_powershell_text(roots_, command, cwd);
  }
  ShellDialect shell_dialect() const override { return ShellDialect::powershell; }

 private:
  PathRoots roots_;
};

}  // namespace vantro::policy_core::windows
