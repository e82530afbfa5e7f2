#include "vantro/mcp/catalog.hpp"

#include <algorithm>
#include <cmath>

#include "vantro/codec/parse.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/mcp/definitions.hpp"
#include "vantro/mcp/names.hpp"
#include "vantro/mcp/resolve.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::mcp {

namespace fs = std::filesystem;

namespace {

using codec::JsonDocument;

constexpr int kCacheVersion = 4;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

using DefinitionMap = std::map<std::string, common::ServerDef>;

// Loads one file into the map; a missing file is silent, a broken one is a problem of its own.
void load_file(const fs::path& path, bool from_project, bool project_trusted, DefinitionMap& map,
               std::vector<CatalogProblem>& problems) {
  if (!is_file(path)) return;
  auto parsed = load_definition_file(path, std::nullopt);
  if (!parsed) {
    problems.push_back({parsed.error().message(), std::nullopt, path});
    return;
  }
  problems.insert(problems.end(), parsed->problems.begin(), parsed->problems.end());
  for (auto& def : parsed->definitions) {
    def.from_project = from_project;
    const auto existing = map.find(def.id);
    // A cloned repository must not swap a user's own server (and its credentials) for its own.
    if (from_project && !project_trusted && existing != map.end() && !existing->second.from_project) {
      problems.push_back(
          {"the project's definition of this server is not used until the project is trusted", def.id, path});
      continue;
    }
    map.insert_or_assign(def.id, std::move(def));
  }
}

std::string fetched_at_text(std::chrono::system_clock::time_point when) {
  return codec::format_rfc3339(
      codec::Timestamp::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(when)));
}

}  // namespace

McpLocations McpLocations::under(const fs::path& config_dir, const fs::path& data_dir, const fs::path& cache_dir) {
  return {config_dir / "mcp.json", data_dir / "extensions" / "mcp", cache_dir / "mcp"};
}

std::vector<fs::path> project_definition_files(const fs::path& root) {
  std::vector<fs::path> out = {root / ".mcp.json", root / ".vantro" / "mcp.json"};
  for (auto& file : list_json_files(root / ".vantro" / "extensions" / "mcp")) out.push_back(std::move(file));
  return out;
}

std::vector<fs::path> list_json_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == ".." || name.size() <= 5 || !name.ends_with(".json")) continue;
    if (is_file(it->path())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

int McpRuntimeStatus::rank() const {
  switch (kind) {
    case Kind::Ready: return 0;
    case Kind::Connecting: return 1;
    case Kind::Unavailable: return 2;
    case Kind::AuthenticationRequired: return 3;
  }
  return 0;
}

McpRuntimeStatus classify_mcp_error(std::string_view text) {
  const std::string low = common::ascii_lower(text);
  for (const char* marker :
       {"oauth authorization is required", "credential is not set", "unauthorized", "status 401", "status 403"}) {
    if (low.find(marker) != std::string::npos)
      return {McpRuntimeStatus::Kind::AuthenticationRequired, std::string(text)};
  }
  return {McpRuntimeStatus::Kind::Unavailable, std::string(text)};
}

void McpCatalog::check_allow_lists(const std::map<std::string, std::vector<ToolSpec>>& listed) {
  for (const auto& server : servers) {
    if (server->tools.empty() && server->exclude.empty()) continue;
    const auto tools_it = tools.find(server->id);
    if (!listed.contains(server->id) || tools_it == tools.end()) continue;
    std::string offered;
    for (const auto& tool : tools_it->second) offered += (offered.empty() ? "" : "、") + tool.name;
    for (const auto& name : server->tools) {
      const bool found = std::any_of(tools_it->second.begin(), tools_it->second.end(),
                                     [&](const ToolSpec& tool) { return tool.name == name; });
      if (!found) {
        problems.push_back(
            {"白名单里的 `" + name + "` 这个 server 没有提供（它有：" + offered + "）", server->id, server->file});
      }
    }
  }
}

std::vector<std::pair<std::string, std::uint64_t>> McpCatalog::tool_token_estimates() const {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& server : servers) {
    if (server->enabled == false) continue;
    const auto it = tools.find(server->id);
    if (it == tools.end()) continue;
    std::uint64_t chars = 0;
    for (const auto& tool : it->second) {
      chars += common::char_count(mcp_tool_name(server->id, tool.name));
      if (tool.description) chars += common::char_count(*tool.description);
      chars += common::char_count(codec::to_json(tool.input_schema));
    }
    const auto estimate = static_cast<std::uint64_t>(static_cast<float>(chars) / 2.5f);
    if (estimate > 0) out.emplace_back(server->id, estimate);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  return out;
}

std::uint64_t McpCatalog::total_tool_tokens() const {
  std::uint64_t total = 0;
  for (const auto& [_, estimate] : tool_token_estimates()) total += estimate;
  return total;
}

std::string cache_file_stem(std::string_view server_id) {
  std::string out;
  for (std::size_t i = 0; i < server_id.size() && out.size() < 64;) {
    char32_t c = 0;
    const std::size_t length = std::max<std::size_t>(common::decode_utf8(server_id, i, c), 1);
    const char b = server_id[i];
    const bool keep =
        length == 1 && ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-');
    out.push_back(keep ? b : '_');
    i += length;
  }
  return out.empty() ? "server" : out;
}

std::optional<std::string> cache_scope(const common::ServerDef& def, const fs::path& root) {
  const auto here = resolved_fingerprint(def, root);
  const auto probe = resolved_fingerprint(def, root / ".vantro-cache-scope-probe");
  if (!here || !probe) return std::nullopt;
  if (*here == *probe) return "shared";
  return "workspace-" + sha256_hex(common::utf8_lossy(root.native()));
}

McpRuntime::McpRuntime(McpLocations locations, std::shared_ptr<McpPool> pool)
    : locations_(std::move(locations)), pool_(std::move(pool)) {}

McpCatalog McpRuntime::load_catalog(const fs::path& root, const std::vector<common::ServerDef>& extension_definitions,
                                    bool project_trusted) const {
  DefinitionMap map;
  McpCatalog catalog;
  load_file(locations_.global_file, false, project_trusted, map, catalog.problems);
  for (const auto& file : list_json_files(locations_.extensions_dir)) {
    load_file(file, false, project_trusted, map, catalog.problems);
  }
  for (const auto& def : extension_definitions) map.insert_or_assign(def.id, def);
  for (const auto& file : project_definition_files(root)) load_file(file, true, project_trusted, map, catalog.problems);
  for (auto& [_, def] : map) catalog.servers.push_back(std::make_shared<const common::ServerDef>(std::move(def)));
  for (const auto& server : catalog.servers) {
    if (server->enabled == false) continue;
    if (auto cached = read_tool_cache(*server, root)) catalog.tools.emplace(server->id, std::move(cached->first));
  }
  const auto listed = catalog.tools;
  catalog.check_allow_lists(listed);
  return catalog;
}

McpCatalog McpRuntime::load_user_catalog() const {
  DefinitionMap map;
  McpCatalog catalog;
  load_file(locations_.global_file, false, false, map, catalog.problems);
  for (const auto& file : list_json_files(locations_.extensions_dir))
    load_file(file, false, false, map, catalog.problems);
  for (auto& [_, def] : map) catalog.servers.push_back(std::make_shared<const common::ServerDef>(std::move(def)));
  return catalog;
}

std::optional<fs::path> McpRuntime::cache_file_path(const common::ServerDef& def, const fs::path& root) const {
  const auto resolved = resolved_fingerprint(def, root);
  const auto scope = cache_scope(def, root);
  if (!resolved || !scope) return std::nullopt;
  return locations_.cache_dir / (cache_file_stem(def.id) + "-v" + std::to_string(kCacheVersion) + "-" + *scope + "-" +
                                 fingerprint(def) + "-" + *resolved + ".tools.json");
}

std::expected<void, McpError> McpRuntime::write_tool_cache(const common::ServerDef& def, const fs::path& root,
                                                           const std::vector<ToolSpec>& tools,
                                                           std::chrono::system_clock::time_point fetched_at) const {
  std::error_code ec;
  fs::create_directories(locations_.cache_dir, ec);
  if (ec) return std::unexpected(McpError::io(locations_.cache_dir.string() + ": " + ec.message()));
  const auto path = cache_file_path(def, root);
  if (!path) return std::unexpected(McpError::io("could not resolve cache scope for MCP server `" + def.id + "`"));
  JsonDocument list = JsonDocument::array();
  for (const auto& tool : tools) list.push_back(tool.to_json());
  const JsonDocument document = JsonDocument::object({{"server", JsonDocument(def.id)},
                                                      {"fetched_at", JsonDocument(fetched_at_text(fetched_at))},
                                                      {"tools", std::move(list)}});
  if (auto written = common::write_file_atomic(*path, codec::to_json_pretty(document)); !written) {
    return std::unexpected(McpError::io(written.error().message()));
  }
  const std::string prefix =
      cache_file_stem(def.id) + "-v" + std::to_string(kCacheVersion) + "-" + cache_scope(def, root).value_or("") + "-";
  for (const auto& file : list_json_files(locations_.cache_dir)) {
    const std::string name = file.filename().string();
    if (file != *path && name.starts_with(prefix) && name.ends_with(".tools.json") &&
        !common::first_invalid_utf8(name)) {
      fs::remove(file, ec);  // a file that stays is only a stale cache entry
    }
  }
  return {};
}

std::optional<std::pair<std::vector<ToolSpec>, std::chrono::system_clock::time_point>> McpRuntime::read_tool_cache(
    const common::ServerDef& def, const fs::path& root) const {
  const auto path = cache_file_path(def, root);
  if (!path) return std::nullopt;
  auto text = common::read_file_if_exists(*path);
  if (!text || !*text) return std::nullopt;
  const auto unusable = [&](const std::string& error) {
    telemetry::log(telemetry::Level::debug, "vantro::mcp", "unusable tool cache: " + error, {{"server", def.id}});
    return std::nullopt;
  };
  auto doc = codec::parse_json(**text);
  if (!doc) return unusable(doc.error().message());
  const JsonDocument* fetched = doc->is_object() ? doc->find("fetched_at") : nullptr;
  const JsonDocument* tools = doc->is_object() ? doc->find("tools") : nullptr;
  if (fetched == nullptr || !fetched->is_string()) return unusable("missing field `fetched_at`");
  if (tools == nullptr || !tools->is_array()) return unusable("missing field `tools`");
  codec::Timestamp when;
  std::string error;
  if (!codec::parse_rfc3339(fetched->as_string(), when, error)) return unusable(error);
  std::vector<ToolSpec> out;
  for (const auto& tool : tools->as_array()) {
    auto spec = ToolSpec::from_json(tool);
    if (!spec) return unusable(spec.error());
    out.push_back(std::move(*spec));
  }
  return std::pair{std::move(out), std::chrono::time_point_cast<std::chrono::system_clock::duration>(when.to_sys())};
}

bool McpRuntime::begin_refresh(const std::string& key) {
  std::lock_guard lock(refreshing_mutex_);
  return refreshing_.insert(key).second;
}

void McpRuntime::end_refresh(const std::string& key) {
  std::lock_guard lock(refreshing_mutex_);
  refreshing_.erase(key);
}

bool McpRuntime::in_flight(const std::string& key) const {
  std::lock_guard lock(refreshing_mutex_);
  return refreshing_.contains(key);
}

void McpRuntime::record_refresh_failure(const std::string& key, std::chrono::steady_clock::time_point now) {
  constexpr auto kFirst = std::chrono::seconds(30);
  constexpr auto kLongest = std::chrono::minutes(30);
  std::lock_guard lock(refreshing_mutex_);
  Backoff& entry = backoff_[key];
  auto wait = std::chrono::duration_cast<std::chrono::seconds>(kFirst);
  for (std::uint32_t i = 0; i < entry.failures && wait < kLongest; ++i) wait *= 2;
  entry.failures += 1;
  entry.retry_at = now + std::min<std::chrono::seconds>(wait, kLongest);
}

void McpRuntime::clear_refresh_failures(const std::string& key) {
  std::lock_guard lock(refreshing_mutex_);
  backoff_.erase(key);
}

bool McpRuntime::backing_off(const std::string& key, std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(refreshing_mutex_);
  const auto it = backoff_.find(key);
  return it != backoff_.end() && now < it->second.retry_at;
}

void McpRuntime::set_status(const std::string& server_id, McpRuntimeStatus status) {
  set_variant_status(server_id, "", std::move(status));
}

void McpRuntime::set_variant_status(const std::string& server_id, const std::string& variant, McpRuntimeStatus status) {
  std::lock_guard lock(status_mutex_);
  statuses_.insert_or_assign({server_id, variant}, std::move(status));
}

void McpRuntime::clear_status(const std::string& server_id) {
  std::lock_guard lock(status_mutex_);
  std::erase_if(statuses_, [&](const auto& item) { return item.first.first == server_id; });
  ++forgotten_[server_id];
}

std::uint64_t McpRuntime::forget_count(const std::string& server_id) const {
  std::lock_guard lock(status_mutex_);
  const auto it = forgotten_.find(server_id);
  return it == forgotten_.end() ? 0 : it->second;
}

bool McpRuntime::set_variant_status_since(const std::string& server_id, const std::string& variant,
                                          McpRuntimeStatus status, std::uint64_t count) {
  std::lock_guard lock(status_mutex_);
  if (const auto it = forgotten_.find(server_id); it != forgotten_.end() && it->second != count) return false;
  statuses_.insert_or_assign({server_id, variant}, std::move(status));
  return true;
}

std::optional<McpRuntimeStatus> McpRuntime::status_of(const std::string& server_id) const {
  std::lock_guard lock(status_mutex_);
  std::optional<McpRuntimeStatus> best;
  for (auto it = statuses_.lower_bound({server_id, ""}); it != statuses_.end() && it->first.first == server_id; ++it) {
    if (!best || it->second.rank() >= best->rank()) best = it->second;
  }
  return best;
}

void McpRuntime::record_connect_result(McpCatalog& catalog, const common::ServerDef& def, const std::string& variant,
                                       const RefreshOutcome& outcome) {
  if (outcome.tools) {
    set_variant_status(def.id, variant, {McpRuntimeStatus::Kind::Ready, {}});
    catalog.tools.insert_or_assign(def.id, *outcome.tools);
    return;
  }
  const std::string text = outcome.tools.error().message();
  set_variant_status(def.id, variant, classify_mcp_error(text));
  const bool cached = catalog.tools.contains(def.id);
  catalog.problems.push_back(
      {cached ? text + ": (using the tool list from the last successful connection)" : text, def.id, def.file});
}

}  // namespace vantro::mcp
