#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::common {
class Clock;
}

namespace vantro::store {

namespace sqlite {
class Connection;
}

enum class InstallStatus { not_installed, downloading, ready, error };
inline constexpr std::array<std::string_view, 4> kInstallStatusTexts = {"not_installed", "downloading", "ready",
                                                                        "error"};
// The one extension kind the store writes and accepts.
inline constexpr std::string_view kRuntimeKind = "runtime";

struct ExtensionRow {
  std::string extension_id;
  std::string kind;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> available_version;
  std::optional<std::string> installed_version;
  std::optional<std::string> homepage;
  std::optional<std::string> source_url;
  std::optional<std::string> source_sha256;
  std::optional<std::string> install_path;
  bool enabled = false;
  InstallStatus install_status = InstallStatus::not_installed;
  std::optional<std::string> status_message;
  std::vector<std::string> capabilities;
  codec::JsonDocument metadata;
  std::optional<Timestamp> installed_at;
  Timestamp updated_at;
  // Switched on by the user alone, not only as a group's member.
  bool enabled_alone = false;

  friend bool operator==(const ExtensionRow&, const ExtensionRow&) = default;
};

struct ExtensionGroupMember {
  std::string kind;
  std::string extension_id;
  bool required = true;
  std::int64_t position = 0;

  friend bool operator==(const ExtensionGroupMember&, const ExtensionGroupMember&) = default;
};

struct ExtensionGroupRow {
  std::string group_id;
  std::string name;
  std::optional<std::string> description;
  bool enabled = false;
  std::optional<std::string> status_message;
  std::vector<std::string> capabilities;
  codec::JsonDocument metadata;
  Timestamp updated_at;
  std::vector<ExtensionGroupMember> members;

  friend bool operator==(const ExtensionGroupRow&, const ExtensionGroupRow&) = default;
};

struct CatalogEntry {
  std::string extension_id;
  std::string name;
  std::optional<std::string> description{};
  std::optional<std::string> available_version{};
  std::optional<std::string> homepage{};
  std::vector<std::string> capabilities{};
  codec::JsonDocument metadata = codec::JsonDocument::object();
};

struct NewGroupMember {
  std::string extension_id;
  bool required = true;
  std::int64_t position = 0;
};

struct GroupDefinition {
  std::string group_id;
  std::string name;
  std::optional<std::string> description{};
  std::vector<std::string> capabilities{};
  codec::JsonDocument metadata = codec::JsonDocument::object();
  std::vector<NewGroupMember> members{};
};

// Catalogue and install state of downloadable runtimes, and their groups.
class ExtensionStore {
 public:
  ExtensionStore(sqlite::Connection& conn, const common::Clock& clock) : conn_(conn), clock_(clock) {}

  // By name without regard to case, then by id.
  [[nodiscard]] std::expected<std::vector<ExtensionRow>, StoreError> list();
  [[nodiscard]] std::expected<std::optional<ExtensionRow>, StoreError> get(std::string_view extension_id);
  // A refresh never touches install state, enablement or install fields of an existing row.
  [[nodiscard]] std::expected<void, StoreError> upsert_catalog_entry(const CatalogEntry& entry);
  [[nodiscard]] std::expected<void, StoreError> mark_downloading(std::string_view extension_id);
  [[nodiscard]] std::expected<void, StoreError> set_progress(std::string_view extension_id, std::uint64_t done,
                                                             std::uint64_t total);
  [[nodiscard]] std::expected<void, StoreError> mark_ready(std::string_view extension_id, std::string_view version,
                                                           std::string_view source_url, std::string_view source_sha256,
                                                           std::string_view install_path);
  [[nodiscard]] std::expected<void, StoreError> mark_error(std::string_view extension_id, std::string_view message);
  [[nodiscard]] std::expected<void, StoreError> reset(std::string_view extension_id);
  // Downloads cut off by an earlier exit become errors that say so.
  [[nodiscard]] std::expected<void, StoreError> recover_interrupted();
  // Enabling needs a ready payload; disabling never fails for an existing row.
  [[nodiscard]] std::expected<void, StoreError> set_enabled(std::string_view extension_id, bool enabled);
  [[nodiscard]] std::expected<bool, StoreError> in_enabled_group(std::string_view extension_id);
  // Records whether the user's own switch keeps the runtime on; a reset clears it.
  [[nodiscard]] std::expected<void, StoreError> set_enabled_alone(std::string_view extension_id, bool alone);

  [[nodiscard]] std::expected<std::vector<ExtensionGroupRow>, StoreError> list_groups();
  [[nodiscard]] std::expected<std::optional<ExtensionGroupRow>, StoreError> get_group(std::string_view group_id);
  [[nodiscard]] std::expected<bool, StoreError> group_enabled(std::string_view group_id);
  // Replaces the group's member list exactly, in one transaction.
  [[nodiscard]] std::expected<void, StoreError> upsert_group(const GroupDefinition& group);
  [[nodiscard]] std::expected<void, StoreError> group_failed(std::string_view group_id, std::string_view message);
  [[nodiscard]] std::expected<void, StoreError> group_set_enabled(std::string_view group_id, bool enabled);

 private:
  sqlite::Connection& conn_;
  const common::Clock& clock_;
};

}  // namespace vantro::store
