#include "vantro/store/workspace.hpp"

#include "detail.hpp"
#include "json_columns.hpp"
#include "vantro/common/clock.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::store {

using namespace detail;
using common::WorkspaceId;

namespace {

constexpr std::string_view kSelectWorkspace =
    "SELECT workspace_id, name, path, created_at, pinned, sort_order, last_opened_at, hidden, tools FROM workspaces";

WorkspaceRow read_workspace_row(const Row& r) {
  WorkspaceRow row{
      .workspace_id = r.id<WorkspaceId>("workspace_id"),
      .name = r.text("name"),
      .path = r.text("path"),
      .created_at = r.time("created_at"),
      .pinned = r.flag("pinned"),
      .sort_order = r.i32("sort_order"),
      .last_opened_at = r.opt_time("last_opened_at"),
      .hidden = r.flag("hidden"),
      .tools = std::nullopt,
  };
  int tools = r.index("tools");
  if (!r.stmt().is_null(tools)) row.tools = read_string_list(r, tools);
  return row;
}

std::optional<WorkspaceRow> find_row(sqlite::Connection& conn, const WorkspaceId& id) {
  Query q(conn, std::string(kSelectWorkspace) + " WHERE workspace_id = :id");
  q.bind(":id", id.to_string());
  if (!q.step()) return std::nullopt;
  return read_workspace_row(Row(q.stmt()));
}

WorkspaceRow get_row(sqlite::Connection& conn, const WorkspaceId& id) {
  auto row = find_row(conn, id);
  if (!row) raise(StoreError::not_found("workspace", id.to_string()));
  return std::move(*row);
}

}  // namespace

std::expected<std::optional<WorkspaceRow>, StoreError> WorkspaceStore::find(const WorkspaceId& id) {
  return guard([&] { return find_row(conn_, id); });
}

std::expected<WorkspaceRow, StoreError> WorkspaceStore::get(const WorkspaceId& id) {
  return guard([&] { return get_row(conn_, id); });
}

std::expected<std::vector<WorkspaceRow>, StoreError> WorkspaceStore::list(bool include_hidden) {
  return guard([&] {
    Query q(conn_, std::string(kSelectWorkspace) +
                       " WHERE (:include_hidden OR hidden = 0)"
                       " ORDER BY pinned DESC, sort_order ASC, last_opened_at DESC, id DESC");
    q.bind_flag(":include_hidden", include_hidden);
    std::vector<WorkspaceRow> out;
    while (q.step()) out.push_back(read_workspace_row(Row(q.stmt())));
    return out;
  });
}

std::expected<std::int64_t, StoreError> WorkspaceStore::live_session_count(const WorkspaceId& id) {
  return guard([&] {
    Query q(conn_,
            "SELECT COUNT(*) FROM session WHERE workspace_id = :id AND parent_session_id IS NULL"
            " AND archived_at IS NULL AND kind = 'chat'");
    q.bind(":id", id.to_string());
    q.step();
    return Row(q.stmt()).i64(0);
  });
}

std::expected<WorkspaceRow, StoreError> WorkspaceStore::rename(const WorkspaceId& id, std::string_view name) {
  return guard([&] {
    auto trimmed = common::trim_unicode_white_space(name);
    if (trimmed.empty()) raise(StoreError::corrupt("workspace 名字不能为空"));
    Query q(conn_, "UPDATE workspaces SET name = :name WHERE workspace_id = :id");
    q.bind(":name", trimmed).bind(":id", id.to_string());
    q.execute();
    return get_row(conn_, id);
  });
}

std::expected<WorkspaceRow, StoreError> WorkspaceStore::set_tools(
    const WorkspaceId& id, const std::optional<std::vector<std::string>>& tools) {
  return guard([&] {
    // Encoding a list of strings cannot fail, so the "工具白名单序列化失败：" error has no path here.
    std::optional<std::string> text;
    if (tools) text = write_string_list(*tools);
    Query q(conn_, "UPDATE workspaces SET tools = :tools WHERE workspace_id = :id");
    q.bind(":tools", text).bind(":id", id.to_string());
    q.execute();
    return get_row(conn_, id);
  });
}

std::expected<WorkspaceRow, StoreError> WorkspaceStore::set_prefs(const WorkspaceId& id, const WorkspacePrefs& prefs) {
  return guard([&] {
    Query q(conn_,
            "UPDATE workspaces SET pinned = COALESCE(:pinned, pinned), sort_order = COALESCE(:sort_order, sort_order),"
            " hidden = COALESCE(:hidden, hidden) WHERE workspace_id = :id");
    auto flag = [](std::optional<bool> b) -> std::optional<std::int64_t> {
      if (!b) return std::nullopt;
      return *b ? 1 : 0;
    };
    std::optional<std::int64_t> order;
    if (prefs.sort_order) order = *prefs.sort_order;
    q.bind(":pinned", flag(prefs.pinned)).bind(":sort_order", order).bind(":hidden", flag(prefs.hidden));
    q.bind(":id", id.to_string());
    q.execute();
    return get_row(conn_, id);
  });
}

std::expected<void, StoreError> WorkspaceStore::touch(const WorkspaceId& id) {
  return guard([&] {
    Query q(conn_, "UPDATE workspaces SET last_opened_at = :ts, hidden = 0 WHERE workspace_id = :id");
    q.bind_time(":ts", clock_.now()).bind(":id", id.to_string());
    q.execute();
  });
}

std::expected<bool, StoreError> WorkspaceStore::remove(const WorkspaceId& id) {
  return guard([&] {
    Query q(conn_, "DELETE FROM workspaces WHERE workspace_id = :id");
    q.bind(":id", id.to_string());
    return q.execute() > 0;
  });
}

std::string WorkspaceStore::default_name(const std::filesystem::path& path) {
  auto name = path.filename();
  if (name.empty()) name = path.parent_path().filename();  // a trailing separator leaves an empty last part
  if (name.empty() || name == "." || name == "..") return common::utf8_lossy(path.string());
  return common::utf8_lossy(name.string());
}

}  // namespace vantro::store
