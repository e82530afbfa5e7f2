#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::common {
class Clock;
}

namespace vantro::store {

namespace sqlite {
class Connection;
}

struct WorkspaceRow {
  common::WorkspaceId workspace_id;
  std::string name;
  std::string path;
  Timestamp created_at;
  bool pinned = false;
  std::int32_t sort_order = 0;
  std::optional<Timestamp> last_opened_at;
  bool hidden = false;
  std::optional<std::vector<std::string>> tools;  // the tool allow-list, absent when none is set

  friend bool operator==(const WorkspaceRow&, const WorkspaceRow&) = default;
};

struct WorkspacePrefs {
  std::optional<bool> pinned{};
  std::optional<std::int32_t> sort_order{};
  std::optional<bool> hidden{};
};

class WorkspaceStore {
 public:
  WorkspaceStore(sqlite::Connection& conn, const common::Clock& clock) : conn_(conn), clock_(clock) {}

  [[nodiscard]] std::expected<std::optional<WorkspaceRow>, StoreError> find(const common::WorkspaceId& id);
  [[nodiscard]] std::expected<WorkspaceRow, StoreError> get(const common::WorkspaceId& id);
  // Pinned first, then by sort order, then most recently opened (never opened last), then newest row.
  [[nodiscard]] std::expected<std::vector<WorkspaceRow>, StoreError> list(bool include_hidden);
  // Root chat sessions of the workspace that are not archived.
  [[nodiscard]] std::expected<std::int64_t, StoreError> live_session_count(const common::WorkspaceId& id);
  [[nodiscard]] std::expected<WorkspaceRow, StoreError> rename(const common::WorkspaceId& id, std::string_view name);
  [[nodiscard]] std::expected<WorkspaceRow, StoreError> set_tools(const common::WorkspaceId& id,
                                                                  const std::optional<std::vector<std::string>>& tools);
  // Absent preferences keep their stored values.
  [[nodiscard]] std::expected<WorkspaceRow, StoreError> set_prefs(const common::WorkspaceId& id,
                                                                  const WorkspacePrefs& prefs);
  // Records the opening and shows a hidden workspace again.
  [[nodiscard]] std::expected<void, StoreError> touch(const common::WorkspaceId& id);
  [[nodiscard]] std::expected<bool, StoreError> remove(const common::WorkspaceId& id);

  // The display name of a new workspace: the path's last segment, or the whole path when it has none.
  static std::string default_name(const std::filesystem::path& path);

 private:
  sqlite::Connection& conn_;
  const common::Clock& clock_;
};

}  // namespace vantro::store
