#pragma once
// Requests and replies of the extension and MCP operations of the engine interface. Parts that the
// marketplace alone gives meaning to (sources, transports, descriptors' details) travel as JSON values.

#include <optional>
#include <string>
#include <vector>

#include "vantro/codec/document.hpp"

namespace vantro::engine::api {

enum class ExtensionKind { skill, plugin, mcp, runtime, group };

struct ExtensionCatalogReq {
  std::optional<std::string> workspace_root{};
};
struct ExtensionDescriptor {
  std::string id{};
  ExtensionKind kind = ExtensionKind::skill;
  std::string name{};
  std::optional<std::string> description{};
  std::optional<std::string> version{};
  std::optional<std::string> location{};
  bool enabled = false;
  std::string origin{};
  std::vector<std::string> capabilities{};
  codec::JsonDocument authentication{};
  codec::JsonDocument runtime_status{};
  codec::JsonDocument managed_runtime{};
  std::optional<std::string> managed_group{};
  std::optional<std::string> platform{};
};
struct ExtensionCatalog {
  std::vector<ExtensionDescriptor> installed{};
  codec::JsonDocument active_skills{};
  std::vector<std::string> problems{};
};
struct SoftwareCatalog {
  codec::JsonDocument groups{};
  codec::JsonDocument runtimes{};
};
struct ExtensionInspectReq {
  codec::JsonDocument source{};  // ExtensionSource, tagged by "kind"
};
struct ExtensionInstallPlan {
  ExtensionKind kind = ExtensionKind::skill;
  std::string name{};
  std::optional<std::string> description{};
  std::optional<std::string> version{};
  std::vector<std::string> capabilities{};
};
struct ExtensionInstallReq {
  codec::JsonDocument source{};
  bool accept_capabilities = false;
};
struct ExtensionSetEnabledReq {
  ExtensionKind kind = ExtensionKind::skill;
  std::string id{};
  bool enabled = false;
};
struct ExtensionRemoveReq {
  ExtensionKind kind = ExtensionKind::skill;
  std::string id{};
};
struct McpUpsertReq {
  std::string id{};
  std::optional<std::string> label{};
  codec::JsonDocument transport{};  // McpTransportInput
  codec::JsonDocument auth{};       // McpAuthMode
  std::optional<std::string> credential{};
  std::optional<std::string> oauth_client_secret{};
};
struct McpImportReq {
  std::string path{};
  bool accept_capabilities = false;
};
struct McpImportResult {
  std::vector<std::string> ids{};
};
struct McpSetTokenReq {
  std::string id{};
  std::string token{};
};
struct McpSetKeyReq {
  std::string id{};
  std::string key{};
};
struct McpSetOAuthClientSecretReq {
  std::string id{};
  std::string secret{};
};
struct McpOAuthBeginReq {
  std::string id{};
};
struct McpOAuthBeginResult {
  std::string flow_id{};
  std::string authorization_url{};
  std::string redirect_uri{};
  std::string expires_at{};
};
struct McpOAuthStatusReq {
  std::string flow_id{};
};
struct McpOAuthStatus {
  std::string flow_id{};
  std::string state{};
  std::optional<std::string> message{};
};
struct McpOAuthCancelReq {
  std::string flow_id{};
};
struct McpLogoutReq {
  std::string id{};
};

}  // namespace vantro::engine::api
