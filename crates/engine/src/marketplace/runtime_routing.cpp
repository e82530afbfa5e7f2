// Managed runtimes and groups routed to the marketplace's runtime code, and shown from their rows.
#include "marketplace/runtime_routing.hpp"

#include "extensions/runtime_views.hpp"
#include "vantro/marketplace/runtimes/install.hpp"
#include "vantro/marketplace/validation.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::engine::extensions {
namespace {

namespace rt = marketplace::runtimes;
using transcript::ApiError;

ApiError no_runtime_database() { return logged_internal("the state database is not available"); }

rt::RuntimeContext managed_runtime_context(const ExtensionContext& ctx) {
  return rt::RuntimeContext{.db = *ctx.db,
                            .http = ctx.market->http(),
                            .sources = ctx.sources,
                            .data_dir = ctx.dirs().data_dir,
                            .stop = ctx.market->stop_token()};
}

Reply<void> remove_one_runtime(const rt::RuntimeContext& runtime, std::string_view id) {
  auto valid = marketplace::validate_identifier(id);
  if (!valid) return std::unexpected(marketplace::to_api_error(valid.error()));
  if (auto removed = rt::remove_runtime_files(runtime, *valid); !removed)
    return std::unexpected(marketplace::to_api_error(removed.error()));
  return {};
}

}  // namespace

Reply<void> switch_managed(const ExtensionContext& ctx, api::ExtensionKind kind, std::string_view id, bool enabled) {
  if (!ctx.db) return std::unexpected(no_runtime_database());
  const auto runtime = managed_runtime_context(ctx);
  if (kind == api::ExtensionKind::group) return rt::set_group_enabled(runtime, id, enabled);
  return rt::set_runtime_enabled(runtime, id, enabled);
}

Reply<void> remove_managed(const ExtensionContext& ctx, api::ExtensionKind kind, std::string_view id) {
  if (!ctx.db) return std::unexpected(no_runtime_database());
  const auto runtime = managed_runtime_context(ctx);
  if (kind == api::ExtensionKind::group) return rt::remove_group(runtime, id);
  return remove_one_runtime(runtime, id);
}

void add_managed_entries(const ExtensionContext& ctx, api::ExtensionCatalog& catalog) {
  if (!ctx.db) return;
  auto rows = ctx.db->extension_list();
  if (!rows) {
    catalog.problems.push_back("managed runtimes are unavailable: " + rows.error().message());
    return;
  }
  if (auto groups = ctx.db->extension_groups(); !groups) {
    catalog.problems.push_back("managed runtime groups are unavailable: " + groups.error().message());
  } else {
    for (const auto& group : *groups) catalog.installed.push_back(group_descriptor(group, *rows));
  }
  for (const auto& row : *rows) catalog.installed.push_back(runtime_descriptor(row));
}

Reply<api::SoftwareCatalog> managed_software(const ExtensionContext& ctx) {
  if (!ctx.db) return std::unexpected(no_runtime_database());
  return software_catalog(*ctx.db);
}

}  // namespace vantro::engine::extensions
