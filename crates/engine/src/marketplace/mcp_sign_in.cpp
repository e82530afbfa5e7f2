// MCP OAuth sign-in: begin, status, cancel and logout, and the callback tasks they own.
#include "mcp_sign_in.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "log_target.hpp"
#include "marketplace/extension_context.hpp"
#include "oauth_flows.hpp"
#include "vantro/common/uuid_v7.hpp"
#include "vantro/credential/credential_error.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/engine/mcp_host.hpp"
#include "vantro/marketplace/marketplace.hpp"
#include "vantro/marketplace/validation.hpp"
#include "vantro/mcp/names.hpp"
#include "vantro/mcp/server_entry.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::engine {

namespace {

using transcript::ApiError;
namespace urls = boost::urls;

constexpr std::size_t kFlowIdLimit = 128;

std::unexpected<ApiError> fail(ApiError error) { return std::unexpected(std::move(error)); }

std::unexpected<ApiError> fail(const marketplace::MarketplaceError& error) {
  return std::unexpected(marketplace::to_api_error(error));
}

// The internal error, its cause logged with the incident (never shown).
std::unexpected<ApiError> internal(std::string_view what, std::string cause) {
  ApiError e = ApiError::internal(cause);
  telemetry::log(telemetry::Level::error, kEngineLogTarget, what,
                 {{"code", e.code}, {"incident_id", e.incident_id.value_or("")}, {"error", cause}});
  return std::unexpected(std::move(e));
}

// The user's own definition of the server, or nothing.
std::shared_ptr<const common::ServerDef> user_server(const McpHost& mcp, std::string_view id) {
  const auto catalog = mcp.runtime()->load_catalog(".", {}, false);
  for (const auto& def : catalog.servers)
    if (def && def->id == id) return mcp::is_user_definition(*def) ? def : nullptr;
  return nullptr;
}

const common::ServerDef::OAuth* oauth_of(const common::ServerDef& def) {
  const auto* http = std::get_if<common::ServerDef::Http>(&def.transport);
  if (!http || !http->auth) return nullptr;
  return std::get_if<common::ServerDef::OAuth>(&*http->auth);
}

// The one non-empty "state" of the authorization URL.
std::expected<std::string, ApiError> authorization_state(std::string_view authorization_url) {
  auto parsed = urls::parse_uri(authorization_url);
  if (!parsed) return extensions::marketplace_refusal("invalid authorization URL: " + parsed.error().message());
  std::vector<std::string> states;
  for (const auto& param : parsed->params(urls::encoding_opts(true)))
    if (param.key == "state") states.push_back(param.value);
  if (states.size() != 1 || states.front().empty())
    return extensions::marketplace_refusal("authorization server did not return exactly one OAuth state");
  return std::move(states.front());
}

std::expected<std::string, ApiError> flow_id_of(std::string_view text) {
  auto checked = marketplace::validate_text_field(text, "OAuth flow ID", kFlowIdLimit);
  if (!checked) return std::unexpected(marketplace::to_api_error(checked.error()));
  return std::move(*checked);
}

// The user's own server with that id, checked as every MCP operation checks it.
std::expected<std::shared_ptr<const common::ServerDef>, ApiError> find_server(const McpHost& mcp,
                                                                              std::string_view text) {
  auto id = marketplace::validate_identifier(text);
  if (!id) return std::unexpected(marketplace::to_api_error(id.error()));
  auto def = user_server(mcp, *id);
  if (!def) return std::unexpected(ApiError::not_found("mcp", *id));
  return def;
}

// Whether the two plans ask the same of the same server (the redirect is each begin's own).
bool same_sign_in(const mcp::OAuthBeginRequest& a, const mcp::OAuthBeginRequest& b) {
  return a.server_id == b.server_id && a.server_url == b.server_url && a.scopes == b.scopes &&
         a.client_id == b.client_id && a.client_secret_reference == b.client_secret_reference;
}

}  // namespace

McpSignIn::McpSignIn(McpSignInOptions options)
    : options_(std::move(options)), flows_(std::make_shared<McpOAuthFlows>(options_.clock)) {}

McpSignIn::~McpSignIn() {
  flows_->cancel_all();
  std::lock_guard lock(tasks_mutex_);
  tasks_.clear();
}

Reply<api::McpOAuthBeginResult> McpSignIn::begin(const api::McpOAuthBeginReq& req) {
  auto planned = sign_in_plan(req.id);
  if (!planned) return fail(std::move(planned.error()));
  auto listener = bind_callback_listener();
  if (!listener) return internal("OAuth callback listener could not be bound", std::move(listener.error()));
  planned->redirect_uri = listener->redirect_uri();
  // Discovery and registration run without the install lock: an authorization server that stalls must not hold
  // every extension change. Nothing is stored until the callback.
  auto session = mcp::begin_oauth_authorization(*planned, options_.vault);
  auto lock = options_.marketplace->lock_changes();
  if (!lock) return fail(lock.error());
  // The definition may have changed or gone meanwhile: a flow is entered only for the one that was discovered.
  auto current = sign_in_plan_locked(req.id);
  if (!current) return fail(std::move(current.error()));
  if (!same_sign_in(*current, *planned))
    return extensions::marketplace_refusal("MCP server changed while its sign-in was starting");
  if (!session) {
    const std::string text = session.error().message();
    options_.mcp->runtime()->set_status(planned->server_id, mcp::classify_mcp_error(text));
    return internal("MCP OAuth sign-in could not start", text);
  }
  auto state = authorization_state(session->authorization_url);
  if (!state) return fail(std::move(state.error()));
  const std::string flow_id = common::process_uuid_generator().next().to_string();
  const auto expires_at = options_.clock->now() + kOAuthFlowLifetime;
  auto token = flows_->start(flow_id, planned->server_id, expires_at);
  api::McpOAuthBeginResult result{flow_id, session->authorization_url, planned->redirect_uri,
                                  flow_time_text(expires_at)};
  launch({std::move(*listener), planned->redirect_uri, std::move(*state), std::move(*session), std::move(token), flows_,
          options_.mcp, flow_id, planned->server_id, options_.limits});
  return result;
}

Reply<mcp::OAuthBeginRequest> McpSignIn::sign_in_plan(std::string_view id) {
  auto lock = options_.marketplace->lock_changes();
  if (!lock) return fail(lock.error());
  return sign_in_plan_locked(id);
}

Reply<mcp::OAuthBeginRequest> McpSignIn::sign_in_plan_locked(std::string_view id) const {
  auto def = find_server(*options_.mcp, id);
  if (!def) return fail(std::move(def.error()));
  const auto* oauth = oauth_of(**def);
  if (!oauth) return fail(ApiError::invalid_argument("mcp_oauth_not_configured", "server is not configured for OAuth"));
  return mcp::OAuthBeginRequest{(*def)->id,
                                std::get<common::ServerDef::Http>((*def)->transport).url,
                                {},
                                oauth->scopes,
                                oauth->client_id,
                                oauth->client_secret};
}

Reply<api::McpOAuthStatusResult> McpSignIn::status(const api::McpOAuthStatusReq& req) {
  auto flow_id = flow_id_of(req.flow_id);
  if (!flow_id) return fail(std::move(flow_id.error()));
  auto flow = flows_->status(*flow_id);
  if (!flow) return fail(ApiError::not_found("OAuth flow", *flow_id));
  return api::McpOAuthStatusResult{*flow_id, std::move(flow->server_id), std::move(flow->status),
                                   flow_time_text(flow->expires_at)};
}

Reply<void> McpSignIn::cancel(const api::McpOAuthCancelReq& req) {
  auto flow_id = flow_id_of(req.flow_id);
  if (!flow_id) return fail(std::move(flow_id.error()));
  if (!flows_->cancel(*flow_id)) return fail(ApiError::not_found("OAuth flow", *flow_id));
  return {};
}

Reply<void> McpSignIn::logout(const api::McpLogoutReq& req) {
  auto lock = options_.marketplace->lock_changes();
  if (!lock) return fail(lock.error());
  auto def = find_server(*options_.mcp, req.id);
  if (!def) return fail(std::move(def.error()));
  const std::string& id = (*def)->id;
  // Pending sign-ins end first: one whose exchange is under way would otherwise store tokens after the logout.
  stop_server_tasks(id);
  for (const auto& name :
       {mcp::token_credential_name(id), mcp::api_key_credential_name(id), mcp::oauth_client_secret_credential_name(id)})
    if (auto removed = options_.vault->remove(name); !removed)
      return internal("MCP credential could not be deleted", removed.error().message());
  if (auto cleared = mcp::clear_oauth_credentials(id, options_.vault); !cleared)
    return internal("MCP OAuth credentials could not be deleted", cleared.error().message());
  options_.mcp->pool()->evict(id);
  options_.mcp->runtime()->clear_status(id);
  return {};
}

void McpSignIn::cancel_pending_flows(std::string_view server_id) { stop_server_tasks(server_id); }

void McpSignIn::launch(OAuthCallbackTask task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::string server_id = task.server_id;
  std::lock_guard lock(tasks_mutex_);
  std::erase_if(tasks_, [](const Task& t) { return t.done->load(); });
  tasks_.push_back({std::move(server_id), done, std::jthread([task = std::move(task), done]() mutable {
                      run_oauth_callback_task(std::move(task));
                      done->store(true);
                    })});
}

void McpSignIn::stop_server_tasks(std::string_view server_id) {
  flows_->cancel_pending(server_id);
  std::vector<Task> stopping;
  {
    std::lock_guard lock(tasks_mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->server_id != server_id) {
        ++it;
        continue;
      }
      stopping.push_back(std::move(*it));
      it = tasks_.erase(it);
    }
  }
  stopping.clear();  // joins them, outside the lock
}

}  // namespace vantro::engine
