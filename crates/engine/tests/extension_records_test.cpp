// The JSON forms of the extension and MCP records: descriptors written with every key (absent values as
// null), the tagged unions of sources, capabilities, authentication, runtime and sign-in states, and the
// refusals the catalogue and install replies must give.
#include <gtest/gtest.h>

#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/extension_records.hpp"
#include "vantro/testing/wire_cases.hpp"

namespace vantro::engine::api {
namespace {

using vantro::testing::expect_round_trip;
using vantro::testing::reply_refusal;

TEST(ExtensionRecords, WrittenFormsReadBackEqual) {
  const std::string bare_json =
      R"({"id":"s","kind":"skill","name":"S","description":null,"version":null,"location":"/x","enabled":true,)"
      R"("origin":null,"capabilities":[],"authentication":null,"runtime_status":null,"managed_runtime":null,)"
      R"("managed_group":null,"platform":null})";
  const ExtensionDescriptor bare{
      .id = "s", .kind = ExtensionKind::skill, .name = "S", .location = "/x", .enabled = true};
  expect_round_trip(bare, bare_json);
  ExtensionDescriptor full{
      .id = "m",
      .kind = ExtensionKind::mcp,
      .name = "M",
      .description = "d",
      .version = "1",
      .location = "/m.json",
      .origin = ExtensionOrigin{.repository = "o/r", .installed_at = "2026-01-02T03:04:05Z"},
      .capabilities = {extension_capability::Process{"m", "npx", {"-y", "srv"}},
                       extension_capability::Network{"n", "https://h/mcp"}, extension_capability::Skill{"k"}},
      .authentication = mcp_auth_mode::OAuth{.has_client_secret = true, .scopes = {"read"}},
      .runtime_status = mcp_runtime_status::Unavailable{"down"},
      .managed_runtime = ManagedRuntimeStatus{.install_status = InstallStatus::ready, .download_size_bytes = 9},
      .managed_group =
          ManagedExtensionGroupStatus{.dependencies = {{.id = "ffmpeg", .name = "FFmpeg", .required = true}}},
      .platform = ExtensionPlatformStatus{.os = "linux", .arch = "x86_64", .supported = true}};
  expect_round_trip(
      full,
      R"({"id":"m","kind":"mcp","name":"M","description":"d","version":"1","location":"/m.json","enabled":false,)"
      R"("origin":{"repository":"o/r","git_ref":null,"subpath":null,"local_path":null,)"
      R"("installed_at":"2026-01-02T03:04:05Z"},"capabilities":[{"kind":"process","server":"m","command":"npx",)"
      R"("args":["-y","srv"]},{"kind":"network","server":"n","url":"https://h/mcp"},{"kind":"skill","name":"k"}],)"
      R"("authentication":{"kind":"oauth","client_id":null,"has_client_secret":true,"scopes":["read"]},)"
      R"("runtime_status":{"status":"unavailable","message":"down"},"managed_runtime":{"install_status":"ready",)"
      R"("available_version":null,"installed_version":null,"homepage":null,"source_url":null,"source_sha256":null,)"
      R"("license":null,"download_size_bytes":9,"status_message":null},"managed_group":{"dependencies":[{"id":"ffmpeg",)"
      R"("name":"FFmpeg","required":true,"install_status":"not_installed","installed_version":null}],)"
      R"("status_message":null},"platform":{"os":"linux","arch":"x86_64","supported":true,"message":null,)"
      R"("alternatives":[]}})");
  expect_round_trip(
      ExtensionCatalog{.installed = {bare}, .active_skills = {{"k", "", "/s/SKILL.md"}}},
      R"({"installed":[)" + bare_json +
          R"(],"active_skills":[{"name":"k","description":"","source_path":"/s/SKILL.md"}],"problems":[]})");
  expect_round_trip(ExtensionInstallPlan{.kind = ExtensionKind::plugin, .name = "p"},
                    R"({"kind":"plugin","name":"p","description":null,"version":null,"capabilities":[]})");

  expect_round_trip(
      SoftwareCatalog{.recommended = {{.id = "ffmpeg",
                                       .name = "FFmpeg",
                                       .description = "d",
                                       .install = software_install::Runtime{"ffmpeg"},
                                       .platform = {.os = "linux", .arch = "aarch64", .message = "x86_64 only"},
                                       .version = "7.1"}}},
      R"({"recommended":[{"id":"ffmpeg","name":"FFmpeg","description":"d","install":{"kind":"runtime","id":"ffmpeg"},)"
      R"("tools":[],"platform":{"os":"linux","arch":"aarch64","supported":false,"message":"x86_64 only",)"
      R"("alternatives":[]},"install_status":"not_installed","enabled":false,"version":"7.1",)"
      R"("download_size_bytes":null,"license":null,"homepage":null,"status_message":null}]})");
  expect_round_trip(ExtensionCatalogReq{}, R"({"workspace_root":null})");
  expect_round_trip(ExtensionInspectReq{.source = extension_source::Github{"o/r"}},
                    R"({"source":{"kind":"github","repository":"o/r"}})");
  expect_round_trip(ExtensionInstallReq{.source = extension_source::Local{"/p"}, .accept_capabilities = true},
                    R"({"source":{"kind":"local","path":"/p"},"accept_capabilities":true})");
  expect_round_trip(ExtensionSetEnabledReq{.kind = ExtensionKind::group, .id = "g", .enabled = true},
                    R"({"kind":"group","id":"g","enabled":true})");
  expect_round_trip(ExtensionRemoveReq{.kind = ExtensionKind::runtime, .id = "r"}, R"({"kind":"runtime","id":"r"})");
  expect_round_trip(McpUpsertReq{.id = "s", .transport = mcp_transport_input::Http{"https://h"}},
                    R"({"id":"s","label":null,"transport":{"kind":"http","url":"https://h"},"auth":{"kind":"none"},)"
                    R"("credential":null,"oauth_client_secret":null})");
  expect_round_trip(McpUpsertReq{.id = "s",
                                 .label = "S",
                                 .transport = mcp_transport_input::Stdio{"node", {"a.js"}},
                                 .auth = mcp_auth_mode::ApiKey{"X-Key"},
                                 .credential = "k"},
                    R"({"id":"s","label":"S","transport":{"kind":"stdio","command":"node","args":["a.js"]},)"
                    R"("auth":{"kind":"api_key","header":"X-Key"},"credential":"k","oauth_client_secret":null})");
  expect_round_trip(McpImportReq{.path = "/p"}, R"({"path":"/p","accept_capabilities":false})");
  expect_round_trip(McpImportResult{.ids = {"a", "b"}}, R"({"ids":["a","b"]})");
  expect_round_trip(McpSetTokenReq{.id = "s", .token = "t"}, R"({"id":"s","token":"t"})");
  expect_round_trip(McpSetKeyReq{.id = "s", .key = "k"}, R"({"id":"s","key":"k"})");
  expect_round_trip(McpSetOAuthClientSecretReq{.id = "s", .client_secret = "c"}, R"({"id":"s","client_secret":"c"})");
  expect_round_trip(McpOAuthBeginReq{.id = "s"}, R"({"id":"s"})");
  expect_round_trip(McpOAuthBeginResult{"f", "https://a", "http://127.0.0.1:1/cb", "soon"},
                    R"({"flow_id":"f","authorization_url":"https://a","redirect_uri":"http://127.0.0.1:1/cb",)"
                    R"("expires_at":"soon"})");
  expect_round_trip(McpOAuthStatusReq{.flow_id = "f"}, R"({"flow_id":"f"})");
  expect_round_trip(
      McpOAuthStatusResult{
          .flow_id = "f", .id = "s", .status = mcp_oauth_flow_status::Failed{"denied"}, .expires_at = "t"},
      R"({"flow_id":"f","id":"s","status":{"status":"failed","message":"denied"},"expires_at":"t"})");
  expect_round_trip(McpOAuthStatusResult{.flow_id = "f", .id = "s"},
                    R"({"flow_id":"f","id":"s","status":{"status":"pending"},"expires_at":""})");
  expect_round_trip(McpOAuthCancelReq{.flow_id = "f"}, R"({"flow_id":"f"})");
  expect_round_trip(McpLogoutReq{.id = "s"}, R"({"id":"s"})");
}

TEST(ExtensionRecords, ReadersRefuseWhatThePartsRefuse) {
  const std::string bare = R"("id":"s","kind":"skill","name":"S","location":"/x","enabled":true,"capabilities":[])";
  const std::vector<std::pair<std::string, std::string>> descriptors = {
      {"{" + bare + "}", "read"},
      {"{" + bare + R"(,"platform":null,"icon":{"a":[1]},"Kind":2})", "read"},
      {"{" + bare + R"(,"platform":{}})", "missing field `os`"},
      {R"({"id":"s","kind":"skill"})", "missing field `name`"},
      {"{" + bare + R"(,"description":null,"description":"d"})", "duplicate field `description`"},
      {R"(["s","skill","S",null,null,"/x",true,null,[],null,null,null,null])",
       "invalid length 13, expected struct ExtensionDescriptor with 14 elements"},
      {R"(["s","skill","S",null,null,"/x",true,null,[],null,null,null,null,null])", "read"},
      {R"({"id":"s","kind":"theme","name":"S","location":"/x","enabled":true,"capabilities":[]})",
       "unknown variant `theme`, expected one of `skill`, `plugin`, `mcp`, `runtime`, `group`"},
      {"{" + bare + R"(,"enabled":null})", "duplicate field `enabled`"},
  };
  for (const auto& [json, text] : descriptors) {
    SCOPED_TRACE(json);
    EXPECT_EQ(reply_refusal<ExtensionDescriptor>(json), text);
  }
  EXPECT_EQ(reply_refusal<ExtensionCapability>(R"({"kind":"network","server":"a"})"), "missing field `url`");
  EXPECT_EQ(reply_refusal<ExtensionCapability>(R"({"kind":"process","server":"a","command":"c","args":null})"),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(reply_refusal<McpAuthMode>(R"({"kind":"api_key"})"), "missing field `header`");
  EXPECT_EQ(reply_refusal<McpRuntimeStatus>(R"({"status":"unavailable","message":null})"),
            "invalid type: null, expected a string");
  EXPECT_EQ(reply_refusal<McpOAuthStatusResult>(R"({"flow_id":"f","id":"s","status":"failed","expires_at":"t"})"),
            "invalid type: string \"failed\", expected internally tagged enum McpOAuthFlowStatus");
  EXPECT_EQ(reply_refusal<McpImportResult>(R"({"ids":null})"), "invalid type: null, expected a sequence");
  EXPECT_EQ(reply_refusal<ExtensionInstallPlan>(R"(["plugin","p",null])"),
            "invalid length 3, expected struct ExtensionInstallPlan with 5 elements");
  EXPECT_EQ(reply_refusal<ManagedDependencyStatus>(R"(["a","A",true,"ready"])"),
            "invalid length 4, expected struct ManagedDependencyStatus with 5 elements");
  EXPECT_EQ(reply_refusal<SoftwareInstall>(R"({"kind":"runtime","id":""})"), "read");
  EXPECT_EQ(reply_refusal<SoftwareInstall>(R"(["runtime"])"),
            "invalid length 0, expected struct variant SoftwareInstall::Runtime with 1 element");
  EXPECT_EQ(reply_refusal<ExtensionInspectReq>(R"({"source":{"kind":"git","url":"u"}})"),
            "unknown variant `git`, expected `github` or `local`");
}

}  // namespace
}  // namespace vantro::engine::api
