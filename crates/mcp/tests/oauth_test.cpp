// Streamable HTTP and OAuth against a loopback server of our own that speaks the real wire protocols:
// discovery, registration, the PKCE flow with the issuer check, a connection with the stored token, a
// refresh, and every hostile case refused with its text.

#include "vantro/mcp/oauth.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <span>
#include <thread>

#include "test_server.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/common/base64.hpp"
#include "vantro/credential/credential_error.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/credential/secret_vault.hpp"
#include "vantro/mcp/connection.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

using vantro::testing::must;

namespace vantro::mcp {
namespace {

using namespace std::chrono_literals;
using codec::JsonDocument;

class MemoryVault final : public credential::CredentialStore {
 public:
  std::optional<std::string> resolve(std::string_view reference) const override {
    std::lock_guard lock(mutex);
    if (!reference.starts_with("keyring:")) return std::nullopt;
    const auto it = entries.find(std::string(reference.substr(8)));
    return it == entries.end() ? std::nullopt : std::optional(it->second);
  }
  bool is_present(const credential::CredentialRef& reference) const override {
    return resolve(reference.fmt()).has_value();
  }
  std::expected<void, credential::CredentialError> set(std::string_view name, std::string_view secret) const override {
    std::lock_guard lock(mutex);
    entries[std::string(name)] = std::string(secret);
    return {};
  }
  std::expected<void, credential::CredentialError> remove(std::string_view name) const override {
    std::lock_guard lock(mutex);
    entries.erase(std::string(name));
    return {};
  }
  std::optional<credential::AwsCredentials> aws_credentials() const override { return std::nullopt; }
  credential::VaultState vault_state() const override { return {}; }
  mutable std::mutex mutex;
  mutable std::map<std::string, std::string> entries;
};

std::string s256(const std::string& verifier) { return common::base64url_encode(common::sha256(verifier)); }

// An MCP server protected by OAuth, and its authorization server, on one loopback origin.
struct AuthServer {
  enum class Mode { Normal, WrongIssuer, CrossOriginRedirect, GiantMetadata, PrivateTokenEndpoint, PrivateAuthServer };
  Mode mode = Mode::Normal;
  llm::testing::TestServer server;
  std::mutex mutex;
  std::string valid_token = "tok-1";
  std::string challenge;
  std::string registration;
  std::vector<std::string> mcp_headers;
  // Refresh grants received; each waits until `release_refresh` (or a bound) so that callers overlap.
  std::atomic<int> refreshes = 0;
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool refresh_released = true;

  void hold_refreshes() {
    std::lock_guard lock(gate_mutex);
    refresh_released = false;
  }
  void release_refreshes() {
    {
      std::lock_guard lock(gate_mutex);
      refresh_released = true;
    }
    gate.notify_all();
  }

  std::string base() const { return server.url(""); }
  std::string issuer() const { return mode == Mode::WrongIssuer ? "http://evil.example" : base(); }

  AuthServer() {
    auto& http = server.http();
    http.Post("/mcp", [this](const httplib::Request& request, httplib::Response& response) { mcp(request, response); });
    http.Get("/.well-known/oauth-protected-resource/mcp", [this](const httplib::Request&, httplib::Response& response) {
      const std::string entry = mode == Mode::PrivateAuthServer ? "http://10.0.0.5" : base();
      response.set_content(R"({"resource":")" + base() + R"(/mcp","authorization_servers":[")" + entry +
                               R"("],"scopes_supported":["read","write"]})",
                           "application/json");
    });
    http.Get("/.well-known/oauth-authorization-server", [this](const httplib::Request&, httplib::Response& response) {
      if (mode == Mode::PrivateAuthServer) return void(response.status = 404);
      if (mode == Mode::CrossOriginRedirect) return response.set_redirect("http://127.0.0.1:1/elsewhere");
      if (mode == Mode::GiantMetadata) return response.set_content(std::string(1048577, ' '), "application/json");
      const std::string token = mode == Mode::PrivateTokenEndpoint ? "https://10.0.0.5/token" : base() + "/token";
      response.set_content(
          R"({"issuer":")" + issuer() + R"(","authorization_endpoint":")" + base() +
              R"(/authorize","token_endpoint":")" + token + R"(","registration_endpoint":")" + base() +
              R"(/register","code_challenge_methods_supported":["S256"],)"
              R"("response_types_supported":["code"],"authorization_response_iss_parameter_supported":true})",
          "application/json");
    });
    http.Post("/register", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      registration = request.body;
      response.status = 201;
      response.set_content(R"({"client_id":"client-1","redirect_uris":[]})", "application/json");
    });
    http.Get("/authorize", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      challenge = request.get_param_value("code_challenge");
      response.set_redirect(request.get_param_value("redirect_uri") +
                            "?code=code-1&state=" + request.get_param_value("state") + "&iss=" + issuer());
    });
    http.Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string grant = request.get_param_value("grant_type");
      if (grant == "refresh_token") {
        ++refreshes;
        std::unique_lock gate_lock(gate_mutex);
        gate.wait_for(gate_lock, std::chrono::seconds(10), [&] { return refresh_released; });
      }
      std::lock_guard lock(mutex);
      if (grant == "authorization_code" && request.get_param_value("code") == "code-1" &&
          s256(request.get_param_value("code_verifier")) == challenge &&
          request.get_param_value("resource") == base() + "/mcp") {
        return response.set_content(
            R"({"access_token":"tok-1","token_type":"Bearer","expires_in":3600,"refresh_token":"ref-1",)"
            R"("scope":"read write"})",
            "application/json");
      }
      if (grant == "refresh_token" && request.get_param_value("refresh_token") == "ref-1") {
        valid_token = "tok-2";
        return response.set_content(R"({"access_token":"tok-2","token_type":"bearer","expires_in":3600,"scope":""})",
                                    "application/json");
      }
      response.status = 400;
      response.set_content(R"({"error":"invalid_grant"})", "application/json");
    });
    server.start();
  }

  void mcp(const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      mcp_headers.push_back(request.get_header_value("X-Test"));
      if (request.get_header_value("Authorization") != "Bearer " + valid_token) {
        response.status = 401;
        response.set_header("WWW-Authenticate",
                            "Bearer RESOURCE_METADATA=\"" + base() +
                                "/.well-known/oauth-protected-resource/mcp\", scope=\"read write\"");
        return;
      }
    }
    auto message = codec::parse_json(request.body);
    if (!message || message->find("id") == nullptr) return void(response.status = 202);
    const std::string id = codec::to_json(*message->find("id"));
    const std::string method(message->find("method")->as_string());
    if (method == "initialize") {
      response.set_header("Mcp-Session-Id", "session-1");
      return response.set_content(R"({"jsonrpc":"2.0","id":)" + id +
                                      R"(,"result":{"protocolVersion":"2025-11-25","capabilities":{},)"
                                      R"("serverInfo":{"name":"h","version":"1"}}})",
                                  "application/json");
    }
    if (request.get_header_value("Mcp-Session-Id") != "session-1") return void(response.status = 400);
    if (method == "tools/list") {
      return response.set_content(
          R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"tools":[{"name":"echo","inputSchema":{}}]}})",
          "application/json");
    }
    // Calls answer as an event stream, with a ping from the server first.
    response.set_content(
        "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n\n"
        "data: {\"jsonrpc\":\"2.0\",\"id\":" +
            id + ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"hello over SSE\"}]}}\n\n",
        "text/event-stream");
  }
};

OAuthBeginRequest begin_request(const AuthServer& server) {
  return {"h", server.base() + "/mcp", "http://127.0.0.1:9/oauth/callback", {}, std::nullopt, std::nullopt};
}

// Plays the browser: asks the authorization endpoint and returns where it redirects.
std::string browser_redirect(const std::string& authorization_url) {
  const auto scheme_end = authorization_url.find("://") + 3;
  const auto path_start = authorization_url.find('/', scheme_end);
  httplib::Client client(authorization_url.substr(0, path_start));
  auto response = client.Get(authorization_url.substr(path_start));
  return response ? response->get_header_value("Location") : "";
}

ResolvedHttp oauth_transport(const AuthServer& server) {
  return {server.base() + "/mcp", {{"X-Test", "on-every-request"}}, true};
}

TEST(McpOAuth, FlowCompletesConnectsAndRefreshes) {
  AuthServer server;
  auto vault = std::make_shared<MemoryVault>();
  ConnectContext context{"/", {}, vault};
  const auto none = connect_server("h", oauth_transport(server), 10s, context);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "MCP server `h` is unavailable: OAuth authorization is required; authorize this MCP server first");

  auto session = vantro::testing::must(begin_oauth_authorization(begin_request(server), vault));
  EXPECT_EQ(server.registration,
            R"({"client_name":"Vantro","redirect_uris":["http://127.0.0.1:9/oauth/callback"],)"
            R"("grant_types":["authorization_code","refresh_token"],"token_endpoint_auth_method":"none",)"
            R"("response_types":["code"],"scope":"read write"})");
  EXPECT_NE(session.authorization_url.find("code_challenge_method=S256"), std::string::npos);
  const std::string callback = browser_redirect(session.authorization_url);
  auto replay = session;
  VANTRO_ASSERT_OK(complete_oauth_callback(std::move(session), callback));
  const auto stored = decode_credentials(vault->entries.at("mcp_h_oauth"));
  VANTRO_ASSERT_OK(stored);
  EXPECT_EQ(stored->token_response->access_token, "tok-1");
  EXPECT_EQ(stored->token_response->token_type, "bearer");
  EXPECT_EQ(stored->granted_scopes, (std::vector<std::string>{"read", "write"}));
  EXPECT_EQ(stored->issuer, server.base());
  // The state is spent.
  const auto again = complete_oauth_callback(std::move(replay), callback);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "Internal error: Authorization state not found");

  auto connection = vantro::testing::must(connect_server("h", oauth_transport(server), 10s, context));
  auto tools = vantro::testing::must(connection->list_tools());
  ASSERT_EQ(tools.size(), 1u);
  auto result = vantro::testing::must(connection->call_tool("echo", std::nullopt, 10s));
  EXPECT_EQ(codec::to_json(result), R"({"content":[{"type":"text","text":"hello over SSE"}]})");
  for (const auto& header : server.mcp_headers) EXPECT_EQ(header, "on-every-request");

  // A token that expires while the connection lives is refreshed before its next request.
  McpOAuthCredentials expired = *stored;
  expired.token_received_at = 1;
  vault->entries["mcp_h_oauth"] = encode_credentials(expired);
  VANTRO_ASSERT_OK(connection->list_tools());
  EXPECT_EQ(server.refreshes, 1);
  EXPECT_EQ(must(decode_credentials(vault->entries.at("mcp_h_oauth"))).token_response->access_token, "tok-2");
  EXPECT_EQ(must(decode_credentials(vault->entries.at("mcp_h_oauth"))).token_response->expires_in, 3600u);

  // An expired token is refreshed before connecting, and the new one is saved.
  vault->entries["mcp_h_oauth"] = encode_credentials(expired);
  VANTRO_ASSERT_OK(connect_server("h", oauth_transport(server), 10s, context));
  EXPECT_EQ(must(decode_credentials(vault->entries.at("mcp_h_oauth"))).token_response->access_token, "tok-2");
  EXPECT_EQ(must(decode_credentials(vault->entries.at("mcp_h_oauth"))).token_response->refresh_token, "ref-1");
  // The refresh reply's empty scope text is one empty scope, the split of what the server sent.
  EXPECT_EQ(must(decode_credentials(vault->entries.at("mcp_h_oauth"))).granted_scopes, std::vector<std::string>{""});

  VANTRO_ASSERT_OK(clear_oauth_credentials("h", vault));
  EXPECT_FALSE(vault->entries.contains("mcp_h_oauth"));
}

McpOAuthCredentials expired_credentials() {
  McpOAuthTokenReply reply;
  reply.access_token = "tok-1";
  reply.token_type = "bearer";
  reply.expires_in = 3600;
  reply.refresh_token = "ref-1";
  return {"client-1", reply, {"read"}, 1, std::nullopt};
}

// Two connections that find the token expired at once send one refresh grant and both use its token.
TEST(McpOAuth, ConcurrentRefreshesShareOneGrant) {
  AuthServer server;
  auto vault = std::make_shared<MemoryVault>();
  vault->entries["mcp_h_oauth"] = encode_credentials(expired_credentials());
  server.hold_refreshes();
  const std::string url = server.base() + "/mcp";
  std::expected<std::string, McpOAuthError> first = std::unexpected(McpOAuthError{});
  std::expected<std::string, McpOAuthError> second = std::unexpected(McpOAuthError{});
  std::thread leader([&] { first = oauth_access_token("h", url, vault); });
  for (int i = 0; i < 1000 && server.refreshes == 0; ++i) std::this_thread::sleep_for(10ms);
  std::thread follower([&] { second = oauth_access_token("h", url, vault); });
  // Time for the follower to reach the refresh (a second grant would arrive now) before the first ends.
  std::this_thread::sleep_for(300ms);
  server.release_refreshes();
  leader.join();
  follower.join();
  VANTRO_ASSERT_OK(first);
  VANTRO_ASSERT_OK(second);
  EXPECT_EQ(*first, "tok-2");
  EXPECT_EQ(*second, "tok-2");
  EXPECT_EQ(server.refreshes, 1);
}

// A storm of callers behind a refresh the server rejects: every one gets the rejection, none is left waiting.
TEST(McpOAuth, RejectedRefreshReachesEveryWaiter) {
  AuthServer server;
  auto vault = std::make_shared<MemoryVault>();
  auto credentials = expired_credentials();
  credentials.token_response->refresh_token = "revoked";
  vault->entries["mcp_h_oauth"] = encode_credentials(credentials);
  server.hold_refreshes();
  const std::string url = server.base() + "/mcp";
  std::vector<std::expected<std::string, McpOAuthError>> outcomes(50, std::unexpected(McpOAuthError{}));
  std::vector<std::thread> callers;
  callers.emplace_back([&] { outcomes[0] = oauth_access_token("h", url, vault); });
  for (int i = 0; i < 1000 && server.refreshes == 0; ++i) std::this_thread::sleep_for(10ms);
  for (std::size_t i = 1; i < outcomes.size(); ++i) {
    callers.emplace_back([&, i] { outcomes[i] = oauth_access_token("h", url, vault); });
  }
  std::this_thread::sleep_for(300ms);
  server.release_refreshes();
  for (auto& caller : callers) caller.join();
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, McpOAuthError::Kind::RefreshRejected) << outcome.error().message();
  }
  EXPECT_EQ(vault->entries.at("mcp_h_oauth"), encode_credentials(credentials));
}

// A stalled token endpoint holds a connect neither past its limit nor past its cancellation; the refresh
// left behind still saves its token.
TEST(McpOAuth, StalledRefreshKeepsConnectLimits) {
  AuthServer server;
  auto vault = std::make_shared<MemoryVault>();
  vault->entries["mcp_h_oauth"] = encode_credentials(expired_credentials());
  server.hold_refreshes();
  const ConnectContext context{"/", {}, vault};
  const auto timed_out = connect_server("h", oauth_transport(server), 1s, context);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().message(),
            "MCP server `h` is unavailable: " + endpoint_label(server.base()) + " did not answer within 1s");

  std::stop_source stop;
  std::jthread canceller([&] {
    // The first refresh is still held, so the second connect waits behind it.
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto cancelled = connect_server("h", oauth_transport(server), 60s, context, stop.get_token());
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().message().ends_with("cancelled")) << cancelled.error().message();

  server.release_refreshes();
  const auto stored_token = [&] {
    const auto stored = decode_credentials(vault->resolve("keyring:mcp_h_oauth").value_or(""));
    return stored && stored->token_response ? stored->token_response->access_token : "";
  };
  for (int i = 0; i < 1000 && stored_token() != "tok-2"; ++i) std::this_thread::sleep_for(10ms);
  VANTRO_ASSERT_OK(connect_server("h", oauth_transport(server), 10s, context));
  EXPECT_EQ(server.refreshes, 1);
}

// A token with a line break would smuggle headers of the authorization server's choosing into requests.
TEST(McpOAuth, TokenWithLineBreakIsRefused) {
  AuthServer server;
  auto vault = std::make_shared<MemoryVault>();
  auto credentials = expired_credentials();
  credentials.token_received_at = std::nullopt;
  credentials.token_response->access_token = "tok-1\r\nX-Test: injected";
  vault->entries["mcp_h_oauth"] = encode_credentials(credentials);
  const auto connected = connect_server("h", oauth_transport(server), 10s, ConnectContext{"/", {}, vault});
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error().message(),
            "MCP server `h` is unavailable: the OAuth access token is not valid in an HTTP header");
  EXPECT_TRUE(server.mcp_headers.empty());
}

// A token the server refuses before its lifetime ends (revoked) is refreshed once and the request sent
// again; the connection carries on with the new token.
TEST(McpOAuth, RefusedTokenIsRefreshedAndTheRequestRepeated) {
  AuthServer server;
  auto vault = std::make_shared<MemoryVault>();
  auto credentials = expired_credentials();
  credentials.token_received_at = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  vault->entries["mcp_h_oauth"] = encode_credentials(credentials);
  auto connection =
      vantro::testing::must(connect_server("h", oauth_transport(server), 10s, ConnectContext{"/", {}, vault}));
  {
    std::lock_guard lock(server.mutex);
    server.valid_token = "revoked";
  }
  VANTRO_ASSERT_OK(connection->list_tools());
  EXPECT_EQ(server.refreshes, 1);
  EXPECT_EQ(must(decode_credentials(vault->entries.at("mcp_h_oauth"))).token_response->access_token, "tok-2");
  VANTRO_EXPECT_OK(connection->call_tool("echo", std::nullopt, 10s));
  EXPECT_EQ(server.refreshes, 1);
}

// A lifetime too large to add to the reception time is a token that does not expire, not one that
// expired long ago (which would refresh on every request).
TEST(McpOAuth, HugeLifetimeDoesNotExpire) {
  AuthServer server;
  auto vault = std::make_shared<MemoryVault>();
  auto credentials = expired_credentials();
  credentials.token_received_at = 1'700'000'000;
  credentials.token_response->expires_in = std::numeric_limits<std::uint64_t>::max() - 1'000;
  vault->entries["mcp_h_oauth"] = encode_credentials(credentials);
  const auto token = oauth_access_token("h", server.base() + "/mcp", vault);
  VANTRO_ASSERT_OK(token);
  EXPECT_EQ(*token, "tok-1");
  EXPECT_EQ(server.refreshes, 0);
}

// A vault that cannot be opened is an error of its own, never "not signed in", and is not written over.
TEST(McpOAuth, BrokenVaultIsNotMistakenForNoCredentials) {
  vantro::testing::TempDir dir;
  const auto vault_path = dir.path() / ".key.enc";
  const std::string key_a(64, 'a');
  const std::string key_b(64, 'b');
  {
    credential::SecretVault writer(vault_path, {key_a, nullptr, dir.path() / ".master"});
    VANTRO_ASSERT_OK(writer.set("mcp_h_oauth", encode_credentials(expired_credentials())));
  }
  const auto bytes = [&] {
    std::ifstream in(vault_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  // The same file under another key: it cannot be decrypted.
  credential::install_secret_vault(
      std::make_shared<credential::SecretVault>(vault_path, credential::MasterKeySources{key_b, nullptr, {}}));
  auto vault = credential::make_credential_store();
  VaultCredentialStore store(vault, "h");
  const auto loaded = store.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().message().starts_with("Internal error: could not read MCP OAuth credentials: "))
      << loaded.error().message();

  AuthServer server;
  const auto connected = connect_server("h", oauth_transport(server), 10s, ConnectContext{"/", {}, vault});
  ASSERT_FALSE(connected.has_value());
  EXPECT_TRUE(connected.error().message().starts_with(
      "MCP server `h` is unavailable: Internal error: could not read MCP OAuth credentials: "))
      << connected.error().message();

  const auto begun = begin_oauth_authorization(begin_request(server), vault);
  ASSERT_FALSE(begun.has_value());
  EXPECT_TRUE(begun.error().message().starts_with("Internal error: could not write MCP OAuth credentials: "));
  EXPECT_TRUE(server.registration.empty());

  const auto saved = store.save(expired_credentials());
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().message().starts_with("Internal error: could not write MCP OAuth credentials: "));
  EXPECT_EQ(bytes(), before);
  credential::install_secret_vault(nullptr);
}

TEST(McpOAuth, CallbackIssuerMustMatch) {
  AuthServer server;
  auto vault = std::make_shared<MemoryVault>();
  auto session = vantro::testing::must(begin_oauth_authorization(begin_request(server), vault));
  std::string callback = browser_redirect(session.authorization_url);
  const auto iss = callback.find("&iss=");
  const auto result = complete_oauth_callback(std::move(session), callback.substr(0, iss) + "&iss=HTTP://127.0.0.1");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "Authorization server issuer mismatch: expected " + server.base() + ", received HTTP://127.0.0.1");
  EXPECT_TRUE(vault->entries.empty());
}

TEST(McpOAuth, HostileServersAreRefused) {
  struct Case {
    AuthServer::Mode mode;
    std::string (*expected)(const AuthServer&);
  };
  const std::vector<Case> cases = {
      {AuthServer::Mode::WrongIssuer,
       [](const AuthServer& s) {
         return "Authorization server issuer mismatch: expected " + s.base() + ", received http://evil.example";
       }},
      {AuthServer::Mode::CrossOriginRedirect,
       [](const AuthServer& s) {
         return "Metadata error: OAuth metadata discovery failed for " + s.base() +
                "/.well-known/oauth-authorization-server\n  Caused by: OAuth discovery redirect to non-same-origin URL "
                "rejected: http://127.0.0.1:1/elsewhere";
       }},
      {AuthServer::Mode::GiantMetadata,
       [](const AuthServer& s) {
         return "Metadata error: OAuth metadata discovery failed for " + s.base() +
                "/.well-known/oauth-authorization-server\n  Caused by: OAuth HTTP response body exceeds 1048576 bytes";
       }},
      {AuthServer::Mode::PrivateTokenEndpoint,
       [](const AuthServer&) {
         return std::string("OAuth error: the token endpoint is on a private or loopback address: https://10.0.0.5");
       }},
      {AuthServer::Mode::PrivateAuthServer,
       [](const AuthServer&) { return std::string("No authorization support detected"); }},
  };
  for (const Case& c : cases) {
    AuthServer server;
    server.mode = c.mode;
    SCOPED_TRACE(c.expected(server));
    const auto session = begin_oauth_authorization(begin_request(server), std::make_shared<MemoryVault>());
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().message(), c.expected(server));
  }
}

// The client and the server are this process: the handler finds the request's own socket by its port.
std::optional<bool> socket_closes_on_exec(int local_port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port) != local_port) continue;
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  }
  return std::nullopt;
}

// A program the engine starts meanwhile (an MCP server, a shell command) must not inherit the connection.
TEST(McpOAuth, RequestSocketsAreNotInherited) {
  llm::testing::TestServer server;
  std::optional<bool> closes;
  server.http().Get("/.well-known/oauth-authorization-server",
                    [&](const httplib::Request& request, httplib::Response& response) {
                      closes = socket_closes_on_exec(request.remote_port);
                      response.status = 404;
                    });
  server.start();
  VANTRO_ASSERT_OK(fetch_discovery_document(server.url("/.well-known/oauth-authorization-server"), AddressPolicy::Any));
  EXPECT_EQ(closes, std::optional<bool>(true));
}

TEST(McpOAuth, AddressJudgement) {
  EXPECT_TRUE(is_allowed_metadata_url("https://mcp.example.com/mcp", "https://auth.example.com"));
  EXPECT_FALSE(is_allowed_metadata_url("https://mcp.example.com/mcp", "http://169.254.169.254/latest"));
  EXPECT_FALSE(is_allowed_metadata_url("https://mcp.example.com/mcp", "http://[::ffff:10.0.0.1]/"));
  EXPECT_FALSE(is_allowed_metadata_url("https://mcp.example.com/mcp", "http://127.0.0.1/"));
  EXPECT_TRUE(is_allowed_metadata_url("http://localhost:8080/mcp", "http://127.0.0.1/"));
  EXPECT_FALSE(is_allowed_metadata_url("http://localhost:8080/mcp", "http://10.0.0.5/"));
  EXPECT_FALSE(is_allowed_metadata_url("http://localhost:8080/mcp", "http://metadata.google.internal/"));
}

TEST(McpOAuth, StoredCredentialsRead) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"{}", "missing field `client_id` at line 1 column 2"},
      {R"({"client_id":"c"} x)", ""},
      {R"({"client_id":"c","client_id":"d"})", "duplicate field `client_id` at line 1 column 28"},
      {R"({"client_id":"c","token_response":{"access_token":"a","token_type":"bearer","access_token":"b"}})",
       "duplicate field `access_token` at line 1 column 90"},
      {R"(["c",{"access_token":"a","token_type":"bearer","scope":"x","scope":"y"}])",
       "duplicate field `scope` at line 1 column 66"},
      {R"(["c"])", "invalid length 1, expected struct McpOAuthCredentials with 5 elements at line 1 column 5"},
      {R"({"client_id":"c","issuer":5})", "invalid type: integer `5`, expected a string at line 1 column 27"},
      {R"({"client_id":"c","granted_scopes":null})", "invalid type: null, expected a sequence at line 1 column 38"},
      {R"({"client_id":"c","token_response":{"access_token":"a","token_type":"b","expires_in":"60"}})",
       "invalid type: string \"60\", expected u64 at line 1 column 88"},
  };
  for (const auto& [text, reason] : refused) {
    const auto read = decode_credentials(text);
    ASSERT_FALSE(read.has_value()) << text;
    if (!reason.empty()) {
      EXPECT_EQ(read.error(), reason) << text;
    }
  }
  // The array form: the five values in their order, at least the first two.
  const auto short_array = decode_credentials(R"(["c",null])");
  VANTRO_ASSERT_OK(short_array);
  EXPECT_EQ(encode_credentials(*short_array),
            R"({"client_id":"c","token_response":null,"granted_scopes":[],"token_received_at":null,"issuer":null})");
  const std::string full_text =
      R"({"client_id":"c","token_response":{"access_token":"a","token_type":"bearer","expires_in":60,)"
      R"("scope":"x y"},"granted_scopes":["x","y"],"token_received_at":7,"issuer":"https://i"})";
  const auto full_array = decode_credentials(
      R"(["c",{"access_token":"a","token_type":"Bearer","expires_in":60,"scope":"x y"},["x","y"],7,"https://i"])");
  VANTRO_ASSERT_OK(full_array);
  EXPECT_EQ(encode_credentials(*full_array), full_text);
  const auto minimal = decode_credentials(" {\"client_id\":\"c\"}\n");
  VANTRO_ASSERT_OK(minimal);
  EXPECT_FALSE(minimal->token_response.has_value());
  EXPECT_TRUE(minimal->granted_scopes.empty());
  const auto full = decode_credentials(
      R"({"client_id":"c","token_response":{"access_token":"a","token_type":"Bearer","x-extra":[1]},"issuer":null})");
  VANTRO_ASSERT_OK(full);
  EXPECT_EQ(encode_credentials(*full),
            R"({"client_id":"c","token_response":{"access_token":"a","token_type":"bearer","x-extra":[1]},)"
            R"("granted_scopes":[],"token_received_at":null,"issuer":null})");
  auto vault = std::make_shared<MemoryVault>();
  vault->entries["mcp_s_oauth"] = "{}";
  const auto invalid = VaultCredentialStore(vault, "s").load();
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(), "Internal error: stored MCP OAuth credentials are invalid");
  EXPECT_EQ(registration_request_body("http://127.0.0.1:1/cb", {}),
            R"({"client_name":"Vantro","redirect_uris":["http://127.0.0.1:1/cb"],)"
            R"("grant_types":["authorization_code","refresh_token"],"token_endpoint_auth_method":"none",)"
            R"("response_types":["code"]})");
}

// The bytes already kept in vaults and sent to authorization servers.
TEST(McpOAuth, StoredAndSentFormsKeepTheirBytes) {
  McpOAuthTokenReply reply;
  reply.access_token = "a";
  reply.token_type = "mac";
  reply.expires_in = 0;
  reply.refresh_token = "";
  reply.scope = "x  y";
  reply.extra = codec::JsonDocument::object({{"z", codec::JsonDocument(1.5)}, {"b", codec::JsonDocument()}});
  const McpOAuthCredentials credentials{"c\"1", reply, {"x", "", "y"}, 0, "https://i/"};
  const std::string golden =
      R"({"client_id":"c\"1","token_response":{"access_token":"a","token_type":"mac","expires_in":0,)"
      R"("refresh_token":"","scope":"x  y","z":1.5,"b":null},"granted_scopes":["x","","y"],)"
      R"("token_received_at":0,"issuer":"https://i/"})";
  EXPECT_EQ(encode_credentials(credentials), golden);
  EXPECT_EQ(encode_credentials(must(decode_credentials(golden))), golden);
  EXPECT_EQ(registration_request_body("http://127.0.0.1:9/oauth/callback", {"read", "write"}),
            R"({"client_name":"Vantro","redirect_uris":["http://127.0.0.1:9/oauth/callback"],)"
            R"("grant_types":["authorization_code","refresh_token"],"token_endpoint_auth_method":"none",)"
            R"("response_types":["code"],"scope":"read write"})");
}

TEST(McpHttp, FailureTextsNameTheEndpointNotTheUrl) {
  const auto failed =
      connect_server("h", ResolvedHttp{"http://user:pw@127.0.0.1:1/mcp?key=SECRET", {}, false}, 10s, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message().find("SECRET"), std::string::npos) << failed.error().message();
  EXPECT_EQ(failed.error().message().find("pw"), std::string::npos) << failed.error().message();
  EXPECT_NE(failed.error().message().find("http://127.0.0.1:1"), std::string::npos) << failed.error().message();
}

}  // namespace
}  // namespace vantro::mcp
