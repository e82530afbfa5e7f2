#pragma once
// The spending budget a run starts with: the `budget` sections of the user's and the project's
// policy.yaml, and what was already spent that the limits look back on. Problems become start notices
// ("budget.config", "budget.baseline"), never failures: a run always starts, at worst with a weaker budget.
#include <filesystem>
#include <optional>
#include <vector>

#include "vantro/agent/run.hpp"
#include "vantro/common/cost.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::engine {

class Router;

// The display currency and exchange rates of the router's current configuration.
common::CostConfig cost_settings(const Router& router);

struct BudgetSources {
  std::optional<std::filesystem::path> config_dir;  // holds the user's policy.yaml; none: no limits at all
  state::StateDb db;
};

// The budget of a user's turn in `session`: the limits, the session tree's spend when `per_session` is
// set, and each window's spend over every session.
agent::BudgetSettings prepare_turn_budget(const BudgetSources& sources, const common::CostConfig& cost,
                                          const std::filesystem::path& workspace_root, const common::SessionId& session,
                                          std::vector<agent::StartNotice>& notices);

// The budget of a scheduled job's run: its task limit (`per_task`, else `per_turn`) and the windows. The
// per-session limit belongs to a user's conversation and is left out.
agent::BudgetSettings prepare_job_budget(const BudgetSources& sources, const common::CostConfig& cost,
                                         const std::filesystem::path& workspace_root,
                                         std::vector<agent::StartNotice>& notices);

}  // namespace vantro::engine
