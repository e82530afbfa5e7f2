#include "workspaces/summary.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "vantro/config/checks.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/timestamp.hpp"
#include "vantro/store/workspace.hpp"

namespace vantro::engine::workspaces {

std::expected<api::WorkspaceSummary, store::StoreError> workspace_summary(const state::StateDb& db,
                                                                          store::WorkspaceRow row, bool managed) {
  auto count = db.workspace_chat_count(row.workspace_id);
  if (!count) return std::unexpected(std::move(count.error()));
  struct stat st {};
  const bool exists = ::stat(row.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  api::WorkspaceSummary out{
      .workspace_id = row.workspace_id,
      .root = row.path,
      .name = std::move(row.name),
      .exists = exists,
      .pinned = row.pinned,
      .sort_order = row.sort_order,
      .last_opened_at = std::nullopt,
      .hidden = row.hidden,
      // A count past the wire's 32 bits is shown as the largest one, not wrapped.
      .session_count = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*count, 0, UINT32_MAX)),
      .tools = row.tools,
      .kind = config::workspace_kind_from_tools(row.tools),
      .managed = managed,
  };
  if (row.last_opened_at) out.last_opened_at = codec::Timestamp::from_sys(*row.last_opened_at);
  return out;
}

}  // namespace vantro::engine::workspaces
