// Fingerprints, vault entry names, model-facing tool names and trust summaries.

#include "vantro/mcp/names.hpp"

#include <gtest/gtest.h>

namespace vantro::mcp {
namespace {

ServerDef stdio_def(std::string id, std::string command, std::vector<std::string> args) {
  ServerDef def;
  def.id = std::move(id);
  def.transport = ServerDef::Stdio{std::move(command), std::move(args), {}, std::nullopt};
  return def;
}

TEST(McpNames, FingerprintIsOverTheRecordText) {
  const ServerDef def = stdio_def("fs", "npx", {"-y", "srv"});
  std::string record;
  for (auto [k, v] : std::vector<std::pair<const char*, const char*>>{{"id", "fs"},
                                                                      {"kind", "stdio"},
                                                                      {"command", "npx"},
                                                                      {"arg", "-y"},
                                                                      {"arg", "srv"},
                                                                      {"cwd", ""},
                                                                      {"binding", "params"}}) {
    append_record(record, k, v);
  }
  EXPECT_EQ(record, "id:2:fs;kind:5:stdio;command:3:npx;arg:2:-y;arg:3:srv;cwd:0:;binding:6:params;");
  EXPECT_EQ(fingerprint(def), sha256_hex(record).substr(0, 32));
  EXPECT_EQ(fingerprint(def).size(), 32u);

  ServerDef renamed = def;
  renamed.name = "Files";
  renamed.tools = {"read"};
  renamed.enabled = false;
  EXPECT_EQ(fingerprint(renamed), fingerprint(def));
  ServerDef empty_cwd = def;
  std::get<ServerDef::Stdio>(empty_cwd.transport).cwd = "";
  EXPECT_EQ(fingerprint(empty_cwd), fingerprint(def));
  ServerDef bound = def;
  bound.binding = ServerDef::Binding::session;
  EXPECT_NE(fingerprint(bound), fingerprint(def));
  EXPECT_NE(fingerprint(stdio_def("fs", "npx", {"-y", "srv2"})), fingerprint(def));
}

TEST(McpNames, SegmentsAndEntryNames) {
  EXPECT_EQ(credential_segment("github"), "github");
  EXPECT_EQ(credential_segment("my server"), "my_server_b129874b6398");
  EXPECT_EQ(credential_segment("a.b"), "a_b_2e7336dc8eba");
  EXPECT_EQ(credential_segment("_x_"), "x_f1f6bd62c1e0");
  EXPECT_EQ(credential_segment(""), "tool_e3b0c44298fc");
  EXPECT_TRUE(credential_segment("日本").starts_with("tool_"));
  EXPECT_EQ(api_key_credential_name("my server"), "mcp_my_server_b129874b6398_api_key");
  EXPECT_EQ(oauth_client_secret_credential_name("my server"), "mcp_my_server_b129874b6398_oauth_client_secret");
  EXPECT_EQ(token_credential_name("my server"), "mcp_my_server_b129874b6398_token");
  EXPECT_EQ(oauth_credential_name("x_token"), "mcp_x_token_oauth");
}

TEST(McpNames, ToolNamesStayWithin64Characters) {
  EXPECT_EQ(mcp_tool_name("github", "create_issue"), "mcp__github__create_issue");
  EXPECT_EQ(mcp_tool_name("enterprise-knowledge-base", "search_documents_by_semantic_similarity"),
            "mcp__enterprise-kno__search_documents_by_semantic_s_4a95dfa41b22");
  const std::string at_limit(56, 't');  // "mcp__" + "s" + "__" + 56 = 64 characters
  EXPECT_EQ(mcp_tool_name("s", at_limit), "mcp__s__" + at_limit);
  const std::string over = mcp_tool_name("s", at_limit + "t");
  EXPECT_LE(over.size(), 64u);
  EXPECT_NE(over, "mcp__s__" + at_limit + "t");

  // The first "__" after the prefix always ends the server part.
  const std::string taken = mcp_tool_name("a__b", "c");
  EXPECT_NE(taken, mcp_tool_name("a", "b__c"));
  EXPECT_EQ(taken.find("__", 5), taken.rfind("__"));
  EXPECT_EQ(mcp_tool_name("a", "b__c"), "mcp__a__b__c");
}

TEST(McpNames, TrustSummaryAndCredentials) {
  ServerDef http;
  http.id = "h";
  http.transport = ServerDef::Http{"https://user:pw@api.example.com:8443/mcp?k=1",
                                   {{"X-Key", "${keyring:k}"}, {"Y", "${env:A}${env:A}"}},
                                   ServerDef::Auth{ServerDef::Bearer{"env:TOKEN"}}};
  const TrustSummary summary = TrustSummary::of(http);
  EXPECT_EQ(summary.host, "api.example.com:8443");
  EXPECT_FALSE(summary.command.has_value());
  EXPECT_EQ(summary.credentials, (std::vector<std::string>{"keyring:k", "env:A", "env:TOKEN"}));
  EXPECT_EQ(summary.origin_kind, 0);

  ServerDef placeholder_host = http;
  std::get<ServerDef::Http>(placeholder_host.transport).url = "https://${HOST}/mcp";
  EXPECT_FALSE(TrustSummary::of(placeholder_host).host.has_value());

  ServerDef stdio = stdio_def("s", "${env:BIN}", {"${env:BIN}", "${PLAIN}"});
  stdio.from_project = true;
  const TrustSummary local = TrustSummary::of(stdio);
  EXPECT_EQ(local.command, "${env:BIN}");
  EXPECT_EQ(local.credentials, (std::vector<std::string>{"env:BIN"}));
  EXPECT_EQ(local.origin_kind, 1);
}

}  // namespace
}  // namespace vantro::mcp
