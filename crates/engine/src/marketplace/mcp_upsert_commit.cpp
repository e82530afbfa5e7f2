// Storing an upsert's secrets and writing its file, undone together when the server does not come out listed.
#include "marketplace/mcp_upsert_commit.hpp"

#include <optional>

#include "marketplace/mcp_servers.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/marketplace/file_ops.hpp"
#include "vantro/telemetry/logging.hpp"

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

struct Before {
  std::optional<std::string> file_text;
  std::vector<std::pair<McpSecret, std::optional<std::string>>> secrets;  // only those already overwritten
};

void log_undo_failure(const std::string& what) {
  telemetry::log(telemetry::Level::error, "vantro::engine", "an MCP upsert could not be undone", {{"error", what}});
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
  return mcp_descriptor(*server);
}

}  // namespace vantro::engine::extensions
