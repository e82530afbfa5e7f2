#include "vantro/store/extension.hpp"

#include "detail.hpp"
#include "json_columns.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/clock.hpp"

namespace vantro::store {

using namespace detail;

namespace {

constexpr std::string_view kSelectExtension =
    "SELECT extension_id, kind, name, description, available_version, installed_version, homepage, source_url,"
    " source_sha256, install_path, enabled, install_status, status_message, capabilities, metadata, installed_at,"
    " updated_at, EXISTS (SELECT 1 FROM extension_enabled_alone a WHERE a.kind = extension.kind"
    " AND a.extension_id = extension.extension_id) AS enabled_alone FROM extension";

// A value no valid row holds, reported the way the row reader reports corrupt rows: as a conversion failure
// of the first column whose text ends with the corrupt-row message.
[[noreturn]] void corrupt_row(const Row& r, const std::string& message) {
  r.conversion(0, StoreError::corrupt(message).message());
}

std::string read_kind(const Row& r) {
  auto kind = r.text("kind");
  if (kind != kRuntimeKind) corrupt_row(r, "unknown extension kind " + kind);
  return kind;
}

ExtensionRow read_extension_row(const Row& r) {
  ExtensionRow row{
      .extension_id = r.text("extension_id"),
      .kind = read_kind(r),
      .name = r.text("name"),
      .description = r.opt_text("description"),
      .available_version = r.opt_text("available_version"),
      .installed_version = r.opt_text("installed_version"),
      .homepage = r.opt_text("homepage"),
      .source_url = r.opt_text("source_url"),
      .source_sha256 = r.opt_text("source_sha256"),
      .install_path = r.opt_text("install_path"),
      .enabled = r.flag("enabled"),
      .install_status = InstallStatus::not_installed,
      .status_message = r.opt_text("status_message"),
      .capabilities = read_string_list(r, r.index("capabilities")),
      .metadata = read_json_column(r, r.index("metadata")),
      .installed_at = r.opt_time("installed_at"),
      .updated_at = r.time("updated_at"),
      .enabled_alone = r.flag("enabled_alone"),
  };
  auto status = r.text("install_status");
  auto it = std::find(kInstallStatusTexts.begin(), kInstallStatusTexts.end(), status);
  if (it == kInstallStatusTexts.end()) corrupt_row(r, "unknown extension install status " + status);
  row.install_status = static_cast<InstallStatus>(it - kInstallStatusTexts.begin());
  return row;
}

std::optional<ExtensionRow> find_extension(sqlite::Connection& conn, std::string_view id) {
  Query q(conn, std::string(kSelectExtension) + " WHERE kind = :kind AND extension_id = :extension_id");
  q.bind(":kind", kRuntimeKind).bind(":extension_id", id);
  if (!q.step()) return std::nullopt;
  return read_extension_row(Row(q.stmt()));
}

std::vector<ExtensionGroupRow> read_groups(sqlite::Connection& conn) {
  std::vector<ExtensionGroupRow> groups;
  {
    Query q(conn,
            "SELECT group_id, name, description, enabled, status_message, capabilities, metadata, updated_at"
            " FROM extension_group ORDER BY name COLLATE NOCASE, group_id");
    while (q.step()) {
      Row r(q.stmt());
      groups.push_back(ExtensionGroupRow{
          .group_id = r.text("group_id"),
          .name = r.text("name"),
          .description = r.opt_text("description"),
          .enabled = r.flag("enabled"),
          .status_message = r.opt_text("status_message"),
          .capabilities = read_string_list(r, r.index("capabilities")),
          .metadata = read_json_column(r, r.index("metadata")),
          .updated_at = r.time("updated_at"),
          .members = {},
      });
    }
  }
  for (auto& g : groups) {
    Query q(conn,
            "SELECT kind, extension_id, required, position FROM extension_group_member WHERE group_id = :group_id"
            " ORDER BY position, extension_id");
    q.bind(":group_id", g.group_id);
    while (q.step()) {
      Row r(q.stmt());
      g.members.push_back(ExtensionGroupMember{
          .kind = read_kind(r),
          .extension_id = r.text("extension_id"),
          .required = r.flag("required"),
          .position = r.i64("position"),
      });
    }
  }
  return groups;
}

}  // namespace

std::expected<std::vector<ExtensionRow>, StoreError> ExtensionStore::list() {
  return guard([&] {
    Query q(conn_, std::string(kSelectExtension) + " WHERE kind = :kind ORDER BY name COLLATE NOCASE, extension_id");
    q.bind(":kind", kRuntimeKind);
    std::vector<ExtensionRow> out;
    while (q.step()) out.push_back(read_extension_row(Row(q.stmt())));
    return out;
  });
}

std::expected<std::optional<ExtensionRow>, StoreError> ExtensionStore::get(std::string_view extension_id) {
  return guard([&] { return find_extension(conn_, extension_id); });
}

std::expected<void, StoreError> ExtensionStore::upsert_catalog_entry(const CatalogEntry& entry) {
  return guard([&] {
    Query q(conn_,
            "INSERT INTO extension (extension_id, kind, name, description, available_version, homepage, capabilities,"
            " metadata, updated_at) VALUES (:extension_id, :kind, :name, :description, :available_version, :homepage,"
            " :capabilities, :metadata, :updated_at) ON CONFLICT(kind, extension_id) DO UPDATE SET"
            " name = excluded.name, description = excluded.description,"
            " available_version = excluded.available_version, homepage = excluded.homepage,"
            " capabilities = excluded.capabilities, metadata = excluded.metadata, updated_at = excluded.updated_at");
    q.bind(":extension_id", entry.extension_id)
        .bind(":kind", kRuntimeKind)
        .bind(":name", entry.name)
        .bind(":description", entry.description)
        .bind(":available_version", entry.available_version)
        .bind(":homepage", entry.homepage)
        .bind(":capabilities", write_string_list(entry.capabilities))
        .bind(":metadata", codec::to_json(entry.metadata))
        .bind_time(":updated_at", clock_.now());
    q.execute();
  });
}

namespace {

// Runs an update of one extension; no row changed is NotFound.
template <class Bind>
void update_extension(sqlite::Connection& conn, std::string_view sql, std::string_view id, Bind bind) {
  Query q(conn, sql);
  q.bind(":kind", kRuntimeKind).bind(":extension_id", id);
  bind(q);
  if (q.execute() == 0) raise(StoreError::not_found("extension", std::string(id)));
}

}  // namespace

std::expected<void, StoreError> ExtensionStore::mark_downloading(std::string_view extension_id) {
  return guard([&] {
    update_extension(conn_,
                     "UPDATE extension SET enabled = 0, install_status = 'downloading', status_message = NULL,"
                     " updated_at = :updated_at WHERE kind = :kind AND extension_id = :extension_id",
                     extension_id, [&](Query& q) { q.bind_time(":updated_at", clock_.now()); });
  });
}

std::expected<void, StoreError> ExtensionStore::set_progress(std::string_view extension_id, std::uint64_t done,
                                                             std::uint64_t total) {
  return guard([&] {
    Query q(conn_,
            "UPDATE extension SET status_message = :progress, updated_at = :updated_at"
            " WHERE kind = :kind AND extension_id = :extension_id AND install_status = 'downloading'");
    q.bind(":progress", std::to_string(done) + "/" + std::to_string(total))
        .bind_time(":updated_at", clock_.now())
        .bind(":kind", kRuntimeKind)
        .bind(":extension_id", extension_id);
    q.execute();
  });
}

std::expected<void, StoreError> ExtensionStore::mark_ready(std::string_view extension_id, std::string_view version,
                                                           std::string_view source_url, std::string_view source_sha256,
                                                           std::string_view install_path) {
  return guard([&] {
    update_extension(conn_,
                     "UPDATE extension SET enabled = 1, install_status = 'ready', status_message = NULL,"
                     " installed_version = :version, source_url = :source_url, source_sha256 = :source_sha256,"
                     " install_path = :install_path, installed_at = :installed_at, updated_at = :updated_at"
                     " WHERE kind = :kind AND extension_id = :extension_id",
                     extension_id, [&](Query& q) {
                       q.bind(":version", version)
                           .bind(":source_url", source_url)
                           .bind(":source_sha256", source_sha256)
                           .bind(":install_path", install_path)
                           .bind_time(":installed_at", clock_.now())
                           .bind_time(":updated_at", clock_.now());
                     });
  });
}

std::expected<void, StoreError> ExtensionStore::mark_error(std::string_view extension_id, std::string_view message) {
  return guard([&] {
    update_extension(conn_,
                     "UPDATE extension SET enabled = 0, install_status = 'error', status_message = :message,"
                     " updated_at = :updated_at WHERE kind = :kind AND extension_id = :extension_id",
                     extension_id,
                     [&](Query& q) { q.bind(":message", message).bind_time(":updated_at", clock_.now()); });
  });
}

std::expected<void, StoreError> ExtensionStore::reset(std::string_view extension_id) {
  return guard([&] {
    update_extension(
        conn_,
        "UPDATE extension SET enabled = 0, install_status = 'not_installed', status_message = NULL,"
        " installed_version = NULL, source_url = NULL, source_sha256 = NULL, install_path = NULL,"
        " installed_at = NULL, updated_at = :updated_at WHERE kind = :kind AND extension_id = :extension_id",
        extension_id, [&](Query& q) { q.bind_time(":updated_at", clock_.now()); });
    Query q(conn_, "DELETE FROM extension_enabled_alone WHERE kind = :kind AND extension_id = :extension_id");
    q.bind(":kind", kRuntimeKind).bind(":extension_id", extension_id);
    q.execute();
  });
}

std::expected<void, StoreError> ExtensionStore::recover_interrupted() {
  return guard([&] {
    Query q(conn_,
            "UPDATE extension SET enabled = 0, install_status = 'error',"
            " status_message = 'The previous download was interrupted; enable it to retry.', updated_at = :updated_at"
            " WHERE kind = :kind AND install_status = 'downloading'");
    q.bind_time(":updated_at", clock_.now()).bind(":kind", kRuntimeKind);
    q.execute();
  });
}

std::expected<void, StoreError> ExtensionStore::set_enabled(std::string_view extension_id, bool enabled) {
  return guard([&] {
    Query q(conn_,
            "UPDATE extension SET enabled = :enabled, updated_at = :updated_at WHERE kind = :kind"
            " AND extension_id = :extension_id AND (:enabled = 0 OR install_status = 'ready')");
    q.bind_flag(":enabled", enabled)
        .bind_time(":updated_at", clock_.now())
        .bind(":kind", kRuntimeKind)
        .bind(":extension_id", extension_id);
    if (q.execute() > 0) return;
    if (!find_extension(conn_, extension_id)) raise(StoreError::not_found("extension", std::string(extension_id)));
    raise(StoreError::corrupt("extension " + std::string(extension_id) +
                              " cannot be enabled before its payload is ready"));
  });
}

std::expected<bool, StoreError> ExtensionStore::in_enabled_group(std::string_view extension_id) {
  return guard([&] {
    Query q(conn_,
            "SELECT EXISTS (SELECT 1 FROM extension_group_member m JOIN extension_group g ON g.group_id = m.group_id"
            " WHERE m.kind = :kind AND m.extension_id = :extension_id AND g.enabled = 1)");
    q.bind(":kind", kRuntimeKind).bind(":extension_id", extension_id);
    q.step();
    return Row(q.stmt()).flag(0);
  });
}

std::expected<void, StoreError> ExtensionStore::set_enabled_alone(std::string_view extension_id, bool alone) {
  return guard([&] {
    if (!find_extension(conn_, extension_id)) raise(StoreError::not_found("extension", std::string(extension_id)));
    Query q(conn_, alone ? "INSERT OR IGNORE INTO extension_enabled_alone (kind, extension_id)"
                           " VALUES (:kind, :extension_id)"
                         : "DELETE FROM extension_enabled_alone WHERE kind = :kind AND extension_id = :extension_id");
    q.bind(":kind", kRuntimeKind).bind(":extension_id", extension_id);
    q.execute();
  });
}

std::expected<std::vector<ExtensionGroupRow>, StoreError> ExtensionStore::list_groups() {
  return guard([&] { return read_groups(conn_); });
}

std::expected<std::optional<ExtensionGroupRow>, StoreError> ExtensionStore::get_group(std::string_view group_id) {
  return guard([&]() -> std::optional<ExtensionGroupRow> {
    for (auto& g : read_groups(conn_))
      if (g.group_id == group_id) return std::move(g);
    return std::nullopt;
  });
}

std::expected<bool, StoreError> ExtensionStore::group_enabled(std::string_view group_id) {
  return guard([&] {
    Query q(conn_, "SELECT enabled FROM extension_group WHERE group_id = :group_id");
    q.bind(":group_id", group_id);
    if (!q.step()) raise(StoreError::not_found("extension_group", std::string(group_id)));
    return Row(q.stmt()).flag(0);
  });
}

std::expected<void, StoreError> ExtensionStore::upsert_group(const GroupDefinition& group) {
  return guard([&] {
    auto tx = must(sqlite::Transaction::begin_unless_open(conn_));
    {
      Query q(conn_,
              "INSERT INTO extension_group (group_id, name, description, capabilities, metadata, updated_at)"
              " VALUES (:group_id, :name, :description, :capabilities, :metadata, :updated_at)"
              " ON CONFLICT(group_id) DO UPDATE SET name = excluded.name, description = excluded.description,"
              " capabilities = excluded.capabilities, metadata = excluded.metadata, updated_at = excluded.updated_at");
      q.bind(":group_id", group.group_id)
          .bind(":name", group.name)
          .bind(":description", group.description)
          .bind(":capabilities", write_string_list(group.capabilities))
          .bind(":metadata", codec::to_json(group.metadata))
          .bind_time(":updated_at", clock_.now());
      q.execute();
    }
    {
      Query q(conn_, "DELETE FROM extension_group_member WHERE group_id = :group_id");
      q.bind(":group_id", group.group_id);
      q.execute();
    }
    for (const auto& m : group.members) {
      Query q(conn_,
              "INSERT INTO extension_group_member (group_id, kind, extension_id, required, position)"
              " VALUES (:group_id, :kind, :extension_id, :required, :position)");
      q.bind(":group_id", group.group_id)
          .bind(":kind", kRuntimeKind)
          .bind(":extension_id", m.extension_id)
          .bind_flag(":required", m.required)
          .bind(":position", m.position);
      q.execute();
    }
    must(tx.commit());
  });
}

std::expected<void, StoreError> ExtensionStore::group_failed(std::string_view group_id, std::string_view message) {
  return guard([&] {
    Query q(conn_,
            "UPDATE extension_group SET enabled = 0, status_message = :message, updated_at = :updated_at"
            " WHERE group_id = :group_id");
    q.bind(":message", message).bind_time(":updated_at", clock_.now()).bind(":group_id", group_id);
    if (q.execute() == 0) raise(StoreError::not_found("extension_group", std::string(group_id)));
  });
}

std::expected<void, StoreError> ExtensionStore::group_set_enabled(std::string_view group_id, bool enabled) {
  return guard([&] {
    Query q(conn_,
            "UPDATE extension_group SET enabled = :enabled, status_message = NULL, updated_at = :updated_at"
            " WHERE group_id = :group_id");
    q.bind_flag(":enabled", enabled).bind_time(":updated_at", clock_.now()).bind(":group_id", group_id);
    if (q.execute() == 0) raise(StoreError::not_found("extension_group", std::string(group_id)));
  });
}

}  // namespace vantro::store
