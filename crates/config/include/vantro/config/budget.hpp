#pragma once
// The spending budget of policy.yaml: the `budget` section of the global file and of the project's,
// merged so that the project can only tighten the user's limits.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantro/config/checks.hpp"

namespace vantro::config {

// What happens when a limit is reached; merged by strictness (stop > ask > warn).
enum class BudgetAction { Ask, Stop, Warn };

// The `budget` section as written.
struct BudgetConfig {
  std::optional<double> per_turn;
  std::optional<double> per_session;
  std::optional<double> per_task;
  std::optional<BudgetWindow> window;
  BudgetAction on_exceeded = BudgetAction::Ask;
};

// A whole policy.yaml as the budget loader reads it; its other keys are skipped.
struct BudgetDocument {
  std::optional<BudgetConfig> budget;
};

// The merged budget. Every window of every file is kept and each is enforced on its own: a wide window
// of a project must not replace a narrow one of the user, whatever their rates.
struct MergedBudget {
  std::optional<double> per_turn;
  std::optional<double> per_session;
  std::optional<double> per_task;
  std::vector<BudgetWindow> windows;  // in file order
  BudgetAction on_exceeded = BudgetAction::Ask;
  std::vector<std::string> warnings;  // in the order they arose; at most one per file
};

// Reads the files in order (the global file first, then the project's). A missing file is skipped
// silently; every other problem becomes a warning and leaves that file's section out. Never fails.
MergedBudget load_budget(const std::vector<std::filesystem::path>& paths);

}  // namespace vantro::config
