// The extension service: the marketplace's operations answered as engine records, and the catalogue.
#include "vantro/engine/extension_service.hpp"

#include "extension_records_of.hpp"
#include "mcp_sign_in.hpp"
#include "skills/discovery.hpp"
#include "vantro/common/paths.hpp"
#include "vantro/engine/mcp_host.hpp"
#include "vantro/engine/not_wired.hpp"
#include "vantro/marketplace/marketplace.hpp"
#include "vantro/mcp/catalog.hpp"
#include "vantro/mcp/pool.hpp"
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

// Skills and plugins are the bundles this service switches and removes; the other kinds are not served yet.
std::optional<bool> bundle_is_skill(api::ExtensionKind kind) {
  if (kind == api::ExtensionKind::skill) return true;
  if (kind == api::ExtensionKind::plugin) return false;
  return std::nullopt;
}

class ExtensionService final : public NotWired {
 public:
  ExtensionService(std::shared_ptr<marketplace::Marketplace> market, std::shared_ptr<const state::StateDb> db,
                   std::shared_ptr<McpSignIn> sign_in)
      : market_(std::move(market)), db_(std::move(db)), sign_in_(std::move(sign_in)) {}

  Reply<api::ExtensionCatalog> extension_catalog(const api::ExtensionCatalogReq& req) override {
    api::ExtensionCatalog catalog;
    if (req.workspace_root) add_workspace_skills(*req.workspace_root, catalog);
    for (const auto& bundle : market_->installed()) catalog.installed.push_back(extensions::descriptor_of(bundle));
    return catalog;
  }

  Reply<api::ExtensionInstallPlan> extension_inspect(const api::ExtensionInspectReq& req) override {
    auto inspection = market_->inspect(source_of(req.source));
    if (!inspection) return std::unexpected(std::move(inspection.error()));
    return extensions::plan_of(*inspection);
  }

  Reply<std::vector<api::ExtensionDescriptor>> extension_install(const api::ExtensionInstallReq& req) override {
    auto installed = market_->install(source_of(req.source), req.accept_capabilities);
    if (!installed) return std::unexpected(std::move(installed.error()));
    return std::vector<api::ExtensionDescriptor>{extensions::descriptor_of(*installed)};
  }

  Reply<api::ExtensionDescriptor> extension_set_enabled(const api::ExtensionSetEnabledReq& req) override {
    const auto is_skill = bundle_is_skill(req.kind);
    if (!is_skill) return NotWired::extension_set_enabled(req);
    auto bundle = market_->set_enabled(*is_skill, req.id, req.enabled);
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    return extensions::descriptor_of(*bundle);
  }

  Reply<void> extension_remove(const api::ExtensionRemoveReq& req) override {
    const auto is_skill = bundle_is_skill(req.kind);
    if (!is_skill) return NotWired::extension_remove(req);
    return market_->remove(*is_skill, req.id);
  }

  Reply<api::McpOAuthBeginResult> extension_mcp_oauth_begin(const api::McpOAuthBeginReq& req) override {
    return sign_in_ ? sign_in_->begin(req) : NotWired::extension_mcp_oauth_begin(req);
  }
  Reply<api::McpOAuthStatusResult> extension_mcp_oauth_status(const api::McpOAuthStatusReq& req) override {
    return sign_in_ ? sign_in_->status(req) : NotWired::extension_mcp_oauth_status(req);
  }
  Reply<void> extension_mcp_oauth_cancel(const api::McpOAuthCancelReq& req) override {
    return sign_in_ ? sign_in_->cancel(req) : NotWired::extension_mcp_oauth_cancel(req);
  }
  Reply<void> extension_mcp_logout(const api::McpLogoutReq& req) override {
    return sign_in_ ? sign_in_->logout(req) : NotWired::extension_mcp_logout(req);
  }

 private:
  // The skills the workspace's turns see, with the discovery's problems.
  void add_workspace_skills(const std::string& root, api::ExtensionCatalog& catalog) const {
    const std::string root_text = common::absolute_path_string(root);
    std::optional<common::WorkspaceId> workspace;
    if (db_)
      if (auto row = db_->workspace_find_by_path(root_text); row && *row) workspace = (*row)->workspace_id;
    auto found = skills::discover_skills(market_->dirs(), root_text, workspace);
    catalog.problems = std::move(found.warnings);
    for (auto& skill : found.skills)
      catalog.active_skills.push_back(
          {std::move(skill.name), std::move(skill.description), common::absolute_path_string(skill.path)});
  }

  std::shared_ptr<marketplace::Marketplace> market_;
  std::shared_ptr<const state::StateDb> db_;
  std::shared_ptr<McpSignIn> sign_in_;  // may be empty: the sign-in operations are then not wired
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

std::shared_ptr<ExtensionApi> make_extension_service(std::shared_ptr<marketplace::Marketplace> marketplace,
                                                     std::shared_ptr<const state::StateDb> db) {
  return std::make_shared<ExtensionService>(std::move(marketplace), std::move(db), nullptr);
}

std::shared_ptr<ExtensionApi> make_extension_service(std::shared_ptr<marketplace::Marketplace> marketplace,
                                                     std::shared_ptr<const state::StateDb> db,
                                                     std::shared_ptr<McpHost> mcp,
                                                     std::shared_ptr<const credential::CredentialStore> vault) {
  auto sign_in = std::make_shared<McpSignIn>(McpSignInOptions{marketplace, std::move(mcp), std::move(vault)});
  return std::make_shared<ExtensionService>(std::move(marketplace), std::move(db), std::move(sign_in));
}

}  // namespace vantro::engine
