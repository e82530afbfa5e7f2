// Switching one runtime or a runtime group on and off.

#include <set>

#include "vantro/marketplace/marketplace.hpp"
#include "vantro/marketplace/runtimes/install.hpp"
#include "vantro/marketplace/runtimes/platform.hpp"
#include "vantro/marketplace/validation.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::marketplace::runtimes {
namespace {

using transcript::ApiError;

ApiError store_failure(const store::StoreError& error) { return ApiError::internal(error.message()); }

void log_ignored(std::string_view what, const std::string& error, const std::string& group) {
  telemetry::log(telemetry::Level::warn, "vantro::engine", std::string(what) + error, {{"extension_group", group}});
}

// Members no enabled group covers any more are switched off, unless the user switched them on alone.
std::expected<void, ApiError> disable_uncovered_members(const state::StateDb& db,
                                                        const store::ExtensionGroupRow& group) {
  for (const auto& member : group.members) {
    auto covered = db.runtime_in_enabled_group(member.extension_id);
    if (!covered) return std::unexpected(store_failure(covered.error()));
    if (*covered) continue;
    auto row = db.extension_get(member.extension_id);
    if (!row) return std::unexpected(store_failure(row.error()));
    if (!*row || (*row)->enabled_alone) continue;
    if (auto off = db.extension_set_enabled(member.extension_id, false); !off)
      return std::unexpected(store_failure(off.error()));
  }
  return {};
}

}  // namespace

std::expected<void, ApiError> set_runtime_enabled(const RuntimeContext& ctx, std::string_view runtime_id,
                                                  bool enabled) {
  auto id = validate_identifier(runtime_id);
  if (!id) return std::unexpected(to_api_error(id.error()));
  if (enabled) {
    if (auto installed = install_runtime(ctx, *id); !installed) return installed;
  } else if (auto off = ctx.db.extension_set_enabled(*id, false); !off) {
    return std::unexpected(store_failure(off.error()));
  }
  if (auto chosen = ctx.db.runtime_set_enabled_alone(*id, enabled); !chosen)
    return std::unexpected(store_failure(chosen.error()));
  return {};
}

namespace {

// The members a switch-on must have installed, and those the system's own programs stand in for (this host has
// no build of them, PATH has their programs).
struct GroupPlan {
  std::vector<std::string> required;
  std::set<std::string> from_path;
};

GroupPlan plan_group(const store::ExtensionGroupRow& group) {
  GroupPlan plan;
  for (const auto& member : group.members) {
    if (!runtime_platform_status(member.extension_id).supported && provided_by_system(member.extension_id)) {
      plan.from_path.insert(member.extension_id);
    } else if (member.required) {
      plan.required.push_back(member.extension_id);
    }
  }
  return plan;
}

}  // namespace

std::expected<void, ApiError> set_group_enabled(const RuntimeContext& ctx, std::string_view group_id, bool enabled) {
  auto id = validate_identifier(group_id);
  if (!id) return std::unexpected(to_api_error(id.error()));
  auto group = ctx.db.extension_group_get(*id);
  if (!group) return std::unexpected(store_failure(group.error()));
  if (!*group) return std::unexpected(ApiError::not_found("extension_group", *id));
  if (!enabled) {
    if (auto off = ctx.db.extension_group_set_enabled(*id, false); !off)
      return std::unexpected(store_failure(off.error()));
    return disable_uncovered_members(ctx.db, **group);
  }
  // A group this host cannot have whole downloads nothing of it.
  const GroupPlan plan = plan_group(**group);
  if (const auto platform = merged_platform_status(plan.required); !platform.supported) {
    const std::string text = unsupported_text(platform);
    if (auto failed = ctx.db.extension_group_fail(*id, text); !failed)
      log_ignored("记录运行时分组失败状态失败：", failed.error().message(), *id);
    return std::unexpected(ApiError::invalid_argument("runtime_platform_unsupported", text));
  }
  for (const auto& member : (*group)->members) {
    if (plan.from_path.contains(member.extension_id)) continue;
    auto installed = install_runtime(ctx, member.extension_id);
    if (installed) continue;
    // Best effort: the member's error is what the caller hears.
    if (auto failed = ctx.db.extension_group_fail(*id, installed.error().message.fallback); !failed)
      log_ignored("记录运行时分组失败状态失败：", failed.error().message(), *id);
    if (auto off = disable_uncovered_members(ctx.db, **group); !off)
      log_ignored("关闭运行时分组成员失败：", off.error().message.fallback, *id);
    return installed;
  }
  if (auto on = ctx.db.extension_group_set_enabled(*id, true); !on) return std::unexpected(store_failure(on.error()));
  return {};
}

std::expected<void, ApiError> remove_group(const RuntimeContext& ctx, std::string_view group_id) {
  if (auto off = set_group_enabled(ctx, group_id, false); !off) return off;
  auto group = ctx.db.extension_group_get(group_id);
  if (!group) return std::unexpected(store_failure(group.error()));
  if (!*group) return std::unexpected(ApiError::not_found("extension_group", std::string(group_id)));
  for (const auto& member : (*group)->members) {
    auto covered = ctx.db.runtime_in_enabled_group(member.extension_id);
    if (!covered) return std::unexpected(store_failure(covered.error()));
    if (*covered) continue;
    auto row = ctx.db.extension_get(member.extension_id);
    if (!row) return std::unexpected(store_failure(row.error()));
    if (*row && (*row)->enabled_alone) continue;
    if (auto removed = remove_runtime_files(ctx, member.extension_id); !removed)
      return std::unexpected(to_api_error(removed.error()));
  }
  return {};
}

}  // namespace vantro::marketplace::runtimes
