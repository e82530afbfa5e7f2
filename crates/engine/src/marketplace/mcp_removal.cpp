// Removing a managed MCP server from its definition file, then everything kept for it.
#include "marketplace/mcp_removal.hpp"

#include "marketplace/mcp_credentials.hpp"
#include "marketplace/mcp_servers.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/engine/mcp_host.hpp"
#include "vantro/marketplace/file_ops.hpp"
#include "vantro/marketplace/validation.hpp"
#include "vantro/mcp/oauth.hpp"

namespace vantro::engine::extensions {
namespace {

namespace fs = std::filesystem;
using codec::JsonDocument;
using transcript::ApiError;

bool is_managed_file(const ExtensionContext& ctx, const fs::path& file) {
  const fs::path normal = file.lexically_normal();
  return normal == (ctx.dirs().config_dir / "mcp.json").lexically_normal() ||
         normal.parent_path() == extensions_mcp_dir(ctx.dirs()).lexically_normal();
}

// The object holding the servers, found as the definition reader finds it; null for a single-server document.
JsonDocument* servers_of(JsonDocument& document) {
  if (!document.is_object()) return nullptr;
  if (auto* servers = document.find("mcpServers")) return servers;
  if (auto* servers = document.find("servers")) return servers;
  if (auto* nested = document.find("mcp"); nested != nullptr && nested->is_object()) return nested->find("servers");
  return nullptr;
}

// Nothing but the (now empty) server map is left in the document.
bool only_empty_map(const JsonDocument& document) {
  if (document.as_object().size() != 1) return false;
  const auto& only = document.as_object()[0].second;
  if (only.is_object() && only.as_object().empty()) return true;
  return document.as_object()[0].first == "mcp" && only.is_object() && only.as_object().size() == 1 &&
         only_empty_map(only);
}

enum class Edit : std::uint8_t { Rewrite, DeleteFile };

// What becomes of the file once the server is out of it, or the refusal: a file is never deleted while it
// defines anything else.
std::expected<Edit, ApiError> take_out(JsonDocument& document, std::string_view id, const fs::path& file) {
  if (JsonDocument* servers = servers_of(document)) {
    if (!servers->is_object() || !servers->erase(id))
      return marketplace_refusal("MCP server not found: " + std::string(id));
    return only_empty_map(document) ? Edit::DeleteFile : Edit::Rewrite;
  }
  const bool single = document.is_object() && (document.find("command") != nullptr || document.find("url") != nullptr);
  if (single && file.stem() == id) return Edit::DeleteFile;
  return marketplace_refusal("could not isolate MCP server `" + std::string(id) + "`");
}

Reply<void> edit_definition_file(const fs::path& file, std::string_view id) {
  auto text = common::read_file_if_exists(file);
  if (!text) return std::unexpected(logged_internal(text.error().message()));
  if (!*text) return std::unexpected(logged_internal("definition file vanished: " + file.string()));
  auto document = codec::parse_json(**text);
  if (!document) return marketplace_refusal("invalid MCP JSON: " + document.error().message());
  auto edit = take_out(*document, id, file);
  if (!edit) return std::unexpected(std::move(edit.error()));
  if (*edit == Edit::Rewrite) {
    if (auto written = marketplace::write_json_value(file, *document); !written)
      return std::unexpected(marketplace::to_api_error(written.error()));
    return {};
  }
  std::error_code ec;
  if (!fs::remove(file, ec) && ec) return std::unexpected(logged_internal(file.string() + ": " + ec.message()));
  return {};
}

Reply<void> forget_secrets(const ExtensionContext& ctx, const std::string& id) {
  for (auto kind : {McpSecret::Token, McpSecret::ApiKey, McpSecret::OAuthClientSecret})
    if (auto deleted = write_mcp_credential(ctx, id, kind, ""); !deleted)
      return std::unexpected(logged_internal(std::move(deleted.error())));
  if (auto cleared = mcp::clear_oauth_credentials(id, ctx.credentials); !cleared)
    return std::unexpected(logged_internal(cleared.error().message()));
  return {};
}

}  // namespace

Reply<void> remove_mcp_server(const ExtensionContext& ctx, std::string_view server_id) {
  auto id = marketplace::validate_identifier(server_id);
  if (!id) return std::unexpected(marketplace::to_api_error(id.error()));
  auto server = find_managed_mcp_server(ctx, *id);
  if (!server) return std::unexpected(ApiError::not_found("mcp", *id));
  if (!server->def->file) return marketplace_refusal("MCP server has no editable definition file");
  if (!is_managed_file(ctx, *server->def->file))
    return marketplace_refusal("only globally managed MCP servers can be removed");
  if (auto edited = edit_definition_file(*server->def->file, *id); !edited) return edited;
  // Before the secrets go: a sign-in whose exchange is under way has stored its tokens by the time it ends.
  ctx.cancel_flows(*id);
  if (auto forgot = forget_secrets(ctx, *id); !forgot) return forgot;
  if (auto forgot = ctx.mcp->forget_server(std::nullopt, config::ExtensionKind::Mcp, *id); !forgot)
    return marketplace_refusal("状态写不进去：" + forgot.error().message());
  return {};
}

}  // namespace vantro::engine::extensions
