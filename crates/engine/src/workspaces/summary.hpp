#pragma once
// A stored workspace row as the engine interface shows it, with its session count and whether its folder
// is there.

#include <expected>

#include "vantro/engine/api/workspace_records.hpp"
#include "vantro/store/error.hpp"

namespace vantro::state {
class StateDb;
}
namespace vantro::store {
struct WorkspaceRow;
}

namespace vantro::engine::workspaces {

std::expected<api::WorkspaceSummary, store::StoreError> workspace_summary(const state::StateDb& db,
                                                                          store::WorkspaceRow row, bool managed);

}  // namespace vantro::engine::workspaces
