// MCP OAuth sign-in end to end: a loopback MCP server protected by its own authorization server (resource and
// server metadata, dynamic registration, PKCE, the token endpoint), a browser played by HTTP requests, the flows'
// states under a manual clock, and logout.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <fstream>
#include <mutex>
#include <span>
#include <thread>

#include "fake_credentials.hpp"
#include "marketplace/mcp_sign_in.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/common/base64.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/engine/extension_service.hpp"
#include "vantro/engine/mcp_host.hpp"
#include "vantro/mcp/connection.hpp"
#include "vantro/mcp/oauth.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/http_server.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

using namespace std::chrono_literals;
namespace flow_status = api::mcp_oauth_flow_status;
using testing::must;

std::string s256(const std::string& verifier) { return common::base64url_encode(common::sha256(verifier)); }

// The MCP server and its authorization server on one loopback origin.
struct AuthServer {
  enum class Token { grant, reject, hold };
  testing::TestServer server;
  std::mutex mutex;
  std::condition_variable changed;
  std::string challenge;
  std::string registered;
  Token token_mode = Token::grant;
  bool token_asked = false;
  bool released = false;
  bool hold_metadata = false;
  bool metadata_asked = false;
  std::string authorize_path = "/authorize";

  std::string base() { return server.url(""); }

  // The handlers use the members declared after the server: they must have ended before those go.
  ~AuthServer() { server.stop(); }
  AuthServer(const AuthServer&) = delete;
  AuthServer& operator=(const AuthServer&) = delete;

  AuthServer() {
    auto& http = server.http();
    http.Get("/.well-known/oauth-protected-resource/mcp", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"resource":")" + base() + R"(/mcp","authorization_servers":[")" + base() + R"("]})",
                      "application/json");
    });
    http.Get("/.well-known/oauth-authorization-server", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      metadata_asked = true;
      changed.notify_all();
      changed.wait(lock, [&] { return !hold_metadata; });
      res.set_content(
          R"({"issuer":")" + base() + R"(","authorization_endpoint":")" + base() + authorize_path +
              R"(","token_endpoint":")" + base() + R"(/token","registration_endpoint":")" + base() +
              R"(/register","code_challenge_methods_supported":["S256"],"response_types_supported":["code"]})",
          "application/json");
    });
    http.Post("/register", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      registered = req.body;
      res.status = 201;
      res.set_content(R"({"client_id":"client-1","redirect_uris":[]})", "application/json");
    });
    http.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      challenge = req.get_param_value("code_challenge");
      res.set_redirect(req.get_param_value("redirect_uri") + "?code=code-1&state=" + req.get_param_value("state"));
    });
    http.Post("/token", [this](const httplib::Request& req, httplib::Response& res) { token(req, res); });
    http.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) { mcp(req, res); });
    server.start();
  }

  void token(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    const Token mode = token_mode;
    token_asked = true;
    changed.notify_all();
    if (mode == Token::hold) changed.wait(lock, [&] { return released; });
    if (mode != Token::reject && req.get_param_value("code") == "code-1" &&
        s256(req.get_param_value("code_verifier")) == challenge) {
      return res.set_content(R"({"access_token":"tok-1","token_type":"Bearer","expires_in":3600})", "application/json");
    }
    res.status = 400;
    res.set_content(R"({"error":"invalid_grant"})", "application/json");
  }

  void mcp(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer tok-1") {
      res.status = 401;
      res.set_header("WWW-Authenticate",
                     "Bearer resource_metadata=\"" + base() + "/.well-known/oauth-protected-resource/mcp\"");
      return;
    }
    auto message = must(codec::parse_json(req.body));
    if (message.find("id") == nullptr) return void(res.status = 202);
    const std::string id = codec::to_json(*message.find("id"));
    res.set_content(
        R"({"jsonrpc":"2.0","id":)" + id +
            R"(,"result":{"protocolVersion":"2025-11-25","capabilities":{},"serverInfo":{"name":"h","version":"1"}}})",
        "application/json");
  }

  void wait_for_token_request() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return token_asked; });
  }
  void hold_discovery() {
    std::lock_guard lock(mutex);
    hold_metadata = true;
    metadata_asked = false;
  }
  void wait_for_metadata_request() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return metadata_asked; });
  }
  void release_discovery() {
    std::lock_guard lock(mutex);
    hold_metadata = false;
    changed.notify_all();
  }
  void release_token() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// GET of an absolute URL without following redirects: the status and the Location header.
std::pair<int, std::string> browse(const std::string& url) {
  const auto path_start = url.find('/', url.find("://") + 3);
  httplib::Client client(url.substr(0, path_start));
  client.set_read_timeout(30, 0);
  auto res = client.Get(url.substr(path_start));
  if (!res) return {0, ""};
  return {res->status, res->get_header_value("Location")};
}

// The redirect URI with the browser's query, as the authorization server sends the browser back.
std::string callback_of(const api::McpOAuthBeginResult& begun) { return browse(begun.authorization_url).second; }

struct SignInHome {
  testing::TempDir home;
  config::AppDirs dirs{home / "config", home / "data", home / "state", home / "cache"};
  AuthServer auth;
  std::shared_ptr<common::ManualClock> clock = std::make_shared<common::ManualClock>();
  std::shared_ptr<test_support::FakeCredentials> vault = std::make_shared<test_support::FakeCredentials>();
  std::shared_ptr<McpHost> mcp = McpHost::create(dirs, {}, {});
  std::unique_ptr<McpSignIn> sign_in;

  SignInHome() {
    home.write("config/mcp.json", R"({"mcpServers":{"h":{"url":")" + auth.base() +
                                      R"(/mcp","auth":{"type":"oauth"}},"b":{"url":")" + auth.base() +
                                      R"(/mcp","auth":{"type":"bearer","credential":"keyring:mcp_b_token"}}}})");
    sign_in = std::make_unique<McpSignIn>(McpSignInOptions{make_marketplace(dirs, mcp), mcp, vault, clock,
                                                           CallbackLimits{std::chrono::seconds(60), 2s, 5s}});
  }
  api::McpOAuthFlowStatus status(const std::string& flow_id) {
    auto answer = sign_in->status({flow_id});
    return answer ? answer->status : api::McpOAuthFlowStatus{flow_status::Failed{"status: " + answer.error().code}};
  }
};

TEST(McpSignIn, BrowserRedirectSignsInAndTheTokenReachesTheServer) {
  SignInHome h;
  auto begun = must(h.sign_in->begin({"h"}));
  EXPECT_EQ(begun.flow_id.size(), 36u);
  EXPECT_TRUE(begun.redirect_uri.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(begun.redirect_uri.ends_with("/oauth/callback"));
  EXPECT_EQ(begun.expires_at, "2023-11-14T22:18:20+00:00");
  EXPECT_NE(h.auth.registered.find(R"("redirect_uris":[")" + begun.redirect_uri + R"("])"), std::string::npos);
  EXPECT_EQ(h.status(begun.flow_id), api::McpOAuthFlowStatus{flow_status::Pending{}});

  const std::string callback = callback_of(begun);
  const auto query = callback.find('?');
  // A stray request and a wrong state leave the flow waiting.
  EXPECT_EQ(browse(callback.substr(0, query - 15) + "/favicon.ico").first, 404);
  EXPECT_EQ(browse(callback.substr(0, query) + "?code=code-1&state=forged").first, 400);
  EXPECT_EQ(h.status(begun.flow_id), api::McpOAuthFlowStatus{flow_status::Pending{}});
  EXPECT_EQ(browse(callback).first, 200);
  EXPECT_EQ(h.status(begun.flow_id), api::McpOAuthFlowStatus{flow_status::Succeeded{}});
  // The listener is gone after the one accepted callback.
  EXPECT_EQ(browse(callback).first, 0);

  const auto stored = must(mcp::decode_credentials(h.vault->resolve("keyring:mcp_h_oauth").value_or("")));
  EXPECT_EQ(stored.token_response->access_token, "tok-1");
  mcp::ConnectContext context{"/", {}, h.vault};
  VANTRO_ASSERT_OK(mcp::connect_server("h", mcp::ResolvedHttp{h.auth.base() + "/mcp", {}, true}, 10s, context));

  // A succeeded flow stays so past its expiry, and a cancel of it changes nothing.
  h.clock->advance(301s);
  VANTRO_ASSERT_OK(h.sign_in->cancel({" " + begun.flow_id + " "}));
  const auto later = must(h.sign_in->status({begun.flow_id + " "}));
  EXPECT_EQ(later.flow_id, begun.flow_id);
  EXPECT_EQ(later.id, "h");
  EXPECT_EQ(later.status, api::McpOAuthFlowStatus{flow_status::Succeeded{}});
}

TEST(McpSignIn, AFailedExchangeFailsTheFlowAndMarksTheServer) {
  SignInHome h;
  h.auth.token_mode = AuthServer::Token::reject;
  auto begun = must(h.sign_in->begin({"h"}));
  EXPECT_EQ(browse(callback_of(begun)).first, 400);
  EXPECT_EQ(h.status(begun.flow_id), api::McpOAuthFlowStatus{flow_status::Failed{"OAuth token exchange failed"}});
  const auto recorded = h.mcp->runtime()->status_of("h");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(*recorded, (mcp::McpRuntimeStatus{mcp::McpRuntimeStatus::Kind::AuthenticationRequired,
                                              "OAuth token exchange failed"}));
  EXPECT_FALSE(h.vault->resolve("keyring:mcp_h_oauth"));
}

TEST(McpSignIn, CancelSupersedeAndExpiryEndPendingFlows) {
  SignInHome h;
  auto first = must(h.sign_in->begin({"h"}));
  auto second = must(h.sign_in->begin({"h"}));
  EXPECT_NE(first.flow_id, second.flow_id);
  EXPECT_NE(first.redirect_uri, second.redirect_uri);
  EXPECT_EQ(h.status(first.flow_id), api::McpOAuthFlowStatus{flow_status::Cancelled{}});
  EXPECT_EQ(h.status(second.flow_id), api::McpOAuthFlowStatus{flow_status::Pending{}});
  // A callback for the cancelled flow is no longer served.
  EXPECT_EQ(browse(callback_of(first)).first, 0);

  h.clock->advance(299s);
  EXPECT_EQ(h.status(second.flow_id), api::McpOAuthFlowStatus{flow_status::Pending{}});
  h.clock->advance(1s);
  EXPECT_EQ(h.status(second.flow_id), api::McpOAuthFlowStatus{flow_status::Expired{}});
  EXPECT_EQ(browse(callback_of(second)).first, 0);

  auto third = must(h.sign_in->begin({"h"}));
  VANTRO_ASSERT_OK(h.sign_in->cancel({third.flow_id}));
  EXPECT_EQ(h.status(third.flow_id), api::McpOAuthFlowStatus{flow_status::Cancelled{}});

  // Ended flows are kept until a begin runs 600 s after their expiry.
  h.clock->advance(600s);
  EXPECT_EQ(h.status(second.flow_id), api::McpOAuthFlowStatus{flow_status::Expired{}});
  VANTRO_ASSERT_OK(h.sign_in->begin({"h"}));
  EXPECT_EQ(h.status(first.flow_id), api::McpOAuthFlowStatus{flow_status::Failed{"status: OAuth_flow_not_found"}});
  EXPECT_EQ(h.status(third.flow_id), api::McpOAuthFlowStatus{flow_status::Cancelled{}});
}

TEST(McpSignIn, CancellingDuringTheExchangeAnswersTheBrowserAtOnce) {
  SignInHome h;
  h.auth.token_mode = AuthServer::Token::hold;
  auto begun = must(h.sign_in->begin({"h"}));
  const std::string callback = callback_of(begun);
  int page = 0;
  std::thread browser([&] { page = browse(callback).first; });
  h.auth.wait_for_token_request();
  VANTRO_ASSERT_OK(h.sign_in->cancel({begun.flow_id}));
  browser.join();
  EXPECT_EQ(page, 409);
  EXPECT_EQ(h.status(begun.flow_id), api::McpOAuthFlowStatus{flow_status::Cancelled{}});
  // The token that arrives after the cancel is not kept: the user said no.
  h.auth.release_token();
  h.sign_in.reset();
  EXPECT_FALSE(h.vault->resolve("keyring:mcp_h_oauth"));
}

TEST(McpSignIn, RefusalsLeaveTheFlowsAsTheyWere) {
  SignInHome h;
  auto pending = must(h.sign_in->begin({"h"}));
  const auto code = [&](const auto& answer) { return answer ? std::string("ok") : answer.error().code; };
  EXPECT_EQ(code(h.sign_in->begin({"a b"})), "marketplace_invalid");
  EXPECT_EQ(code(h.sign_in->begin({"nobody"})), "mcp_not_found");
  auto bearer = h.sign_in->begin({"b"});
  ASSERT_FALSE(bearer);
  EXPECT_EQ(bearer.error().code, "mcp_oauth_not_configured");
  EXPECT_EQ(bearer.error().message.fallback, "server is not configured for OAuth");
  EXPECT_EQ(code(h.sign_in->status({std::string(129, 'f')})), "marketplace_invalid");
  EXPECT_EQ(code(h.sign_in->cancel({"unknown"})), "OAuth_flow_not_found");

  // An authorization endpoint that already names a state makes two: refused, nothing created or cancelled.
  {
    std::lock_guard lock(h.auth.mutex);
    h.auth.authorize_path = "/authorize?state=fixed";
  }
  auto doubled = h.sign_in->begin({"h"});
  ASSERT_FALSE(doubled);
  EXPECT_EQ(doubled.error().message.fallback, "authorization server did not return exactly one OAuth state");
  EXPECT_EQ(h.status(pending.flow_id), api::McpOAuthFlowStatus{flow_status::Pending{}});

  // A discovery that fails records why on the server and is an internal error.
  h.auth.server.stop();
  auto unreachable = h.sign_in->begin({"h"});
  EXPECT_EQ(code(unreachable), "internal_unexpected");
  const auto recorded = h.mcp->runtime()->status_of("h");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->kind, mcp::McpRuntimeStatus::Kind::Unavailable);
  EXPECT_EQ(h.status(pending.flow_id), api::McpOAuthFlowStatus{flow_status::Pending{}});
}

// Whether another process could take the install lock now (tried, never waited for).
bool install_lock_free(const config::AppDirs& dirs) {
  common::UniqueFd fd(::open((dirs.data_dir / "extensions" / ".install.lock").c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  return ::flock(fd.get(), LOCK_UN) == 0;
}

// Discovery runs without the install lock, so an authorization server that does not answer holds back no other
// extension change; a definition changed meanwhile is not signed in to.
TEST(McpSignIn, AStalledDiscoveryHoldsNoOtherChange) {
  SignInHome h;
  h.auth.hold_discovery();
  std::optional<Reply<api::McpOAuthBeginResult>> begun;
  std::thread first([&] { begun = h.sign_in->begin({"h"}); });
  h.auth.wait_for_metadata_request();
  const bool free_during_discovery = install_lock_free(h.dirs);
  h.auth.release_discovery();
  first.join();
  EXPECT_TRUE(free_during_discovery);
  const auto flow = must(std::move(*begun));
  EXPECT_EQ(h.status(flow.flow_id), api::McpOAuthFlowStatus{flow_status::Pending{}});

  h.auth.hold_discovery();
  std::optional<Reply<api::McpOAuthBeginResult>> moved;
  std::thread second([&] { moved = h.sign_in->begin({"h"}); });
  h.auth.wait_for_metadata_request();
  h.home.write("config/mcp.json",
               R"({"mcpServers":{"h":{"url":")" + h.auth.base() + R"(/other","auth":{"type":"oauth"}}}})");
  h.auth.release_discovery();
  second.join();
  ASSERT_FALSE(*moved);
  EXPECT_EQ(moved->error().message.fallback, "MCP server changed while its sign-in was starting");
  EXPECT_EQ(h.status(flow.flow_id), api::McpOAuthFlowStatus{flow_status::Pending{}});
}

// A definition found in the folder the engine runs in belongs to a project nobody confirmed: never signed in to.
TEST(McpSignIn, AProjectDefinitionIsNotSignedInTo) {
  SignInHome h;
  testing::TempDir project;
  project.write(".mcp.json", R"({"mcpServers":{"p":{"url":")" + h.auth.base() + R"(/mcp","auth":{"type":"oauth"}}}})");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(project.path());
  auto refused = h.sign_in->begin({"p"});
  std::filesystem::current_path(before);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "mcp_not_found");
  EXPECT_TRUE(h.auth.registered.empty());
}

TEST(McpSignIn, LogoutDeletesTheCredentialsAndEndsPendingFlows) {
  SignInHome h;
  auto begun = must(h.sign_in->begin({"h"}));
  VANTRO_ASSERT_OK(h.vault->set("mcp_h_token", "t"));
  VANTRO_ASSERT_OK(h.vault->set("mcp_h_api_key", "k"));
  VANTRO_ASSERT_OK(h.vault->set("mcp_h_oauth_client_secret", "s"));
  VANTRO_ASSERT_OK(h.vault->set("mcp_h_oauth", "{}"));
  VANTRO_ASSERT_OK(h.vault->set("mcp_b_token", "other"));
  h.mcp->runtime()->set_status("h", {mcp::McpRuntimeStatus::Kind::Unavailable, "down"});

  auto unknown = h.sign_in->logout({"nobody"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "mcp_not_found");
  EXPECT_TRUE(h.vault->resolve("keyring:mcp_h_token"));
  VANTRO_ASSERT_OK(h.sign_in->logout({"h"}));
  for (const char* name : {"mcp_h_token", "mcp_h_api_key", "mcp_h_oauth_client_secret", "mcp_h_oauth"})
    EXPECT_FALSE(h.vault->resolve(std::string("keyring:") + name)) << name;
  EXPECT_TRUE(h.vault->resolve("keyring:mcp_b_token"));
  EXPECT_FALSE(h.mcp->runtime()->status_of("h"));
  EXPECT_EQ(h.status(begun.flow_id), api::McpOAuthFlowStatus{flow_status::Cancelled{}});
  EXPECT_EQ(browse(callback_of(begun)).first, 0);
  // Nothing stored is no failure.
  VANTRO_ASSERT_OK(h.sign_in->logout({"h"}));
}

// Holds the saving of one entry until `open` answers true (checked again and again: what it waits for is a state,
// not an event it could be told of), and tells when a save is being held.
class GatedVault final : public credential::CredentialStore {
 public:
  GatedVault(std::shared_ptr<test_support::FakeCredentials> inner, std::string gated)
      : inner_(std::move(inner)), gated_(std::move(gated)) {}

  std::function<bool()> open;

  void wait_until_held() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  std::optional<std::string> resolve(std::string_view reference) const override { return inner_->resolve(reference); }
  bool is_present(const credential::CredentialRef& reference) const override { return inner_->is_present(reference); }
  std::expected<void, credential::CredentialError> set(std::string_view name, std::string_view secret) const override {
    if (name == gated_ && open) {
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      while (!open()) changed_.wait_for(lock, 1ms);
    }
    return inner_->set(name, secret);
  }
  std::expected<void, credential::CredentialError> remove(std::string_view name) const override {
    return inner_->remove(name);
  }
  std::optional<credential::AwsCredentials> aws_credentials() const override { return std::nullopt; }
  credential::VaultState vault_state() const override { return {}; }

 private:
  std::shared_ptr<test_support::FakeCredentials> inner_;
  std::string gated_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool held_ = false;
};

// The exchange has its tokens and is saving them when the server is removed: whatever it saves goes too.
TEST(McpSignIn, RemovingAServerEndsItsSignInBeforeTheSecretsGo) {
  SignInHome h;
  auto vault = std::make_shared<GatedVault>(h.vault, "mcp_h_oauth");
  auto service =
      make_extension_service({.marketplace = make_marketplace(h.dirs, h.mcp), .mcp = h.mcp, .credentials = vault});
  auto begun = must(service->extension_mcp_oauth_begin({"h"}));
  // The save goes on once the flow is no longer pending, that is once the removal has cancelled it.
  vault->open = [&] {
    auto now = service->extension_mcp_oauth_status({begun.flow_id});
    return !now || now->status != api::McpOAuthFlowStatus{flow_status::Pending{}};
  };
  const std::string callback = callback_of(begun);
  std::thread browser([&] { browse(callback); });
  vault->wait_until_held();
  VANTRO_ASSERT_OK(service->extension_remove({api::ExtensionKind::mcp, "h"}));
  browser.join();
  service.reset();
  EXPECT_FALSE(h.vault->resolve("keyring:mcp_h_oauth"));
}

}  // namespace
}  // namespace vantro::engine
