#pragma once
// Requests and replies of the extension and MCP operations of the engine interface: the catalogue of
// installed extensions, install plans and sources, MCP server definitions, their secrets and their OAuth
// sign-in. Requests that carry a secret (a token, a key, a client secret) are never echoed: no reply
// below has a field for one.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"

namespace vantro::engine::api {

enum class ExtensionKind { skill, plugin, mcp, runtime, group };
constexpr auto describe(codec::tag_t<ExtensionKind>) {
  return codec::unit_enum<ExtensionKind>("ExtensionKind", "skill", "plugin", "mcp", "runtime", "group");
}

enum class InstallStatus { not_installed, downloading, ready, error };
constexpr auto describe(codec::tag_t<InstallStatus>) {
  return codec::unit_enum<InstallStatus>("InstallStatus", "not_installed", "downloading", "ready", "error");
}

// Where an extension is installed from.
namespace extension_source {
struct Github {
  std::string repository{};
  bool operator==(const Github&) const = default;
};
struct Local {
  std::string path{};
  bool operator==(const Local&) const = default;
};
constexpr auto describe(codec::tag_t<Github>) {
  return codec::record<Github>("Github", codec::required("repository", &Github::repository));
}
constexpr auto describe(codec::tag_t<Local>) {
  return codec::record<Local>("Local", codec::required("path", &Local::path));
}
constexpr auto describe(codec::tag_t<std::variant<Github, Local>>) {
  return codec::internally_tagged<std::variant<Github, Local>>(
      "ExtensionSource", "kind", codec::variant<Github>("github"), codec::variant<Local>("local"));
}
}  // namespace extension_source
using ExtensionSource = std::variant<extension_source::Github, extension_source::Local>;

// One thing an extension brings or may do: a skill, an agent, an MCP server run as a process or reached
// over the network, or a tool.
namespace extension_capability {
struct Skill {
  std::string name{};
  bool operator==(const Skill&) const = default;
};
struct Agent {
  std::string name{};
  bool operator==(const Agent&) const = default;
};
// `secrets`: every vault entry ("keyring:NAME") and environment variable ("env:NAME") the server is given.
struct Process {
  std::string server{};
  std::string command{};
  std::vector<std::string> args{};
  std::vector<std::string> secrets{};
  bool operator==(const Process&) const = default;
};
struct Network {
  std::string server{};
  std::string url{};
  std::vector<std::string> secrets{};
  bool operator==(const Network&) const = default;
};
struct Tool {
  std::string name{};
  bool operator==(const Tool&) const = default;
};
constexpr auto describe(codec::tag_t<Skill>) {
  return codec::record<Skill>("Skill", codec::required("name", &Skill::name));
}
constexpr auto describe(codec::tag_t<Agent>) {
  return codec::record<Agent>("Agent", codec::required("name", &Agent::name));
}
constexpr auto describe(codec::tag_t<Process>) {
  return codec::record<Process>("Process", codec::required("server", &Process::server),
                                codec::required("command", &Process::command), codec::required("args", &Process::args),
                                codec::omissible("secrets", &Process::secrets));
}
constexpr auto describe(codec::tag_t<Network>) {
  return codec::record<Network>("Network", codec::required("server", &Network::server),
                                codec::required("url", &Network::url), codec::omissible("secrets", &Network::secrets));
}
constexpr auto describe(codec::tag_t<Tool>) {
  return codec::record<Tool>("Tool", codec::required("name", &Tool::name));
}
constexpr auto describe(codec::tag_t<std::variant<Skill, Agent, Process, Network, Tool>>) {
  return codec::internally_tagged<std::variant<Skill, Agent, Process, Network, Tool>>(
      "ExtensionCapability", "kind", codec::variant<Skill>("skill"), codec::variant<Agent>("agent"),
      codec::variant<Process>("process"), codec::variant<Network>("network"), codec::variant<Tool>("tool"));
}
}  // namespace extension_capability
using ExtensionCapability =
    std::variant<extension_capability::Skill, extension_capability::Agent, extension_capability::Process,
                 extension_capability::Network, extension_capability::Tool>;

// How the engine authenticates to an MCP server reached over HTTP. Only whether a client secret exists
// is told, never the secret.
namespace mcp_auth_mode {
struct None {
  bool operator==(const None&) const = default;
};
struct Bearer {
  bool operator==(const Bearer&) const = default;
};
struct ApiKey {
  std::string header{};
  bool operator==(const ApiKey&) const = default;
};
struct OAuth {
  std::optional<std::string> client_id{};
  bool has_client_secret = false;
  std::vector<std::string> scopes{};
  bool operator==(const OAuth&) const = default;
};
constexpr auto describe(codec::tag_t<ApiKey>) {
  return codec::record<ApiKey>("ApiKey", codec::required("header", &ApiKey::header));
}
constexpr auto describe(codec::tag_t<OAuth>) {
  return codec::record<OAuth>("OAuth", codec::nullable("client_id", &OAuth::client_id),
                              codec::required("has_client_secret", &OAuth::has_client_secret),
                              codec::required("scopes", &OAuth::scopes));
}
constexpr auto describe(codec::tag_t<std::variant<None, Bearer, ApiKey, OAuth>>) {
  return codec::internally_tagged<std::variant<None, Bearer, ApiKey, OAuth>>(
      "McpAuthMode", "kind", codec::unit<None>("none"), codec::unit<Bearer>("bearer"),
      codec::variant<ApiKey>("api_key"), codec::variant<OAuth>("oauth"));
}
}  // namespace mcp_auth_mode
using McpAuthMode =
    std::variant<mcp_auth_mode::None, mcp_auth_mode::Bearer, mcp_auth_mode::ApiKey, mcp_auth_mode::OAuth>;

// The live connection state of an MCP server.
namespace mcp_runtime_status {
struct Connecting {
  bool operator==(const Connecting&) const = default;
};
struct Ready {
  bool operator==(const Ready&) const = default;
};
struct AuthenticationRequired {
  std::string message{};
  bool operator==(const AuthenticationRequired&) const = default;
};
struct Unavailable {
  std::string message{};
  bool operator==(const Unavailable&) const = default;
};
constexpr auto describe(codec::tag_t<AuthenticationRequired>) {
  return codec::record<AuthenticationRequired>("AuthenticationRequired",
                                               codec::required("message", &AuthenticationRequired::message));
}
constexpr auto describe(codec::tag_t<Unavailable>) {
  return codec::record<Unavailable>("Unavailable", codec::required("message", &Unavailable::message));
}
constexpr auto describe(codec::tag_t<std::variant<Connecting, Ready, AuthenticationRequired, Unavailable>>) {
  return codec::internally_tagged<std::variant<Connecting, Ready, AuthenticationRequired, Unavailable>>(
      "McpRuntimeStatus", "status", codec::unit<Connecting>("connecting"), codec::unit<Ready>("ready"),
      codec::variant<AuthenticationRequired>("authentication_required"), codec::variant<Unavailable>("unavailable"));
}
}  // namespace mcp_runtime_status
using McpRuntimeStatus = std::variant<mcp_runtime_status::Connecting, mcp_runtime_status::Ready,
                                      mcp_runtime_status::AuthenticationRequired, mcp_runtime_status::Unavailable>;

// How the engine reaches a server that the user adds or edits.
namespace mcp_transport_input {
struct Stdio {
  std::string command{};
  std::vector<std::string> args{};
  bool operator==(const Stdio&) const = default;
};
struct Http {
  std::string url{};
  bool operator==(const Http&) const = default;
};
constexpr auto describe(codec::tag_t<Stdio>) {
  return codec::record<Stdio>("Stdio", codec::required("command", &Stdio::command),
                              codec::required("args", &Stdio::args));
}
constexpr auto describe(codec::tag_t<Http>) { return codec::record<Http>("Http", codec::required("url", &Http::url)); }
constexpr auto describe(codec::tag_t<std::variant<Stdio, Http>>) {
  return codec::internally_tagged<std::variant<Stdio, Http>>(
      "McpTransportInput", "kind", codec::variant<Stdio>("stdio"), codec::variant<Http>("http"));
}
}  // namespace mcp_transport_input
using McpTransportInput = std::variant<mcp_transport_input::Stdio, mcp_transport_input::Http>;

// The state of an MCP sign-in flow.
namespace mcp_oauth_flow_status {
struct Pending {
  bool operator==(const Pending&) const = default;
};
struct Succeeded {
  bool operator==(const Succeeded&) const = default;
};
struct Failed {
  std::string message{};
  bool operator==(const Failed&) const = default;
};
struct Expired {
  bool operator==(const Expired&) const = default;
};
struct Cancelled {
  bool operator==(const Cancelled&) const = default;
};
constexpr auto describe(codec::tag_t<Failed>) {
  return codec::record<Failed>("Failed", codec::required("message", &Failed::message));
}
constexpr auto describe(codec::tag_t<std::variant<Pending, Succeeded, Failed, Expired, Cancelled>>) {
  return codec::internally_tagged<std::variant<Pending, Succeeded, Failed, Expired, Cancelled>>(
      "McpOAuthFlowStatus", "status", codec::unit<Pending>("pending"), codec::unit<Succeeded>("succeeded"),
      codec::variant<Failed>("failed"), codec::unit<Expired>("expired"), codec::unit<Cancelled>("cancelled"));
}
}  // namespace mcp_oauth_flow_status
using McpOAuthFlowStatus =
    std::variant<mcp_oauth_flow_status::Pending, mcp_oauth_flow_status::Succeeded, mcp_oauth_flow_status::Failed,
                 mcp_oauth_flow_status::Expired, mcp_oauth_flow_status::Cancelled>;

// Where an installed extension came from; `installed_at` is kept as the text it was stored with.
struct ExtensionOrigin {
  std::optional<std::string> repository{};
  std::optional<std::string> git_ref{};
  std::optional<std::string> subpath{};
  std::optional<std::string> local_path{};
  std::string installed_at{};
  bool operator==(const ExtensionOrigin&) const = default;
};
constexpr auto describe(codec::tag_t<ExtensionOrigin>) {
  using namespace codec;
  using R = ExtensionOrigin;
  return record<R>("ExtensionOrigin", nullable("repository", &R::repository), nullable("git_ref", &R::git_ref),
                   nullable("subpath", &R::subpath), nullable("local_path", &R::local_path),
                   required("installed_at", &R::installed_at));
}

// The install state of a managed runtime.
struct ManagedRuntimeStatus {
  InstallStatus install_status = InstallStatus::not_installed;
  std::optional<std::string> available_version{};
  std::optional<std::string> installed_version{};
  std::optional<std::string> homepage{};
  std::optional<std::string> source_url{};
  std::optional<std::string> source_sha256{};
  std::optional<std::string> license{};
  std::optional<std::uint64_t> download_size_bytes{};
  std::optional<std::string> status_message{};
  bool operator==(const ManagedRuntimeStatus&) const = default;
};
constexpr auto describe(codec::tag_t<ManagedRuntimeStatus>) {
  using namespace codec;
  using R = ManagedRuntimeStatus;
  return record<R>("ManagedRuntimeStatus", required("install_status", &R::install_status),
                   nullable("available_version", &R::available_version),
                   nullable("installed_version", &R::installed_version), nullable("homepage", &R::homepage),
                   nullable("source_url", &R::source_url), nullable("source_sha256", &R::source_sha256),
                   nullable("license", &R::license), nullable("download_size_bytes", &R::download_size_bytes),
                   nullable("status_message", &R::status_message));
}

// One dependency of an extension group.
struct ManagedDependencyStatus {
  std::string id{};
  std::string name{};
  bool required = false;
  InstallStatus install_status = InstallStatus::not_installed;
  std::optional<std::string> installed_version{};
  bool operator==(const ManagedDependencyStatus&) const = default;
};
constexpr auto describe(codec::tag_t<ManagedDependencyStatus>) {
  using namespace codec;
  using R = ManagedDependencyStatus;
  return record<R>("ManagedDependencyStatus", codec::required("id", &R::id), codec::required("name", &R::name),
                   codec::required("required", &R::required), codec::required("install_status", &R::install_status),
                   nullable("installed_version", &R::installed_version));
}

struct ManagedExtensionGroupStatus {
  std::vector<ManagedDependencyStatus> dependencies{};
  std::optional<std::string> status_message{};
  bool operator==(const ManagedExtensionGroupStatus&) const = default;
};
constexpr auto describe(codec::tag_t<ManagedExtensionGroupStatus>) {
  using namespace codec;
  using R = ManagedExtensionGroupStatus;
  return record<R>("ManagedExtensionGroupStatus", required("dependencies", &R::dependencies),
                   nullable("status_message", &R::status_message));
}

// Whether something runs on this host's operating system and processor.
struct ExtensionPlatformStatus {
  std::string os{};
  std::string arch{};
  bool supported = false;
  std::optional<std::string> message{};
  std::vector<std::string> alternatives{};
  bool operator==(const ExtensionPlatformStatus&) const = default;
};
constexpr auto describe(codec::tag_t<ExtensionPlatformStatus>) {
  using namespace codec;
  using R = ExtensionPlatformStatus;
  return record<R>("ExtensionPlatformStatus", required("os", &R::os), required("arch", &R::arch),
                   required("supported", &R::supported), nullable("message", &R::message),
                   required("alternatives", &R::alternatives));
}

struct ActiveSkill {
  std::string name{};
  std::string description{};
  std::string source_path{};
  bool operator==(const ActiveSkill&) const = default;
};
constexpr auto describe(codec::tag_t<ActiveSkill>) {
  using namespace codec;
  using R = ActiveSkill;
  return record<R>("ActiveSkill", required("name", &R::name), required("description", &R::description),
                   required("source_path", &R::source_path));
}

// One installed extension. Every key is written; an absent value is written as null.
struct ExtensionDescriptor {
  std::string id{};
  ExtensionKind kind = ExtensionKind::skill;
  std::string name{};
  std::optional<std::string> description{};
  std::optional<std::string> version{};
  std::string location{};
  bool enabled = false;
  std::optional<ExtensionOrigin> origin{};
  std::vector<ExtensionCapability> capabilities{};
  std::optional<McpAuthMode> authentication{};
  std::optional<McpRuntimeStatus> runtime_status{};
  std::optional<ManagedRuntimeStatus> managed_runtime{};
  std::optional<ManagedExtensionGroupStatus> managed_group{};
  std::optional<ExtensionPlatformStatus> platform{};
  bool operator==(const ExtensionDescriptor&) const = default;
};
constexpr auto describe(codec::tag_t<ExtensionDescriptor>) {
  using namespace codec;
  using R = ExtensionDescriptor;
  return record<R>("ExtensionDescriptor", required("id", &R::id), required("kind", &R::kind),
                   required("name", &R::name), nullable("description", &R::description),
                   nullable("version", &R::version), required("location", &R::location),
                   required("enabled", &R::enabled), nullable("origin", &R::origin),
                   required("capabilities", &R::capabilities), nullable("authentication", &R::authentication),
                   nullable("runtime_status", &R::runtime_status), nullable("managed_runtime", &R::managed_runtime),
                   nullable("managed_group", &R::managed_group), nullable("platform", &R::platform));
}

struct ExtensionCatalogReq {
  std::optional<std::string> workspace_root{};
  bool operator==(const ExtensionCatalogReq&) const = default;
};
constexpr auto describe(codec::tag_t<ExtensionCatalogReq>) {
  return codec::record<ExtensionCatalogReq>("ExtensionCatalogReq",
                                            codec::nullable("workspace_root", &ExtensionCatalogReq::workspace_root));
}
struct ExtensionCatalog {
  std::vector<ExtensionDescriptor> installed{};
  std::vector<ActiveSkill> active_skills{};
  std::vector<std::string> problems{};
  bool operator==(const ExtensionCatalog&) const = default;
};
constexpr auto describe(codec::tag_t<ExtensionCatalog>) {
  using namespace codec;
  using R = ExtensionCatalog;
  return record<R>("ExtensionCatalog", required("installed", &R::installed),
                   required("active_skills", &R::active_skills), required("problems", &R::problems));
}

// Which managed software to install: a group of runtimes, or one runtime.
namespace software_install {
struct Group {
  std::string group{};
  bool operator==(const Group&) const = default;
};
struct Runtime {
  std::string id{};
  bool operator==(const Runtime&) const = default;
};
constexpr auto describe(codec::tag_t<Group>) {
  return codec::record<Group>("Group", codec::required("group", &Group::group));
}
constexpr auto describe(codec::tag_t<Runtime>) {
  return codec::record<Runtime>("Runtime", codec::required("id", &Runtime::id));
}
constexpr auto describe(codec::tag_t<std::variant<Group, Runtime>>) {
  return codec::internally_tagged<std::variant<Group, Runtime>>(
      "SoftwareInstall", "kind", codec::variant<Group>("group"), codec::variant<Runtime>("runtime"));
}
}  // namespace software_install
using SoftwareInstall = std::variant<software_install::Group, software_install::Runtime>;

// One piece of managed software the catalogue recommends.
struct SoftwareRecommendation {
  std::string id{};
  std::string name{};
  std::string description{};
  SoftwareInstall install{};
  std::vector<std::string> tools{};
  ExtensionPlatformStatus platform{};
  InstallStatus install_status = InstallStatus::not_installed;
  bool enabled = false;
  std::optional<std::string> version{};
  std::optional<std::uint64_t> download_size_bytes{};
  std::optional<std::string> license{};
  std::optional<std::string> homepage{};
  std::optional<std::string> status_message{};
  bool operator==(const SoftwareRecommendation&) const = default;
};
constexpr auto describe(codec::tag_t<SoftwareRecommendation>) {
  using namespace codec;
  using R = SoftwareRecommendation;
  return record<R>("SoftwareRecommendation", required("id", &R::id), required("name", &R::name),
                   required("description", &R::description), required("install", &R::install),
                   required("tools", &R::tools), required("platform", &R::platform),
                   required("install_status", &R::install_status), required("enabled", &R::enabled),
                   nullable("version", &R::version), nullable("download_size_bytes", &R::download_size_bytes),
                   nullable("license", &R::license), nullable("homepage", &R::homepage),
                   nullable("status_message", &R::status_message));
}
struct SoftwareCatalog {
  std::vector<SoftwareRecommendation> recommended{};
  bool operator==(const SoftwareCatalog&) const = default;
};
constexpr auto describe(codec::tag_t<SoftwareCatalog>) {
  return codec::record<SoftwareCatalog>("SoftwareCatalog",
                                        codec::required("recommended", &SoftwareCatalog::recommended));
}

struct ExtensionInspectReq {
  ExtensionSource source{};
  bool operator==(const ExtensionInspectReq&) const = default;
};
constexpr auto describe(codec::tag_t<ExtensionInspectReq>) {
  return codec::record<ExtensionInspectReq>("ExtensionInspectReq",
                                            codec::required("source", &ExtensionInspectReq::source));
}
// What installing a source would bring.
struct ExtensionInstallPlan {
  ExtensionKind kind = ExtensionKind::skill;
  std::string name{};
  std::optional<std::string> description{};
  std::optional<std::string> version{};
  std::vector<ExtensionCapability> capabilities{};
  bool operator==(const ExtensionInstallPlan&) const = default;
};
constexpr auto describe(codec::tag_t<ExtensionInstallPlan>) {
  using namespace codec;
  using R = ExtensionInstallPlan;
  return record<R>("ExtensionInstallPlan", required("kind", &R::kind), required("name", &R::name),
                   nullable("description", &R::description), nullable("version", &R::version),
                   required("capabilities", &R::capabilities));
}
// `accept_capabilities`: the user accepts that the extension's MCP servers run processes or reach the
// network.
struct ExtensionInstallReq {
  ExtensionSource source{};
  bool accept_capabilities = false;
  bool operator==(const ExtensionInstallReq&) const = default;
};
constexpr auto describe(codec::tag_t<ExtensionInstallReq>) {
  using namespace codec;
  using R = ExtensionInstallReq;
  return record<R>("ExtensionInstallReq", required("source", &R::source),
                   required("accept_capabilities", &R::accept_capabilities));
}
struct ExtensionSetEnabledReq {
  ExtensionKind kind = ExtensionKind::skill;
  std::string id{};
  bool enabled = false;
  bool operator==(const ExtensionSetEnabledReq&) const = default;
};
constexpr auto describe(codec::tag_t<ExtensionSetEnabledReq>) {
  using namespace codec;
  using R = ExtensionSetEnabledReq;
  return record<R>("ExtensionSetEnabledReq", required("kind", &R::kind), required("id", &R::id),
                   required("enabled", &R::enabled));
}
struct ExtensionRemoveReq {
  ExtensionKind kind = ExtensionKind::skill;
  std::string id{};
  bool operator==(const ExtensionRemoveReq&) const = default;
};
constexpr auto describe(codec::tag_t<ExtensionRemoveReq>) {
  using namespace codec;
  using R = ExtensionRemoveReq;
  return record<R>("ExtensionRemoveReq", required("kind", &R::kind), required("id", &R::id));
}

// Creates or replaces an MCP server definition; `credential` (the first bearer token or API key) and
// `oauth_client_secret` go to the vault.
struct McpUpsertReq {
  std::string id{};
  std::optional<std::string> label{};
  McpTransportInput transport{};
  McpAuthMode auth{};
  std::optional<std::string> credential{};
  std::optional<std::string> oauth_client_secret{};
  bool operator==(const McpUpsertReq&) const = default;
};
constexpr auto describe(codec::tag_t<McpUpsertReq>) {
  using namespace codec;
  using R = McpUpsertReq;
  return record<R>("McpUpsertReq", required("id", &R::id), nullable("label", &R::label),
                   required("transport", &R::transport), required("auth", &R::auth),
                   nullable("credential", &R::credential), nullable("oauth_client_secret", &R::oauth_client_secret));
}
struct McpImportReq {
  std::string path{};
  bool accept_capabilities = false;
  bool operator==(const McpImportReq&) const = default;
};
constexpr auto describe(codec::tag_t<McpImportReq>) {
  using namespace codec;
  using R = McpImportReq;
  return record<R>("McpImportReq", required("path", &R::path),
                   required("accept_capabilities", &R::accept_capabilities));
}
struct McpImportResult {
  std::vector<std::string> ids{};
  bool operator==(const McpImportResult&) const = default;
};
constexpr auto describe(codec::tag_t<McpImportResult>) {
  return codec::record<McpImportResult>("McpImportResult", codec::required("ids", &McpImportResult::ids));
}
struct McpSetTokenReq {
  std::string id{};
  std::string token{};
  bool operator==(const McpSetTokenReq&) const = default;
};
constexpr auto describe(codec::tag_t<McpSetTokenReq>) {
  using namespace codec;
  using R = McpSetTokenReq;
  return record<R>("McpSetTokenReq", required("id", &R::id), required("token", &R::token));
}
struct McpSetKeyReq {
  std::string id{};
  std::string key{};
  bool operator==(const McpSetKeyReq&) const = default;
};
constexpr auto describe(codec::tag_t<McpSetKeyReq>) {
  using namespace codec;
  using R = McpSetKeyReq;
  return record<R>("McpSetKeyReq", required("id", &R::id), required("key", &R::key));
}
struct McpSetOAuthClientSecretReq {
  std::string id{};
  std::string client_secret{};
  bool operator==(const McpSetOAuthClientSecretReq&) const = default;
};
constexpr auto describe(codec::tag_t<McpSetOAuthClientSecretReq>) {
  using namespace codec;
  using R = McpSetOAuthClientSecretReq;
  return record<R>("McpSetOAuthClientSecretReq", required("id", &R::id), required("client_secret", &R::client_secret));
}
struct McpOAuthBeginReq {
  std::string id{};
  bool operator==(const McpOAuthBeginReq&) const = default;
};
constexpr auto describe(codec::tag_t<McpOAuthBeginReq>) {
  return codec::record<McpOAuthBeginReq>("McpOAuthBeginReq", codec::required("id", &McpOAuthBeginReq::id));
}
// `expires_at` is plain text, not read as a time.
struct McpOAuthBeginResult {
  std::string flow_id{};
  std::string authorization_url{};
  std::string redirect_uri{};
  std::string expires_at{};
  bool operator==(const McpOAuthBeginResult&) const = default;
};
constexpr auto describe(codec::tag_t<McpOAuthBeginResult>) {
  using namespace codec;
  using R = McpOAuthBeginResult;
  return record<R>("McpOAuthBeginResult", required("flow_id", &R::flow_id),
                   required("authorization_url", &R::authorization_url), required("redirect_uri", &R::redirect_uri),
                   required("expires_at", &R::expires_at));
}
struct McpOAuthStatusReq {
  std::string flow_id{};
  bool operator==(const McpOAuthStatusReq&) const = default;
};
constexpr auto describe(codec::tag_t<McpOAuthStatusReq>) {
  return codec::record<McpOAuthStatusReq>("McpOAuthStatusReq", codec::required("flow_id", &McpOAuthStatusReq::flow_id));
}
// `id` is the server the flow signs in to.
struct McpOAuthStatusResult {
  std::string flow_id{};
  std::string id{};
  McpOAuthFlowStatus status{};
  std::string expires_at{};
  bool operator==(const McpOAuthStatusResult&) const = default;
};
constexpr auto describe(codec::tag_t<McpOAuthStatusResult>) {
  using namespace codec;
  using R = McpOAuthStatusResult;
  return record<R>("McpOAuthStatusResult", required("flow_id", &R::flow_id), required("id", &R::id),
                   required("status", &R::status), required("expires_at", &R::expires_at));
}
struct McpOAuthCancelReq {
  std::string flow_id{};
  bool operator==(const McpOAuthCancelReq&) const = default;
};
constexpr auto describe(codec::tag_t<McpOAuthCancelReq>) {
  return codec::record<McpOAuthCancelReq>("McpOAuthCancelReq", codec::required("flow_id", &McpOAuthCancelReq::flow_id));
}
struct McpLogoutReq {
  std::string id{};
  bool operator==(const McpLogoutReq&) const = default;
};
constexpr auto describe(codec::tag_t<McpLogoutReq>) {
  return codec::record<McpLogoutReq>("McpLogoutReq", codec::required("id", &McpLogoutReq::id));
}

}  // namespace vantro::engine::api

// Their codecs are compiled once, in the engine (src/api/, one source per group of headers).
VANTRO_CODEC_DECLARE(vantro::engine::api::ExtensionOrigin);
VANTRO_CODEC_DECLARE(vantro::engine::api::ManagedRuntimeStatus);
VANTRO_CODEC_DECLARE(vantro::engine::api::ManagedDependencyStatus);
VANTRO_CODEC_DECLARE(vantro::engine::api::ManagedExtensionGroupStatus);
VANTRO_CODEC_DECLARE(vantro::engine::api::ExtensionPlatformStatus);
VANTRO_CODEC_DECLARE(vantro::engine::api::ActiveSkill);
VANTRO_CODEC_DECLARE(vantro::engine::api::ExtensionDescriptor);
VANTRO_CODEC_DECLARE(vantro::engine::api::ExtensionCatalogReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::ExtensionCatalog);
VANTRO_CODEC_DECLARE(vantro::engine::api::SoftwareRecommendation);
VANTRO_CODEC_DECLARE(vantro::engine::api::SoftwareCatalog);
VANTRO_CODEC_DECLARE(vantro::engine::api::ExtensionInspectReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::ExtensionInstallPlan);
VANTRO_CODEC_DECLARE(vantro::engine::api::ExtensionInstallReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::ExtensionSetEnabledReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::ExtensionRemoveReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::McpUpsertReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::McpImportReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::McpImportResult);
VANTRO_CODEC_DECLARE(vantro::engine::api::McpSetTokenReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::McpSetKeyReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::McpSetOAuthClientSecretReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::McpOAuthBeginReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::McpOAuthBeginResult);
VANTRO_CODEC_DECLARE(vantro::engine::api::McpOAuthStatusReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::McpOAuthStatusResult);
VANTRO_CODEC_DECLARE(vantro::engine::api::McpOAuthCancelReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::McpLogoutReq);
