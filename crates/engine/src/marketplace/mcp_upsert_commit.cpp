// Storing an upsert's secrets and writing its file, undone together when the server does not come out listed.
#include "marketplace/mcp_upsert_commit.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <optional>

#include "marketplace/mcp_servers.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/marketplace/file_ops.hpp"
#include "vantro/mcp/oauth.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::engine::extensions {
namespace {

namespace fs = std::filesystem;
using transcript::ApiError;

// The catalogue reads the folder's files in name order, a later one winning: a file after <id>.json that
// defines the id would still be what is listed.
bool shadowed(const ExtensionContext& ctx, const std::string& id, const fs::path& file) {
  auto current = find_managed_mcp_server(ctx, id);
  if (!current || !current->def->file) return false;
  const fs::path winner = current->def->file->lexically_normal();
  return winner.parent_path() == file.parent_path().lexically_normal() && winner.filename() > file.filename();
}

// scheme://host:port of an HTTP definition, the port always written; nothing for any other transport.
std::optional<std::string> http_origin(const common::ServerDef& def) {
  const auto* http = std::get_if<common::ServerDef::Http>(&def.transport);
  if (!http) return std::nullopt;
  auto url = boost::urls::parse_uri(http->url);
  if (!url) return http->url;
  const std::string scheme = common::ascii_lower(url->scheme());
  std::uint16_t port = url->has_port() ? url->port_number() : 0;
  if (port == 0) port = scheme == "https" ? 443 : 80;
  return scheme + "://" + common::ascii_lower(url->encoded_host()) + ":" + std::to_string(port);
}

// The stored OAuth sign-in belongs to the origin that issued it: its tokens never go to another one.
Reply<void> forget_other_origin_sign_in(const ExtensionContext& ctx, const std::string& id,
                                        const std::optional<std::string>& before, const common::ServerDef& now) {
  if (!before || before == http_origin(now)) return {};
  if (auto cleared = mcp::clear_oauth_credentials(id, ctx.credentials); !cleared)
    return std::unexpected(logged_internal(cleared.error().message()));
  return {};
}

struct Before {
  std::optional<std::string> file_text;
  std::vector<std::pair<McpSecret, std::optional<std::string>>> secrets;  // only those already overwritten
};

void log_undo_failure(const std::string& what) {
  telemetry::log(telemetry::Level::error, kEngineLogTarget, "an MCP upsert could not be undone", {{"error", what}});
}

void restore_secrets(const ExtensionContext& ctx, const std::string& id, const Before& before) {
  for (const auto& [kind, value] : before.secrets)
    if (auto restored = write_mcp_credential(ctx, id, kind, value.value_or("")); !restored)
      log_undo_failure(restored.error());
}

void restore_file(const fs::path& file, const Before& before) {
  if (before.file_text) {
    if (auto written = common::write_file_atomic(file, *before.file_text); !written)
      log_undo_failure(written.error().message());
    return;
  }
  std::error_code ec;
  if (!fs::remove(file, ec) && ec) log_undo_failure(file.string() + ": " + ec.message());
}

Reply<void> store_secrets(const ExtensionContext& ctx, const McpUpsertWrite& write, Before& before) {
  for (const auto& [kind, text] : write.secrets) {
    before.secrets.emplace_back(kind, ctx.credentials->resolve("keyring:" + mcp_secret_entry(write.id, kind)));
    if (auto stored = write_mcp_credential(ctx, write.id, kind, text); !stored) {
      restore_secrets(ctx, write.id, before);
      return std::unexpected(logged_internal(std::move(stored.error())));
    }
  }
  return {};
}

}  // namespace

Reply<api::ExtensionDescriptor> commit_mcp_upsert(const ExtensionContext& ctx, const McpUpsertWrite& write) {
  const fs::path file = extensions_mcp_dir(ctx.dirs()) / (write.id + ".json");
  if (shadowed(ctx, write.id, file)) return std::unexpected(ApiError::not_found("mcp", write.id));
  Before before;
  std::optional<std::string> origin_before;
  if (auto current = find_managed_mcp_server(ctx, write.id)) origin_before = http_origin(*current->def);
  auto previous = common::read_file_if_exists(file);
  if (!previous) return std::unexpected(logged_internal(previous.error().message()));
  before.file_text = std::move(*previous);
  // A sign-in begun for the old definition would store tokens for a server that changed.
  ctx.cancel_flows(write.id);
  if (auto stored = store_secrets(ctx, write, before); !stored) return std::unexpected(std::move(stored.error()));
  if (auto written = marketplace::write_mcp_definition_file(file, write.id, write.definition); !written) {
    restore_secrets(ctx, write.id, before);
    return std::unexpected(marketplace::to_api_error(written.error()));
  }
  reset_mcp_server(ctx, write.id);
  auto server = find_managed_mcp_server(ctx, write.id);
  if (!server || !server->def->file || server->def->file->lexically_normal() != file.lexically_normal()) {
    restore_file(file, before);
    restore_secrets(ctx, write.id, before);
    reset_mcp_server(ctx, write.id);
    return std::unexpected(ApiError::not_found("mcp", write.id));
  }
  if (auto forgot = forget_other_origin_sign_in(ctx, write.id, origin_before, *server->def); !forgot)
    return std::unexpected(std::move(forgot.error()));
  return mcp_descriptor(*server);
}

}  // namespace vantro::engine::extensions
