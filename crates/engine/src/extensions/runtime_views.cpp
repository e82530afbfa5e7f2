// Descriptors of managed runtimes and groups, and the recommended-software view.

#include "extensions/runtime_views.hpp"

#include <algorithm>

#include "vantro/state/state_db.hpp"

namespace vantro::engine::extensions {
namespace {

namespace rt = marketplace::runtimes;

std::optional<std::string> metadata_license(const codec::JsonDocument& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  const auto* value = metadata.find("license");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

std::optional<std::uint64_t> metadata_size(const codec::JsonDocument& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  const auto* value = metadata.find("download_size_bytes");
  if (value == nullptr || !value->is_unsigned()) return std::nullopt;
  return value->as_unsigned();
}

std::vector<api::ExtensionCapability> tool_capabilities(const std::vector<std::string>& names) {
  std::vector<api::ExtensionCapability> out;
  for (const auto& name : names) out.emplace_back(api::extension_capability::Tool{name});
  return out;
}

const store::ExtensionRow* find_row(std::span<const store::ExtensionRow> rows, std::string_view id) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.extension_id == id; });
  return it == rows.end() ? nullptr : &*it;
}

std::vector<std::string> required_members(const store::ExtensionGroupRow& group) {
  std::vector<std::string> out;
  for (const auto& member : group.members)
    if (member.required) out.push_back(member.extension_id);
  return out;
}

// One built-in recommendation: a group of runtimes, or a single runtime.
struct Recommendation {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::string_view row_id;
  std::optional<std::string_view> group;
  std::optional<std::string_view> runtime;
  std::vector<std::string> tools;
};

std::vector<Recommendation> recommendations() {
  return {
      {"ffmpeg",
       "FFmpeg",
       "Transcode, trim, concatenate, denoise and extract audio/video. Powers the media_info and media_process tools.",
       "ffmpeg",
       "media",
       std::nullopt,
       {"media_info", "media_process"}},
      {"whisper",
       "Whisper",
       "Local speech recognition — turns audio and video into text and subtitles via speech_transcribe. Whisper runs "
       "fully offline.",
       "whisper-cpp",
       "speech",
       std::nullopt,
       {"speech_transcribe"}},
      {"node",
       "Node.js",
       "JavaScript runtime for the shell — run npm scripts, build tools and JS-based MCP servers. Installed into the "
       "managed runtimes directory and put on the shell's PATH.",
       "node",
       std::nullopt,
       "node",
       {"node", "npm", "npx"}},
      {"python",
       "Python",
       "Python runtime for the shell — scripts, data processing and Python-based MCP servers. Installed into the "
       "managed runtimes directory and put on the shell's PATH.",
       "python",
       std::nullopt,
       "python",
       {"python", "pip"}},
  };
}

// A group is ready only when every required member has a row and each is ready: members nobody installed
// are not ready, even when they have no row yet.
store::InstallStatus aggregate(std::span<const store::ExtensionRow* const> members, std::size_t required) {
  auto any = [&](store::InstallStatus s) {
    return std::any_of(members.begin(), members.end(), [&](const auto* row) { return row->install_status == s; });
  };
  if (any(store::InstallStatus::downloading)) return store::InstallStatus::downloading;
  if (any(store::InstallStatus::error)) return store::InstallStatus::error;
  const bool all_ready = std::all_of(members.begin(), members.end(), [](const auto* row) {
    return row->install_status == store::InstallStatus::ready;
  });
  return all_ready && members.size() == required ? store::InstallStatus::ready : store::InstallStatus::not_installed;
}

api::SoftwareRecommendation recommend(const Recommendation& entry, std::span<const store::ExtensionRow> rows,
                                      std::span<const store::ExtensionGroupRow> groups) {
  const store::ExtensionRow* primary = find_row(rows, entry.row_id);
  const store::ExtensionGroupRow* group = nullptr;
  if (entry.group) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.group_id == *entry.group; });
    if (it != groups.end()) group = &*it;
  }
  const auto required = group ? required_members(*group) : std::vector<std::string>{};
  std::vector<const store::ExtensionRow*> members;
  for (const auto& id : required)
    if (const auto* row = find_row(rows, id)) members.push_back(row);

  api::SoftwareRecommendation out{.id = std::string(entry.id),
                                  .name = std::string(entry.name),
                                  .description = std::string(entry.description),
                                  .tools = entry.tools};
  if (entry.group) out.install = api::software_install::Group{std::string(*entry.group)};
  else out.install = api::software_install::Runtime{std::string(entry.runtime.value_or(entry.row_id))};

  store::InstallStatus status = primary ? primary->install_status : store::InstallStatus::not_installed;
  if (!required.empty()) {
    status = aggregate(members, required.size());
    out.platform = platform_record(rt::group_platform_status(required));
  } else {
    out.platform = platform_record(rt::runtime_platform_status(entry.row_id));
  }
  out.install_status = install_status_record(status);
  if (status == store::InstallStatus::downloading || status == store::InstallStatus::error) {
    for (const auto* row : members)
      if (row->status_message && !out.status_message) out.status_message = row->status_message;
    if (!out.status_message && primary) out.status_message = primary->status_message;
  }
  out.enabled = entry.group ? group != nullptr && group->enabled : primary != nullptr && primary->enabled;
  if (primary) {
    out.version = primary->installed_version ? primary->installed_version : primary->available_version;
    out.download_size_bytes = metadata_size(primary->metadata);
    out.license = metadata_license(primary->metadata);
    out.homepage = primary->homepage;
  }
  return out;
}

}  // namespace

api::ExtensionPlatformStatus platform_record(const rt::PlatformStatus& status) {
  return {.os = status.os,
          .arch = status.arch,
          .supported = status.supported,
          .message = status.message,
          .alternatives = status.alternatives};
}

api::InstallStatus install_status_record(store::InstallStatus status) {
  switch (status) {
    case store::InstallStatus::not_installed: return api::InstallStatus::not_installed;
    case store::InstallStatus::downloading: return api::InstallStatus::downloading;
    case store::InstallStatus::ready: return api::InstallStatus::ready;
    case store::InstallStatus::error: return api::InstallStatus::error;
  }
  return api::InstallStatus::not_installed;
}

api::ExtensionDescriptor runtime_descriptor(const store::ExtensionRow& row) {
  api::ManagedRuntimeStatus managed{.install_status = install_status_record(row.install_status),
                                    .available_version = row.available_version,
                                    .installed_version = row.installed_version,
                                    .homepage = row.homepage,
                                    .source_url = row.source_url,
                                    .source_sha256 = row.source_sha256,
                                    .license = metadata_license(row.metadata),
                                    .download_size_bytes = metadata_size(row.metadata),
                                    .status_message = row.status_message};
  return {.id = row.extension_id,
          .kind = api::ExtensionKind::runtime,
          .name = row.name,
          .description = row.description,
          .version = row.installed_version ? row.installed_version : row.available_version,
          .location = row.install_path.value_or(""),
          .enabled = row.enabled && row.install_status == store::InstallStatus::ready,
          .capabilities = tool_capabilities(row.capabilities),
          .managed_runtime = std::move(managed),
          .platform = platform_record(rt::runtime_platform_status(row.extension_id))};
}

api::ExtensionDescriptor group_descriptor(const store::ExtensionGroupRow& group,
                                          std::span<const store::ExtensionRow> runtimes) {
  api::ManagedExtensionGroupStatus managed{.status_message = group.status_message};
  for (const auto& member : group.members) {
    const auto* row = find_row(runtimes, member.extension_id);
    if (row == nullptr) continue;
    managed.dependencies.push_back({.id = member.extension_id,
                                    .name = row->name,
                                    .required = member.required,
                                    .install_status = install_status_record(row->install_status),
                                    .installed_version = row->installed_version});
  }
  return {.id = group.group_id,
          .kind = api::ExtensionKind::group,
          .name = group.name,
          .description = group.description,
          .enabled = group.enabled,
          .capabilities = tool_capabilities(group.capabilities),
          .managed_group = std::move(managed),
          .platform = platform_record(rt::group_platform_status(required_members(group)))};
}

std::expected<api::SoftwareCatalog, transcript::ApiError> software_catalog(const state::StateDb& db) {
  auto rows = db.extension_list();
  if (!rows) return std::unexpected(transcript::ApiError::internal(rows.error().message()));
  auto groups = db.extension_groups();
  if (!groups) return std::unexpected(transcript::ApiError::internal(groups.error().message()));
  api::SoftwareCatalog out;
  for (const auto& entry : recommendations()) out.recommended.push_back(recommend(entry, *rows, *groups));
  return out;
}

}  // namespace vantro::engine::extensions
