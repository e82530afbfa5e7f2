#include "vantro/mcp/refresh.hpp"

#include <condition_variable>
#include <set>

#include <fmt/format.h>
#include <mutex>
#include <thread>

#include "vantro/mcp/names.hpp"
#include "vantro/mcp/resolve.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::mcp {

namespace {

// Reports of one turn start; refreshes that outlive the wait still deliver into it harmlessly.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<ToolRefreshReport> reports;
};

}  // namespace

std::string definition_tag(const common::ServerDef& def, const std::filesystem::path& root) {
  if (auto resolved = resolved_fingerprint(def, root)) return *resolved;
  return fingerprint(def) + ":" + root.string();
}

bool needs_refresh(std::optional<std::chrono::system_clock::time_point> fetched_at,
                   std::chrono::system_clock::time_point now) {
  return !fetched_at || now - *fetched_at > std::chrono::hours(24);
}

ToolRefreshReport refresh_server_tools(McpRuntime& runtime, std::shared_ptr<const common::ServerDef> server,
                                       const std::filesystem::path& root, RefreshLimiter& limiter,
                                       bool project_trusted) {
  ToolRefreshReport report{definition_tag(*server, root), server, std::vector<ToolSpec>{}};
  const std::uint64_t forgotten = runtime.forget_count(server->id);
  limiter.acquire();
  auto resolved = resolve_server(ResolveContext::standard(root, project_trusted), *server, std::nullopt);
  if (!resolved) {
    report.outcome = std::unexpected(std::move(resolved.error()));
  } else if (auto connection = runtime.pool()->get(*server, *resolved, ConnectContext{root, {}, nullptr});
             !connection) {
    report.outcome = std::unexpected(std::move(connection.error()));
  } else if (auto listed = (*connection)->list_tools(); !listed) {
    report.outcome = std::unexpected(std::move(listed.error()));
  } else {
    report.outcome = offered_tool_specs(*listed, server->id);
  }
  limiter.release();
  // A server forgotten meanwhile stays forgotten: no status, no cached list, no pooled connection.
  if (!runtime.set_variant_status_since(server->id, report.tag,
                                        report.outcome ? McpRuntimeStatus{McpRuntimeStatus::Kind::Ready, {}}
                                                       : classify_mcp_error(report.outcome.error().message()),
                                        forgotten)) {
    runtime.pool()->evict(server->id);
    report.forgotten = true;
    return report;
  }
  if (report.outcome) {
    if (auto written = runtime.write_tool_cache(*server, root, *report.outcome, std::chrono::system_clock::now());
        !written) {
      telemetry::log(telemetry::Level::warn, "vantro::mcp",
                     "could not cache the tool list: " + written.error().message(), {{"server", server->id}});
    }
  }
  return report;
}

RefreshRound refresh_stale_servers(const std::shared_ptr<McpRuntime>& runtime, McpCatalog& catalog,
                                   const std::filesystem::path& root, bool project_trusted) {
  auto inbox = std::make_shared<Inbox>();
  auto stdio_limiter = std::make_shared<RefreshLimiter>(
      static_cast<std::ptrdiff_t>(std::max<std::uint64_t>(runtime->stdio_connect_limit, 1)));
  auto http_limiter = std::make_shared<RefreshLimiter>(
      static_cast<std::ptrdiff_t>(std::max<std::uint64_t>(runtime->http_connect_limit, 1)));
  std::size_t started = 0;
  const auto now = std::chrono::system_clock::now();
  const auto tick = std::chrono::steady_clock::now();
  std::vector<std::pair<std::string, std::string>> stale;  // (server id, key)
  for (const auto& server : catalog.servers) {
    if (server->enabled == false) continue;
    const auto cached = runtime->read_tool_cache(*server, root);
    // A server that announced a changed list is asked again now, not when the day-old cache runs out.
    if (!needs_refresh(cached ? std::optional(cached->second) : std::nullopt, now) &&
        !runtime->pool()->tools_outdated(server->id))
      continue;
    const std::string tag = definition_tag(*server, root);
    const std::string key = server->id + ":" + tag;
    stale.emplace_back(server->id, key);
    if (runtime->backing_off(key, tick)) continue;
    if (!runtime->begin_refresh(key)) continue;
    runtime->set_variant_status(server->id, tag, {McpRuntimeStatus::Kind::Connecting, {}});
    auto limiter = std::holds_alternative<common::ServerDef::Stdio>(server->transport) ? stdio_limiter : http_limiter;
    ++started;
    std::thread([runtime, server, root, limiter, inbox, key, project_trusted] {
      auto report = refresh_server_tools(*runtime, server, root, *limiter, project_trusted);
      if (report.outcome) runtime->clear_refresh_failures(key);
      else runtime->record_refresh_failure(key, std::chrono::steady_clock::now());
      runtime->end_refresh(key);
      std::lock_guard lock(inbox->mutex);
      inbox->reports.push_back(std::move(report));
      inbox->arrived.notify_all();
    }).detach();
  }
  RefreshRound round;
  {
    std::unique_lock lock(inbox->mutex);
    if (!inbox->arrived.wait_for(lock, runtime->refresh_wait, [&] { return inbox->reports.size() >= started; })) {
      telemetry::log(
          telemetry::Level::debug, "vantro::mcp",
          fmt::format("{} server(s) did not report a tool list within {}s; left for the next turn",
                      started - inbox->reports.size(), std::chrono::duration<double>(runtime->refresh_wait).count()));
    }
    round.reports = inbox->reports;
  }
  std::set<std::string> reported;
  std::map<std::string, std::vector<ToolSpec>> listed;
  for (const auto& report : round.reports) {
    reported.insert(report.server->id);
    if (report.forgotten) continue;
    runtime->record_connect_result(catalog, *report.server, report.tag, RefreshOutcome{report.outcome});
    if (report.outcome) listed.emplace(report.server->id, *report.outcome);
  }
  for (const auto& [id, key] : stale)
    if (!reported.contains(id) && runtime->in_flight(key)) round.pending.push_back(id);
  catalog.check_allow_lists(listed);
  return round;
}

}  // namespace vantro::mcp
