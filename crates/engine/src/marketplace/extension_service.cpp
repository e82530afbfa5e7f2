// The extension service: the marketplace's operations answered as engine records, and the catalogue.
#include "vantro/engine/extension_service.hpp"

#include "extension_records_of.hpp"
#include "marketplace/mcp_credentials.hpp"
#include "marketplace/mcp_definitions.hpp"
#include "marketplace/mcp_removal.hpp"
#include "marketplace/mcp_servers.hpp"
#include "marketplace/runtime_routing.hpp"
#include "mcp_sign_in.hpp"
#include "skills/discovery.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/common/paths.hpp"
#include "vantro/engine/mcp_host.hpp"
#include "vantro/engine/not_wired.hpp"
#include "vantro/engine/tool_warnings.hpp"
#include "vantro/marketplace/marketplace.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::engine {

namespace {

using transcript::ApiError;

// Plugin changes reach the MCP host: connections of switched-off servers closed, statuses and cached tools dropped.
class McpHostHooks final : public marketplace::ExtensionHooks {
 public:
  explicit McpHostHooks(std::shared_ptr<McpHost> mcp) : mcp_(std::move(mcp)) {}
  void plugin_changed(std::string_view, const std::vector<std::string>& servers, bool enabled) override {
    for (const auto& server : servers) {
      mcp_->runtime()->clear_status(server);
      if (!enabled) mcp_->pool()->evict(server);
    }
    mcp_->clear_cached_tools();
  }

 private:
  std::shared_ptr<McpHost> mcp_;
};

marketplace::BundleSource source_of(const api::ExtensionSource& source) {
  if (const auto* github = std::get_if<api::extension_source::Github>(&source))
    return {marketplace::BundleSource::Kind::github, github->repository};
  return {marketplace::BundleSource::Kind::local, std::get<api::extension_source::Local>(source).path};
}

// Skills and plugins are the bundles the marketplace switches and removes itself.
std::optional<bool> bundle_is_skill(api::ExtensionKind kind) {
  if (kind == api::ExtensionKind::skill) return true;
  if (kind == api::ExtensionKind::plugin) return false;
  return std::nullopt;
}

class ExtensionService final : public ExtensionApi {
 public:
  ExtensionService(extensions::ExtensionContext ctx, std::shared_ptr<McpSignIn> sign_in,
                   std::shared_ptr<ToolWarnings> warnings)
      : ctx_(std::move(ctx)), sign_in_(std::move(sign_in)), warnings_(std::move(warnings)) {}

  Reply<api::ExtensionCatalog> extension_catalog(const api::ExtensionCatalogReq& req) override {
    api::ExtensionCatalog catalog;
    if (req.workspace_root) add_workspace_skills(*req.workspace_root, catalog);
    add_installed(catalog);
    return catalog;
  }

  Reply<api::SoftwareCatalog> software_catalog() override { return extensions::managed_software(ctx_); }

  Reply<api::ExtensionInstallPlan> extension_inspect(const api::ExtensionInspectReq& req) override {
    auto inspection = ctx_.market->inspect(source_of(req.source));
    if (!inspection) return std::unexpected(std::move(inspection.error()));
    return extensions::plan_of(*inspection);
  }

  Reply<std::vector<api::ExtensionDescriptor>> extension_install(const api::ExtensionInstallReq& req) override {
    auto installed = ctx_.market->install(source_of(req.source), req.accept_capabilities);
    if (!installed) return std::unexpected(std::move(installed.error()));
    return std::vector<api::ExtensionDescriptor>{extensions::descriptor_of(*installed)};
  }

  Reply<api::ExtensionDescriptor> extension_set_enabled(const api::ExtensionSetEnabledReq& req) override {
    auto switched = set_enabled(req);
    if (switched) warnings_changed(req.kind);
    return switched;
  }

  Reply<void> extension_remove(const api::ExtensionRemoveReq& req) override {
    auto removed = remove(req);
    if (removed) warnings_changed(req.kind);
    return removed;
  }

  Reply<api::ExtensionDescriptor> extension_mcp_upsert(const api::McpUpsertReq& req) override {
    return extensions::upsert_mcp_definition(ctx_, req);
  }

  Reply<api::McpImportResult> extension_mcp_import(const api::McpImportReq& req) override {
    return extensions::import_mcp_definitions(ctx_, req);
  }

  Reply<void> extension_mcp_set_token(const api::McpSetTokenReq& req) override {
    return extensions::set_mcp_secret(ctx_, req.id, extensions::McpSecret::Token, req.token);
  }

  Reply<void> extension_mcp_set_key(const api::McpSetKeyReq& req) override {
    return extensions::set_mcp_secret(ctx_, req.id, extensions::McpSecret::ApiKey, req.key);
  }

  Reply<void> extension_mcp_set_oauth_client_secret(const api::McpSetOAuthClientSecretReq& req) override {
    return extensions::set_mcp_secret(ctx_, req.id, extensions::McpSecret::OAuthClientSecret, req.client_secret);
  }

  Reply<api::McpOAuthBeginResult> extension_mcp_oauth_begin(const api::McpOAuthBeginReq& req) override {
    return sign_in_ ? sign_in_->begin(req) : unwired_.extension_mcp_oauth_begin(req);
  }
  Reply<api::McpOAuthStatusResult> extension_mcp_oauth_status(const api::McpOAuthStatusReq& req) override {
    return sign_in_ ? sign_in_->status(req) : unwired_.extension_mcp_oauth_status(req);
  }
  Reply<void> extension_mcp_oauth_cancel(const api::McpOAuthCancelReq& req) override {
    return sign_in_ ? sign_in_->cancel(req) : unwired_.extension_mcp_oauth_cancel(req);
  }
  Reply<void> extension_mcp_logout(const api::McpLogoutReq& req) override {
    return sign_in_ ? sign_in_->logout(req) : unwired_.extension_mcp_logout(req);
  }

 private:
  Reply<api::ExtensionDescriptor> set_enabled(const api::ExtensionSetEnabledReq& req) {
    if (const auto is_skill = bundle_is_skill(req.kind)) {
      auto bundle = ctx_.market->set_enabled(*is_skill, req.id, req.enabled);
      if (!bundle) return std::unexpected(std::move(bundle.error()));
      return extensions::descriptor_of(*bundle);
    }
    auto lock = extensions::take_install_lock(ctx_);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto switched = req.kind == api::ExtensionKind::mcp
                        ? extensions::switch_mcp_server(ctx_, req.id, req.enabled)
                        : extensions::switch_managed(ctx_, req.kind, req.id, req.enabled);
    if (!switched) return std::unexpected(std::move(switched.error()));
    api::ExtensionCatalog fresh;
    add_installed(fresh);
    for (auto& item : fresh.installed)
      if (item.kind == req.kind && item.id == req.id) return std::move(item);
    return std::unexpected(ApiError::not_found("extension", req.id));
  }

  Reply<void> remove(const api::ExtensionRemoveReq& req) {
    if (const auto is_skill = bundle_is_skill(req.kind)) return ctx_.market->remove(*is_skill, req.id);
    auto lock = extensions::take_install_lock(ctx_);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (req.kind == api::ExtensionKind::mcp) return extensions::remove_mcp_server(ctx_, req.id);
    return extensions::remove_managed(ctx_, req.kind, req.id);
  }

  // Plugins and MCP servers are what the turns' warnings are about.
  void warnings_changed(api::ExtensionKind kind) const {
    if (warnings_ && (kind == api::ExtensionKind::plugin || kind == api::ExtensionKind::mcp)) warnings_->clear();
  }

  // The skills the workspace's turns see, with the discovery's problems.
  void add_workspace_skills(const std::string& root, api::ExtensionCatalog& catalog) const {
    const std::string root_text = common::absolute_path_string(root);
    std::optional<common::WorkspaceId> workspace;
    if (ctx_.db)
      if (auto row = ctx_.db->workspace_find_by_path(root_text); row && *row) workspace = (*row)->workspace_id;
    auto found = skills::discover_skills(ctx_.dirs(), root_text, workspace);
    catalog.problems = std::move(found.warnings);
    for (auto& skill : found.skills)
      catalog.active_skills.push_back(
          {std::move(skill.name), std::move(skill.description), common::absolute_path_string(skill.path)});
  }

  // Plugins, skills, MCP servers, runtime groups, runtimes.
  void add_installed(api::ExtensionCatalog& catalog) const {
    for (const auto& bundle : ctx_.market->installed()) catalog.installed.push_back(extensions::descriptor_of(bundle));
    for (const auto& server : extensions::managed_mcp_servers(ctx_))
      catalog.installed.push_back(extensions::mcp_descriptor(server));
    extensions::add_managed_entries(ctx_, catalog);
  }

  extensions::ExtensionContext ctx_;
  std::shared_ptr<McpSignIn> sign_in_;
  NotWired unwired_;  // answers the sign-in operations when there is no sign-in
  std::shared_ptr<ToolWarnings> warnings_;
};

}  // namespace

std::shared_ptr<marketplace::Marketplace> make_marketplace(const config::AppDirs& dirs, std::shared_ptr<McpHost> mcp) {
  marketplace::MarketplaceOptions options;
  options.dirs = dirs;
  options.load_skill = [](const std::filesystem::path& dir) -> std::expected<marketplace::SkillInfo, std::string> {
    auto skill = skills::load_skill_dir(dir, skills::SkillScope::User);
    if (!skill) return std::unexpected(std::move(skill.error()));
    return marketplace::SkillInfo{std::move(skill->name), std::move(skill->description)};
  };
  if (mcp) options.hooks = std::make_shared<McpHostHooks>(std::move(mcp));
  return std::make_shared<marketplace::Marketplace>(std::move(options));
}

std::shared_ptr<ExtensionApi> make_extension_service(ExtensionServiceOptions options) {
  extensions::ExtensionContext ctx{.market = std::move(options.marketplace),
                                   .db = std::move(options.db),
                                   .mcp = std::move(options.mcp),
                                   .credentials = std::move(options.credentials),
                                   .sources = std::move(options.runtime_sources)};
  if (!ctx.mcp) ctx.mcp = McpHost::create(ctx.dirs(), {}, {});
  if (!ctx.credentials) ctx.credentials = credential::make_credential_store();
  auto sign_in = std::make_shared<McpSignIn>(McpSignInOptions{ctx.market, ctx.mcp, ctx.credentials});
  // Removing a server or changing its secrets ends the sign-ins still waiting for the browser.
  ctx.cancel_pending_flows = [flows = std::weak_ptr<McpSignIn>(sign_in)](std::string_view server_id) {
    if (auto live = flows.lock()) live->cancel_pending_flows(server_id);
  };
  return std::make_shared<ExtensionService>(std::move(ctx), std::move(sign_in), std::move(options.tool_warnings));
}

std::shared_ptr<ExtensionApi> make_extension_service(std::shared_ptr<marketplace::Marketplace> marketplace,
                                                     std::shared_ptr<const state::StateDb> db) {
  return make_extension_service({.marketplace = std::move(marketplace), .db = std::move(db)});
}

}  // namespace vantro::engine
