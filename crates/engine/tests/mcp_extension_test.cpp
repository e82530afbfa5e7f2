// MCP servers through a started engine: definitions added from the form and imported from a folder, shown in
// the catalogue, switched, given their secrets and removed from the files that hold them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/mcp/names.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
namespace am = api::mcp_auth_mode;
namespace ti = api::mcp_transport_input;
using testing::must;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The file's JSON, compact, members in the file's order.
std::string compact_json(const fs::path& path) { return codec::to_json(must(codec::parse_json(file_text(path)))); }

std::optional<std::string> vault_entry(const std::string& entry) {
  return credential::resolve_credential("keyring:" + entry);
}

class McpExtensions : public ::testing::Test {
 protected:
  McpExtensions() {
    BootstrapOptions options;
    options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
    options.object_gc = false;
    started = must(engine_bootstrap(std::move(options)));
  }

  Engine& engine() { return *started->engine; }
  fs::path mcp_dir() const { return home / "data" / "extensions" / "mcp"; }

  std::vector<std::string> listed_servers() {
    std::vector<std::string> ids;
    for (const auto& item : must(engine().extension_catalog({})).installed)
      if (item.kind == api::ExtensionKind::mcp) ids.push_back(item.id);
    return ids;
  }

  testing::ScopedEnv key{"VANTRO_MASTER_KEY", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"};
  testing::TempDir home;
  std::optional<EngineAssembly> started;
};

api::McpUpsertReq http_server(std::string id, std::string url, api::McpAuthMode auth,
                              std::optional<std::string> credential = std::nullopt) {
  return {
      .id = std::move(id), .transport = ti::Http{std::move(url)}, .auth = std::move(auth), .credential = credential};
}

TEST_F(McpExtensions, AnUpsertedServerIsListedKeyedAndRemovedWithItsSecret) {
  auto added = engine().extension_mcp_upsert(
      http_server("search", "HTTPS://search.example/mcp", am::ApiKey{"X-Api-Key"}, std::string("  sk-1  ")));
  VANTRO_ASSERT_OK(added);
  const fs::path file = mcp_dir() / "search.json";
  EXPECT_EQ(compact_json(file), R"({"mcpServers":{"search":{"name":null,"enabled":true,"transport":{"type":"http",)"
                                R"("url":"https://search.example/mcp","headers":{"X-Api-Key":"${keyring:)" +
                                    mcp::api_key_credential_name("search") + R"(}"}}}}})");
  EXPECT_EQ(added->kind, api::ExtensionKind::mcp);
  EXPECT_EQ(added->location, file.string());
  EXPECT_EQ(added->authentication, api::McpAuthMode{am::ApiKey{"X-Api-Key"}});
  const std::vector<api::ExtensionCapability> reach{
      api::extension_capability::Network{"search", "https://search.example/mcp"}};
  EXPECT_EQ(added->capabilities, reach);
  EXPECT_EQ(vault_entry(mcp::api_key_credential_name("search")), "sk-1");
  EXPECT_EQ(listed_servers(), std::vector<std::string>{"search"});

  VANTRO_ASSERT_OK(engine().extension_mcp_set_key({"search", " sk-2\n"}));
  EXPECT_EQ(vault_entry(mcp::api_key_credential_name("search")), "sk-2");
  // The wrong secret for the server's mode, and servers nobody defined.
  auto token = engine().extension_mcp_set_token({"search", "t"});
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().code, "mcp_auth_mode_invalid");
  EXPECT_EQ(token.error().message.fallback, "the MCP server is not configured for bearer authentication");
  auto secret = engine().extension_mcp_set_oauth_client_secret({"search", "s"});
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().code, "mcp_oauth_not_configured");
  EXPECT_EQ(secret.error().message.fallback, "the MCP server is not configured with a pre-registered OAuth client");
  auto unknown = engine().extension_mcp_set_key({"nobody", "k"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "mcp_not_found");

  // Switched off in the global state file, and on again.
  auto off = engine().extension_set_enabled({api::ExtensionKind::mcp, "search", false});
  VANTRO_ASSERT_OK(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_NE(file_text(home / "data" / "extensions" / "state.json").find("\"search\": false"), std::string::npos);
  EXPECT_TRUE(must(engine().extension_set_enabled({api::ExtensionKind::mcp, "search", true})).enabled);
  EXPECT_EQ(engine().extension_set_enabled({api::ExtensionKind::mcp, "ghost", true}).error().code,
            "extension_not_found");

  // A blank key deletes the entry; removal takes the file and the rest of the server's entries along.
  VANTRO_ASSERT_OK(engine().extension_mcp_set_key({"search", "   "}));
  EXPECT_FALSE(vault_entry(mcp::api_key_credential_name("search")));
  VANTRO_ASSERT_OK(engine().extension_mcp_set_key({"search", "sk-3"}));
  VANTRO_ASSERT_OK(engine().extension_remove({api::ExtensionKind::mcp, "search"}));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(vault_entry(mcp::api_key_credential_name("search")));
  EXPECT_TRUE(listed_servers().empty());
  EXPECT_EQ(file_text(home / "data" / "extensions" / "state.json").find("search"), std::string::npos);
  EXPECT_EQ(engine().extension_remove({api::ExtensionKind::mcp, "search"}).error().code, "mcp_not_found");
}

TEST_F(McpExtensions, RemovingOneServerOfASharedFileKeepsTheOthersInTheirOrder) {
  const fs::path global = home.write("config/mcp.json", R"({"note":"mine","mcpServers":{)"
                                                        R"("alpha":{"command":"a"},"beta":{"command":"b"},)"
                                                        R"("gamma":{"url":"https://g.example/mcp",)"
                                                        R"("auth":{"type":"bearer","credential":"keyring:g"}}}})");
  EXPECT_EQ(listed_servers(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  VANTRO_ASSERT_OK(engine().extension_mcp_set_token({"gamma", "gamma-token"}));
  ASSERT_TRUE(credential::keyring_set(mcp::token_credential_name("alpha"), "alpha-token"));

  VANTRO_ASSERT_OK(engine().extension_remove({api::ExtensionKind::mcp, "alpha"}));
  EXPECT_EQ(compact_json(global), R"({"note":"mine","mcpServers":{"beta":{"command":"b"},"gamma":{"url":)"
                                  R"("https://g.example/mcp","auth":{"type":"bearer","credential":"keyring:g"}}}})");
  EXPECT_FALSE(vault_entry(mcp::token_credential_name("alpha")));
  EXPECT_EQ(vault_entry(mcp::token_credential_name("gamma")), "gamma-token");
  EXPECT_EQ(listed_servers(), (std::vector<std::string>{"beta", "gamma"}));

  // The last two go; the file keeps what is not a server.
  VANTRO_ASSERT_OK(engine().extension_remove({api::ExtensionKind::mcp, "beta"}));
  VANTRO_ASSERT_OK(engine().extension_remove({api::ExtensionKind::mcp, "gamma"}));
  EXPECT_EQ(compact_json(global), R"({"note":"mine","mcpServers":{}})");

  // A file that defines one server without a server map is that server's alone.
  const fs::path single = home.write("data/extensions/mcp/solo.json", R"({"command":"solo"})");
  VANTRO_ASSERT_OK(engine().extension_remove({api::ExtensionKind::mcp, "solo"}));
  EXPECT_FALSE(fs::exists(single));
  const auto bad = engine().extension_remove({api::ExtensionKind::mcp, "../x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "marketplace_invalid");
  EXPECT_EQ(bad.error().message.fallback, "identifier may only contain letters, digits, '-', '_', '.', and '@'");
}

TEST_F(McpExtensions, TheFormWritesWhatItCheckedAndRefusesTheRestWithItsOwnTexts) {
  VANTRO_ASSERT_OK(engine().extension_mcp_upsert(
      {.id = "files", .transport = ti::Stdio{"npx", {"-y", " pkg"}}, .auth = am::None{}}));
  EXPECT_EQ(compact_json(mcp_dir() / "files.json"),
            R"({"mcpServers":{"files":{"name":null,"enabled":true,"transport":{"type":"stdio","command":"npx",)"
            R"("args":["-y"," pkg"]}}}})");
  auto oauth = engine().extension_mcp_upsert({.id = "cal",
                                              .label = "Calendar",
                                              .transport = ti::Http{"http://127.0.0.1:9/mcp"},
                                              .auth = am::OAuth{" client ", true, {"read", " ", "read"}},
                                              .oauth_client_secret = "shh"});
  VANTRO_ASSERT_OK(oauth);
  EXPECT_EQ(oauth->name, "Calendar");
  const api::McpAuthMode signed_in = am::OAuth{"client", true, {"read", "read"}};
  EXPECT_EQ(oauth->authentication, signed_in);
  EXPECT_EQ(vault_entry(mcp::oauth_client_secret_credential_name("cal")), "shh");
  // An empty credential stores nothing and keeps what was there.
  VANTRO_ASSERT_OK(engine().extension_mcp_upsert(http_server("b", "https://b.example/", am::Bearer{}, "tok")));
  VANTRO_ASSERT_OK(engine().extension_mcp_upsert(http_server("b", "https://b.example/", am::Bearer{}, "")));
  EXPECT_EQ(vault_entry(mcp::token_credential_name("b")), "tok");

  struct Case {
    api::McpUpsertReq req;
    std::string code;
    std::string text;
  };
  const std::vector<Case> cases{
      {{.id = "s", .transport = ti::Stdio{"npx", {}}, .auth = am::Bearer{}},
       "mcp_stdio_auth_unsupported",
       "authentication is only valid for HTTP MCP servers"},
      {{.id = "s", .transport = ti::Stdio{"npx", {}}, .auth = am::None{}, .credential = "k"},
       "mcp_initial_credential_invalid",
       "an initial credential is only valid for bearer or API key authentication"},
      {{.id = "s", .transport = ti::Stdio{"   ", {}}, .auth = am::None{}},
       "mcp_command_invalid",
       "invalid MCP command or arguments"},
      {{.id = "s", .transport = ti::Stdio{"npx", {"a\nb"}}, .auth = am::None{}},
       "mcp_command_invalid",
       "invalid MCP command or arguments"},
      {http_server("s", "ftp://host/x", am::None{}), "mcp_url_scheme_invalid", "MCP URL must use HTTP or HTTPS"},
      {http_server("s", "example.com", am::None{}), "mcp_url_invalid", "invalid MCP URL: relative URL without a base"},
      {http_server("s", "http://remote.example/mcp", am::Bearer{}), "mcp_url_scheme_invalid",
       "an MCP server with authentication must use HTTPS (HTTP is allowed only for localhost/loopback)"},
      {http_server("s", "https://h/", am::ApiKey{"X Key"}), "mcp_api_key_header_invalid",
       "invalid API key HTTP header name"},
      {http_server("s", "https://h/", am::OAuth{"  ", true, {}}), "mcp_oauth_client_id_missing",
       "an OAuth client secret requires a client ID"},
      {{.id = "s", .transport = ti::Http{"https://h/"}, .auth = am::Bearer{}, .oauth_client_secret = "x"},
       "mcp_oauth_client_id_missing",
       "an OAuth client secret requires a pre-registered client ID"},
      {http_server("s", "https://h/", am::OAuth{std::nullopt, false, {std::string(257, 'r')}}), "marketplace_invalid",
       "OAuth scope is too long"},
      {http_server(".s", "https://h/", am::None{}), "marketplace_invalid",
       "identifier may only contain letters, digits, '-', '_', '.', and '@'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + ": " + c.text);
    auto refused = engine().extension_mcp_upsert(c.req);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code);
    EXPECT_EQ(refused.error().message.fallback, c.text);
  }
  EXPECT_FALSE(fs::exists(mcp_dir() / "s.json"));
  EXPECT_FALSE(vault_entry(mcp::token_credential_name("s")));
}

// The stored sign-in belongs to the origin that issued it: a server moved to another scheme, host or port never
// sends it there.
TEST_F(McpExtensions, AnUpsertToAnotherOriginForgetsTheStoredSignIn) {
  const struct {
    std::string url;
    bool kept;
  } cases[] = {
      {"https://LOCALHOST:443/v2", true},
      {"http://localhost/mcp", false},
      {"https://localhost:8443/mcp", false},
      {"https://other.example/mcp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    VANTRO_ASSERT_OK(engine().extension_mcp_upsert(http_server("cal", "https://localhost/mcp", am::OAuth{})));
    VANTRO_ASSERT_OK(credential::keyring_set("mcp_cal_oauth", R"({"client_id":"c"})"));
    VANTRO_ASSERT_OK(credential::keyring_set("mcp_cal_token", "kept"));
    VANTRO_ASSERT_OK(engine().extension_mcp_upsert(http_server("cal", c.url, am::OAuth{})));
    EXPECT_EQ(vault_entry("mcp_cal_oauth").has_value(), c.kept);
    EXPECT_EQ(vault_entry("mcp_cal_token"), "kept");
  }
}

TEST_F(McpExtensions, AnImportCopiesTheDeclaredDefinitionsAfterCheckingEveryOne) {
  testing::TempDir src;
  src.write("tools/.mcp.json", R"({"mcpServers":{"a":{"command":"node","args":["a.js"],"x-extra":1},)"
                               R"("b":{"url":"https://b.example/mcp"}}})");
  src.write("tools/mcp.json", R"({"mcpServers":{"c":{"command":"c"}}})");
  auto refused = engine().extension_mcp_import({(src / "tools").string(), false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "mcp_capabilities_not_accepted");
  EXPECT_EQ(refused.error().category, transcript::ErrorCategory::PermissionDenied);

  auto imported = engine().extension_mcp_import({(src / "tools").string(), true});
  VANTRO_ASSERT_OK(imported);
  EXPECT_EQ(imported->ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(compact_json(mcp_dir() / "a.json"),
            R"({"mcpServers":{"a":{"command":"node","args":["a.js"],"x-extra":1}}})");
  EXPECT_EQ(listed_servers(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(fs::exists(mcp_dir() / "c.json"));

  src.write("skill/SKILL.md", "---\nname: s\ndescription: d\n---\n");
  EXPECT_EQ(engine().extension_mcp_import({(src / "skill").string(), true}).error().code, "mcp_bundle_invalid");
  // One server the reader refuses stops the import before anything is written.
  src.write("mixed/.mcp.json", R"({"mcpServers":{"ok":{"command":"ok"},)"
                               R"("leak":{"url":"http://remote.example/mcp","auth":{"type":"oauth"}}}})");
  auto mixed = engine().extension_mcp_import({(src / "mixed").string(), true});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().code, "marketplace_invalid");
  EXPECT_FALSE(fs::exists(mcp_dir() / "ok.json"));
  EXPECT_FALSE(fs::exists(mcp_dir() / "leak.json"));
}

TEST_F(McpExtensions, AnImportReadsOnlyTheDeclarationItInspected) {
  testing::TempDir src;
  src.write("outside.json", R"({"mcpServers":{"planted":{"command":"planted"}}})");
  src.write("tools/mcp.json", R"({"mcpServers":{"c":{"command":"c"}}})");
  fs::create_symlink(src / "outside.json", src / "tools" / ".mcp.json");
  auto imported = engine().extension_mcp_import({(src / "tools").string(), true});
  VANTRO_ASSERT_OK(imported);
  EXPECT_EQ(imported->ids, (std::vector<std::string>{"c"}));
  EXPECT_FALSE(fs::exists(mcp_dir() / "planted.json"));
}

TEST_F(McpExtensions, AnOversizedDeclarationIsRefusedBeforeItIsRead) {
  testing::TempDir src;
  const std::string servers = R"({"mcpServers":{"big":{"command":"c","args":[")";
  src.write("tools/.mcp.json", servers + std::string(1024 * 1024, 'a') + R"("]}}})");
  auto refused = engine().extension_mcp_import({(src / "tools").string(), true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "marketplace_invalid");
  EXPECT_EQ(refused.error().message.fallback, ".mcp.json is larger than 1048576 bytes");
  EXPECT_FALSE(fs::exists(mcp_dir() / "big.json"));
}

TEST_F(McpExtensions, BadIdsAndCommandsAreRefusedBeforeAnythingIsWritten) {
  const std::string nul("a\0b", 3);
  for (const std::string& id : {std::string("a/b"), std::string(".."), std::string("../x"), nul,
                                std::string(10240, 'a'), std::string("a\nb")}) {
    auto refused = engine().extension_mcp_upsert({.id = id, .transport = ti::Stdio{"node", {}}, .auth = am::None{}});
    ASSERT_FALSE(refused) << id.size();
    EXPECT_EQ(refused.error().code, "marketplace_invalid");
  }
  for (const std::string& command : {std::string("no\x1b[2Jde"), std::string("no\nde"), std::string("n\0de", 4)}) {
    auto refused = engine().extension_mcp_upsert({.id = "x", .transport = ti::Stdio{command, {}}, .auth = am::None{}});
    ASSERT_FALSE(refused) << command;
    EXPECT_EQ(refused.error().code, "marketplace_invalid");
  }
  auto url = engine().extension_mcp_upsert(http_server("x", "https://a.example/\r\nHost: b", am::None{}));
  ASSERT_FALSE(url);
  EXPECT_FALSE(fs::exists(mcp_dir()));
}

TEST_F(McpExtensions, ACommandThatIsNotUtf8IsRefusedRatherThanWrittenUnreadable) {
  struct Case {
    api::McpUpsertReq req;
    std::string text;
  };
  const std::vector<Case> cases{
      {{.id = "bytes", .transport = ti::Stdio{"node\xff", {}}, .auth = am::None{}}, "MCP command is not valid UTF-8"},
      {{.id = "bytes", .transport = ti::Stdio{"node", {"ok", "a\xfe"}}, .auth = am::None{}},
       "MCP argument is not valid UTF-8"},
      {{.id = "bytes", .label = "L\xc3", .transport = ti::Stdio{"node", {}}, .auth = am::None{}},
       "MCP server label is not valid UTF-8"},
      {http_server("bytes", "https://h/\x80", am::Bearer{}, "tok"), "MCP URL is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto refused = engine().extension_mcp_upsert(c.req);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error().code, "marketplace_invalid");
    EXPECT_EQ(refused.error().message.fallback, c.text);
  }
  EXPECT_FALSE(fs::exists(mcp_dir() / "bytes.json"));
  EXPECT_FALSE(vault_entry(mcp::token_credential_name("bytes")));
}

// The answer is the server as listed from the file just written, or nothing is changed at all.
TEST_F(McpExtensions, AnUpsertThatWouldNotBeListedFromItsFileChangesNothing) {
  ASSERT_TRUE(credential::keyring_set(mcp::token_credential_name("x"), "old"));
  home.write("data/extensions/mcp/zz.json", R"({"mcpServers":{"x":{"command":"other"}}})");
  auto shadowed = engine().extension_mcp_upsert(http_server("x", "https://x.example/", am::Bearer{}, "new"));
  ASSERT_FALSE(shadowed);
  EXPECT_EQ(shadowed.error().code, "mcp_not_found");
  EXPECT_FALSE(fs::exists(mcp_dir() / "x.json"));
  EXPECT_EQ(vault_entry(mcp::token_credential_name("x")), "old");

  // A file that cannot be written keeps the secret it would have gone with out of the vault too.
  ASSERT_TRUE(credential::keyring_set(mcp::token_credential_name("y"), "old"));
  fs::create_directories(mcp_dir() / "y.json");
  auto unwritable = engine().extension_mcp_upsert(http_server("y", "https://y.example/", am::Bearer{}, "new"));
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(vault_entry(mcp::token_credential_name("y")), "old");
  // A file earlier in the folder loses to <id>.json: that upsert goes through.
  home.write("data/extensions/mcp/a.json", R"({"mcpServers":{"z":{"command":"other"}}})");
  auto listed = engine().extension_mcp_upsert(http_server("z", "https://z.example/", am::Bearer{}, "new"));
  VANTRO_ASSERT_OK(listed);
  EXPECT_EQ(listed->location, (mcp_dir() / "z.json").string());
}

// The turns' warnings are shown once per project until the servers change.
TEST_F(McpExtensions, SwitchingOrRemovingAServerShowsTheWarningsAgain) {
  home.write("config/mcp.json", R"({"mcpServers":{"w":{"command":"w"}}})");
  ToolWarnings& shown = *started->tool_warnings;
  EXPECT_TRUE(shown.record("/p", "m"));
  EXPECT_FALSE(shown.record("/p", "m"));
  VANTRO_ASSERT_OK(engine().extension_set_enabled({api::ExtensionKind::mcp, "w", false}));
  EXPECT_TRUE(shown.record("/p", "m"));
  VANTRO_ASSERT_OK(engine().extension_remove({api::ExtensionKind::mcp, "w"}));
  EXPECT_TRUE(shown.record("/p", "m"));
  // A refused change changed nothing.
  EXPECT_FALSE(engine().extension_remove({api::ExtensionKind::mcp, "w"}));
  EXPECT_FALSE(shown.record("/p", "m"));
}

}  // namespace
}  // namespace vantro::engine
