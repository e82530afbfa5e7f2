// MCP status classification and the trust notice texts.
#include "vantro/permissions/mcp_notices.hpp"

#include <fmt/format.h>

#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::permissions {

McpFailureStatus classify_mcp_error(std::string error) {
  const std::string lower = common::ascii_lower(error);
  for (std::string_view needle :
       {"oauth authorization is required", "credential is not set", "unauthorized", "status 401", "status 403"})
    if (lower.find(needle) != std::string::npos) return mcp_status::AuthenticationRequired{std::move(error)};
  return mcp_status::Unavailable{std::move(error)};
}

McpTrustState mcp_trust_state(bool from_project, const std::string& id, const std::string& fingerprint,
                              const TrustedServers* trusted) {
  if (!from_project) return McpTrustState::NotNeeded;
  if (!trusted) return McpTrustState::Unconfirmed;
  auto it = trusted->find(id);
  if (it == trusted->end()) return McpTrustState::Unconfirmed;
  return it->second == fingerprint ? McpTrustState::Trusted : McpTrustState::Changed;
}

std::string mcp_risk_summary(const ServerRiskFacts& facts) {
  std::vector<std::string> phrases;
  if (facts.command) {
    phrases.push_back(fmt::format("会在你的机器上启动进程 `{}`", *facts.command));
    if (!facts.host) phrases.emplace_back("可能访问网络（本地进程，判不出来）");
  }
  if (facts.host) phrases.push_back(fmt::format("会访问网络（{}）", *facts.host));
  if (!facts.command && !facts.host) phrases.emplace_back("会访问网络（地址由模板决定）");
  if (!facts.credentials.empty())
    phrases.push_back(fmt::format("会拿到 {}", policy_core::join(facts.credentials, "、")));
  phrases.emplace_back(facts.from_project ? "来自本项目（随仓库分发，不是你装的）" : "你装在全局的");
  return policy_core::join(phrases, "；");
}

std::string mcp_trust_notice(const std::vector<UntrustedServer>& servers) {
  std::string out = fmt::format("本项目带了 {} 个 MCP server，在你确认之前不会启动：", servers.size());
  for (const auto& s : servers) {
    const bool warn = s.facts.from_project && s.facts.command && !s.facts.credentials.empty();
    out += fmt::format("\n  {}{}（{}）：{}", warn ? "⚠ " : "", s.id,
                       s.state == McpTrustState::Changed ? "定义已改动，先前的确认不再适用" : "尚未确认",
                       mcp_risk_summary(s.facts));
  }
  out += "\n确认某一个：`/mcp trust <id>`；看全部：`/mcp`";
  return out;
}

std::vector<std::string> untrusted_mcp_reasons(const std::vector<UntrustedServer>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers)
    out.push_back(fmt::format("{} ({}; the user can run `/mcp trust {}`)", s.id,
                              s.state == McpTrustState::Changed ? "its definition changed and needs confirming again"
                                                                : "it has not been confirmed yet",
                              s.id));
  return out;
}

}  // namespace vantro::permissions
