// Importing the MCP servers a folder declares: one read of its declaration, every server checked, then written.

#include <utility>
#include <vector>

#include "marketplace/mcp_definitions.hpp"
#include "marketplace/mcp_servers.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/marketplace/file_ops.hpp"
#include "vantro/marketplace/inspection.hpp"
#include "vantro/marketplace/validation.hpp"
#include "vantro/mcp/definitions.hpp"

namespace vantro::engine::extensions {
namespace {

namespace fs = std::filesystem;
using codec::JsonDocument;
using transcript::ApiError;

// As the inspection finds it: a link is not followed, so what is imported is what the user accepted.
std::optional<fs::path> declaration_file(const fs::path& folder) {
  for (const char* name : {".mcp.json", "mcp.json"}) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(folder / name, ec))) return folder / name;
  }
  return std::nullopt;
}

std::string too_large_text(const fs::path& file) {
  return file.filename().string() + " is larger than " + std::to_string(marketplace::kMaxMcpDeclarationBytes) +
         " bytes";
}

// Refused before the inspection reads it whole.
Reply<void> check_declaration_size(const fs::path& folder) {
  const auto file = declaration_file(folder);
  std::error_code ec;
  if (file && fs::file_size(*file, ec) > marketplace::kMaxMcpDeclarationBytes && !ec)
    return marketplace_refusal(too_large_text(*file));
  return {};
}

// The declaration's text, read through the descriptor of the plain file it names and cut off past the limit, so a
// file that grew or was swapped for a link since it was looked at is not read whole either.
Reply<std::string> read_declaration_text(const fs::path& file) {
  auto text = marketplace::read_mcp_declaration_text(file);
  if (text) return std::move(*text);
  if (text.error().refused) return marketplace_refusal(std::move(text.error().text));
  return std::unexpected(logged_internal(std::move(text.error().text)));
}

// The server's definition exactly as the document holds it.
std::optional<JsonDocument> raw_definition(const JsonDocument& document, std::string_view id) {
  if (!document.is_object()) return std::nullopt;
  const JsonDocument* servers = document.find("mcpServers");
  if (servers == nullptr) servers = document.find("servers");
  if (servers != nullptr && servers->is_object())
    if (const JsonDocument* found = servers->find(id)) return *found;
  if (document.find("command") != nullptr || document.find("url") != nullptr || document.find("transport") != nullptr)
    return document;
  return std::nullopt;
}

// The bundle must be an MCP one and its servers accepted; checked before the lock, as installs do.
Reply<void> check_bundle(const ExtensionContext& ctx, const api::McpImportReq& req) {
  auto folder = marketplace::validate_folder_path(req.path);
  if (!folder) return std::unexpected(marketplace::to_api_error(folder.error()));
  if (auto sized = check_declaration_size(*folder); !sized) return sized;
  auto inspection = marketplace::inspect_bundle_folder(*folder, ctx.market->skill_loader());
  if (!inspection) return std::unexpected(marketplace::to_api_error(inspection.error()));
  if (inspection->kind != marketplace::BundleKind::mcp)
    return std::unexpected(
        ApiError::invalid_argument("mcp_bundle_invalid", "the selected folder is not an MCP bundle"));
  if (!req.accept_capabilities) {
    ApiError refused =
        ApiError::invalid_argument("mcp_capabilities_not_accepted", "MCP capabilities were not accepted");
    refused.category = transcript::ErrorCategory::PermissionDenied;
    return std::unexpected(std::move(refused));
  }
  return {};
}

using Declared = std::vector<std::pair<std::string, JsonDocument>>;

// Every declared server with its raw definition, each read back as one complete definition.
Reply<Declared> read_declaration(const fs::path& folder) {
  const auto file = declaration_file(folder);
  if (!file) return marketplace_refusal("no .mcp.json or mcp.json found");
  auto text = read_declaration_text(*file);
  if (!text) return std::unexpected(std::move(text.error()));
  auto document = codec::parse_json(*text);
  if (!document) return marketplace_refusal("invalid MCP JSON: " + document.error().message());
  auto parsed = mcp::parse_definitions(*document, file->stem().string(), std::nullopt, *file);
  if (!parsed.problems.empty()) {
    std::string joined;
    for (const auto& problem : parsed.problems) joined += (joined.empty() ? "" : "; ") + problem.display();
    return marketplace_refusal(std::move(joined));
  }
  Declared out;
  for (const auto& def : parsed.definitions) {
    auto id = marketplace::validate_identifier(def.id);
    if (!id) return std::unexpected(marketplace::to_api_error(id.error()));
    auto raw = raw_definition(*document, *id);
    if (!raw) return marketplace_refusal("could not isolate MCP server `" + *id + "`");
    if (auto checked = mcp_definition_from_json(*id, *raw); !checked)
      return marketplace_refusal(std::move(checked.error()));
    out.emplace_back(std::move(*id), std::move(*raw));
  }
  return out;
}

}  // namespace

Reply<api::McpImportResult> import_mcp_definitions(const ExtensionContext& ctx, const api::McpImportReq& req) {
  if (auto checked = check_bundle(ctx, req); !checked) return std::unexpected(std::move(checked.error()));
  auto lock = take_install_lock(ctx);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto folder = marketplace::validate_folder_path(req.path);
  if (!folder) return std::unexpected(marketplace::to_api_error(folder.error()));
  auto declared = read_declaration(*folder);
  if (!declared) return std::unexpected(std::move(declared.error()));
  api::McpImportResult result;
  for (const auto& [id, raw] : *declared) {
    const auto file = extensions_mcp_dir(ctx.dirs()) / (id + ".json");
    if (auto written = marketplace::write_mcp_definition_file(file, id, raw); !written)
      return std::unexpected(marketplace::to_api_error(written.error()));
    result.ids.push_back(id);
  }
  return result;
}

}  // namespace vantro::engine::extensions
