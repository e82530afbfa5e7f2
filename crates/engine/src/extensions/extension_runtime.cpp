// The per-engine extension context: the reaper flag, the warnings already shown, the token budget notice.
#include "extension_runtime.hpp"

#include <cmath>

#include "startup/thread_reserve.hpp"
#include "vantro/engine/mcp_host.hpp"
#include "vantro/mcp/catalog.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::engine {

ExtensionRuntime::ExtensionRuntime(std::shared_ptr<McpHost> mcp, std::filesystem::path hooks_file,
                                   std::shared_ptr<ToolWarnings> warnings, std::shared_ptr<ThreadReserve> threads)
    : mcp_(std::move(mcp)),
      hooks_file_(std::move(hooks_file)),
      warnings_(std::move(warnings)),
      threads_(std::move(threads)) {}

void ExtensionRuntime::start_reaper_once() {
  if (reaper_started_.exchange(true)) return;
  mcp_->pool()->spawn_reaper(
      [threads = threads_](std::function<void()> body) { return launch_thread(threads.get(), std::move(body)); });
}

void ExtensionRuntime::record_tool_warning(const std::filesystem::path& project, std::string_view code,
                                           std::string message, std::vector<agent::StartNotice>& notices) {
  const bool fresh = warnings_->record(project.string(), message);
  telemetry::log(telemetry::Level::warn, kEngineLogTarget, message, {{"code", std::string(code)}});
  if (fresh) notices.push_back({std::string(code), std::move(message), agent::NoticeLevel::Warn});
}

std::optional<std::string> mcp_tool_budget_notice(const mcp::McpCatalog& catalog,
                                                  std::optional<std::uint64_t> context_window) {
  const std::uint64_t total = catalog.total_tool_tokens();
  std::string summary = "约 " + std::to_string(total) + " token";
  if (context_window && *context_window != 0) {
    const float ratio = static_cast<float>(total) / static_cast<float>(*context_window);
    const float percent = 100.0f * ratio;
    // The default rounding mode sends an exact half to the even neighbour.
    summary += "，占上下文窗口的 " + std::to_string(static_cast<long long>(std::nearbyint(percent))) + "%";
    if (ratio < 0.1f) return std::nullopt;
  } else if (total < 15000) {
    return std::nullopt;
  }
  std::string largest;
  const auto costs = catalog.tool_token_estimates();
  for (std::size_t i = 0; i < costs.size() && i < 3; ++i) {
    if (i > 0) largest += "、";
    largest += costs[i].first + "（约 " + std::to_string(costs[i].second) + "）";
  }
  return "MCP 工具定义" + summary + "，而且**每一轮都要付一次**。占得最多的：" + largest +
         "。收窄的办法：在定义里写 `\"tools\": [\"只要这几个\"]`，或者 `/mcp off <id>` 关掉暂时不用的。";
}

}  // namespace vantro::engine
