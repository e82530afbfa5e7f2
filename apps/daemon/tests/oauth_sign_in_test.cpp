// MCP sign-in through the daemon: the flow is begun over RPC, the browser's callback arrives through the
// relay endpoint (as the desktop's relay posts it), and the engine's own callback handling completes it.
#include <httplib.h>

#include "daemon_fixture.hpp"
#include "src/oauth_relay.hpp"
#include "vantro/engine/api/extension_records.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/http_server.hpp"

namespace vantro::daemon::test {
namespace {

using vantro::testing::must;

// An MCP endpoint behind its own authorization server: metadata, registration, an authorize step that
// sends the browser straight back, and a token endpoint that grants the one code it gave.
struct AuthServer {
  vantro::testing::TestServer server;
  std::string base() { return server.url(""); }

  AuthServer() {
    auto& http = server.http();
    http.Get("/.well-known/oauth-protected-resource/mcp", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"resource":")" + base() + R"(/mcp","authorization_servers":[")" + base() + R"("]})",
                      "application/json");
    });
    http.Get("/.well-known/oauth-authorization-server", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          R"({"issuer":")" + base() + R"(","authorization_endpoint":")" + base() + R"(/authorize","token_endpoint":")" +
              base() + R"(/token","registration_endpoint":")" + base() +
              R"(/register","code_challenge_methods_supported":["S256"],"response_types_supported":["code"]})",
          "application/json");
    });
    http.Post("/register", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content(R"({"client_id":"client-1","redirect_uris":[]})", "application/json");
    });
    http.Get("/authorize", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("redirect_uri") + "?code=code-1&state=" + req.get_param_value("state"));
    });
    http.Post("/token", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("code") == "code-1")
        return res.set_content(R"({"access_token":"tok-1","token_type":"Bearer","expires_in":3600})",
                               "application/json");
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant"})", "application/json");
    });
    http.Post("/mcp", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      res.set_header("WWW-Authenticate",
                     "Bearer resource_metadata=\"" + base() + "/.well-known/oauth-protected-resource/mcp\"");
    });
    server.start();
  }
};

// Where the authorization server sends the browser back: the callback's request target on the daemon's host.
std::string callback_target(const engine::api::McpOAuthBeginResult& begun) {
  const auto& url = begun.authorization_url;
  const auto path_start = url.find('/', url.find("://") + 3);
  httplib::Client browser(url.substr(0, path_start));
  auto res = browser.Get(url.substr(path_start));
  if (!res) return {};
  const auto location = res->get_header_value("Location");
  const auto target = location.find('/', location.find("://") + 3);
  return target == std::string::npos ? std::string() : location.substr(target);
}

TEST_F(DaemonTest, AnMcpSignInBegunOverRpcIsCompletedThroughTheRelay) {
  ASSERT_TRUE(daemon);
  AuthServer auth;
  std::ofstream(home / "config" / "mcp.json")
      << R"({"mcpServers":{"h":{"url":")" + auth.base() + R"(/mcp","auth":{"type":"oauth"}}}})";
  token = pair();
  const auto begun_reply = rpc("extension_mcp_oauth_begin", R"({"id":"h"})");
  ASSERT_EQ(begun_reply.status, 200) << begun_reply.body;
  const auto begun = must(codec::read_json<engine::api::McpOAuthBeginResult>(begun_reply.body));
  const std::string target = callback_target(begun);
  ASSERT_TRUE(target.starts_with("/oauth/callback?")) << target;
  const auto relay = [&](const std::string& flow_id, const std::string& sent) {
    return client->post("/api/extensions/mcp/oauth/relay", codec::write_json(daemon_wire::OAuthRelayReq{flow_id, sent}),
                        token);
  };

  // A forged state gets the engine's own refusal page, and the flow still waits.
  const auto forged = relay(begun.flow_id, "/oauth/callback?code=code-1&state=forged");
  ASSERT_EQ(forged.status, 200) << forged.body;
  EXPECT_EQ(must(codec::read_json<daemon_wire::OAuthRelayResult>(forged.body)).status, 400);
  const std::string status_body = R"({"flow_id":")" + begun.flow_id + R"("})";
  EXPECT_NE(rpc("extension_mcp_oauth_status", status_body).body.find("pending"), std::string::npos);

  const auto signed_in = relay(begun.flow_id, target);
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const auto page = must(codec::read_json<daemon_wire::OAuthRelayResult>(signed_in.body));
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_TRUE(page.content_type.starts_with("text/html")) << page.content_type;
  const auto status = rpc("extension_mcp_oauth_status", status_body);
  EXPECT_NE(status.body.find("succeeded"), std::string::npos) << status.body;

  // The flow is over: a late callback is told so, and the desktop's relay ends on it.
  EXPECT_EQ(relay(begun.flow_id, target).status, 404);
}

// Flows the engine ends (a newer sign-in of the same server, a cancel) leave the relay at once, not at the
// next callback that finds the engine's listener gone.
TEST_F(DaemonTest, RelayFlowsEndWhenTheEngineEndsTheirSignIn) {
  ASSERT_TRUE(daemon);
  AuthServer auth;
  std::ofstream(home / "config" / "mcp.json")
      << R"({"mcpServers":{"h":{"url":")" + auth.base() + R"(/mcp","auth":{"type":"oauth"}}}})";
  token = pair();
  const auto begin = [&] {
    const auto reply = rpc("extension_mcp_oauth_begin", R"({"id":"h"})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return must(codec::read_json<engine::api::McpOAuthBeginResult>(reply.body)).flow_id;
  };
  const auto first = begin();
  EXPECT_EQ(daemon->oauth_relay().open_flows(), std::vector<std::string>{first});
  const auto second = begin();
  EXPECT_EQ(daemon->oauth_relay().open_flows(), std::vector<std::string>{second});
  const auto cancelled = rpc("extension_mcp_oauth_cancel", R"({"flow_id":")" + second + R"("})");
  EXPECT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_TRUE(daemon->oauth_relay().open_flows().empty());
}

}  // namespace
}  // namespace vantro::daemon::test
