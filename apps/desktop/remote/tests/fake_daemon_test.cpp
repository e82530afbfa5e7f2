// The remote engine against a daemon that fails or lies: every check of connecting gives its text, RPC
// replies that are not what the operation expects give the client's errors, the request bodies follow
// the body rule, and a session stream's ids, bad envelopes, losses and reloads are handled as they come.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "fake_daemon.hpp"
#include "limits.hpp"
#include "vantro/credential/credential_ref.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/credential/secret_vault.hpp"
#include "vantro/desktop/remote/remote_engine.hpp"
#include "vantro/agent/stream_event.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/testing/log_capture.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::desktop::remote {
namespace {

using namespace std::chrono_literals;

RemoteTiming quick() {
  RemoteTiming timing;
  timing.health_period = 1h;
  timing.reopen_pause = 20ms;
  timing.retry_wait = 20ms;
  timing.backoff_cap = 200ms;
  timing.stream_head_limit = 1s;
  return timing;
}

DaemonPrefs prefs_for(const test::FakeDaemon& fake) {
  DaemonPrefs prefs;
  prefs.url = fake.url();
  return prefs;
}

TEST(RemoteConnect, EachFailedCheckGivesItsText) {
  test::FakeDaemon fake;
  const std::string schema = R"("schema_id":"vantro-daemon-v3-resumable-upload")";
  const struct {
    const char* name;
    test::Scripted health;
    int notices_status;
    int stall_ms;
    std::string error;
  } cases[] = {
      {"status in capitals",
       {200, R"({"status":"OK","protocol_version":3,"minimum_client_protocol":3,)" + schema +
                 R"(,"capabilities":["engine_rpc"]})"},
       200,
       0,
       "daemon 状态异常：OK"},
      {"protocol too old",
       {200, R"({"status":"ok","protocol_version":2,"minimum_client_protocol":1,)" + schema +
                 R"(,"capabilities":["engine_rpc"]})"},
       200,
       0,
       "daemon 协议不兼容：客户端 3，服务端 2（最低客户端 1）"},
      {"client too old",
       {200, R"({"status":"ok","protocol_version":5,"minimum_client_protocol":4,)" + schema +
                 R"(,"capabilities":["engine_rpc"]})"},
       200,
       0,
       "daemon 协议不兼容：客户端 3，服务端 5（最低客户端 4）"},
      {"other schema",
       {200, R"({"status":"ok","protocol_version":3,"minimum_client_protocol":3,)"
             R"("schema_id":"v2","capabilities":["engine_rpc"]})"},
       200,
       0,
       "daemon 协议 schema 不匹配：客户端 vantro-daemon-v3-resumable-upload，服务端 v2"},
      {"no rpc capability",
       {200, R"({"status":"ok","protocol_version":7,"minimum_client_protocol":3,)" + schema +
                 R"(,"capabilities":["uploads"]})"},
       200,
       0,
       "daemon 不支持 desktop 所需的 engine_rpc 能力"},
      {"health 503", {503, "down", "text/plain"}, 200, 0, "daemon 健康检查返回 HTTP 503 Service Unavailable"},
      {"notices 404", {200, test::kGoodHealth}, 404, 0, "daemon 事件流返回 HTTP 404 Not Found"},
      // A daemon that accepts the notice stream and never answers does not hold start-up.
      {"notices stall", {200, test::kGoodHealth}, 200, 3000, "打开 daemon 事件流失败：no response head within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(fake.mutex);
      fake.health = c.health;
      fake.notices_status = c.notices_status;
    }
    fake.notices_stall_ms = c.stall_ms;
    auto connected = RemoteEngine::connect(prefs_for(fake), quick());
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), c.error);
  }
}

// What the program asks once its window is gone: a daemon that accepts and never answers neither holds the
// start nor a call, and nothing later reaches it.
TEST(RemoteConnect, ClosingEndsAStalledStartAndStalledAndLaterCalls) {
  test::FakeDaemon fake;
  // Lets the held answers go before the daemon stops, however the test ends.
  struct Release {
    std::promise<void> promise;
    ~Release() { promise.set_value(); }
  } release;
  const std::shared_future<void> released = release.promise.get_future().share();
  std::mutex mutex;
  std::condition_variable asked;
  std::vector<std::string> held;
  std::string stalled = "health";
  fake.gate = [&, released](const std::string& request) {
    {
      std::lock_guard lock(mutex);
      if (request != stalled) return;
      held.push_back(request);
    }
    asked.notify_all();
    released.wait();
  };
  const auto held_now = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    asked.wait(lock, [&] { return held.size() == count; });
  };

  std::stop_source start_closing;
  auto starting = std::async(
      std::launch::async, [&] { return RemoteEngine::connect(prefs_for(fake), quick(), start_closing.get_token()); });
  held_now(1);
  start_closing.request_stop();
  auto started = starting.get();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "连接 daemon 失败：cancelled");

  {
    std::lock_guard lock(mutex);
    stalled = "workspace_list";
  }
  std::stop_source closing;
  auto remote = RemoteEngine::connect(prefs_for(fake), quick(), closing.get_token());
  ASSERT_TRUE(remote) << remote.error();
  auto calling = std::async(std::launch::async, [&] { return (*remote)->workspace_list(false); });
  held_now(2);
  closing.request_stop();
  auto call = calling.get();
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().message.fallback, "远程 daemon workspace_list 失败：cancelled");
  auto later = (*remote)->session_delete(common::SessionId::generate());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message.fallback, "远程 daemon session_delete 失败：cancelled");
  std::lock_guard lock(fake.mutex);
  EXPECT_EQ(fake.bodies.count("session_delete"), 0u);
}

TEST(RemoteConnect, UrlsAndSchemesAreCheckedFirst) {
  const struct {
    std::string url;
    std::vector<std::string> pins;
    std::string error_start;
  } cases[] = {
      {"", {}, "daemon URL 无效："},
      {"///", {}, "daemon URL 无效："},
      {"localhost:7777", {}, "daemon URL 必须使用 http:// 或 https://"},
      {"ftp://127.0.0.1/", {}, "daemon URL 必须使用 http:// 或 https://"},
      {"http://127.0.0.2:7777", {}, "非 loopback daemon 必须使用 HTTPS"},
      {"http://example.com", {}, "非 loopback daemon 必须使用 HTTPS"},
      // Userinfo, a fragment, a zone id or a trailing dot do not make another host pass for loopback.
      {"http://localhost@example.com:7777", {}, "非 loopback daemon 必须使用 HTTPS"},
      {"http://example.com#@127.0.0.1", {}, "非 loopback daemon 必须使用 HTTPS"},
      {"http://[fe80::1%25eth0]:7777", {}, "非 loopback daemon 必须使用 HTTPS"},
      {"http://localhost.:7777", {}, "非 loopback daemon 必须使用 HTTPS"},
      {"http://127.0.0.1:99999", {}, "daemon URL 无效："},
      {"https://127.0.0.1:1", {}, "HTTPS daemon 必须至少配置一个 certificate_sha256"},
      {"https://127.0.0.1:1", {"12"}, "certificate_sha256 必须是 64 位十六进制 SHA-256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    DaemonPrefs prefs;
    prefs.url = c.url;
    prefs.certificate_sha256 = c.pins;
    auto connected = RemoteEngine::connect(prefs, quick());
    ASSERT_FALSE(connected);
    EXPECT_TRUE(connected.error().starts_with(c.error_start)) << connected.error();
  }
}

// The token goes into every later request's header and into the vault: one that could split a header
// line, or none at all, is refused and nothing is stored.
TEST(RemoteConnect, APairingReplyWithAnUnsafeTokenIsRefusedAndNotStored) {
  vantro::testing::TempDir vault;
  credential::install_secret_vault(vault / "master.key", vault / "secrets.json");
  test::FakeDaemon fake;
  DaemonPrefs prefs = prefs_for(fake);
  prefs.pairing_secret = "secret";
  const auto reference = credential::CredentialRef::parse(default_daemon_credential(fake.url())).value();
  const std::string refused = "daemon 配对失败：远程 daemon response_json 失败：";
  const struct {
    const char* name;
    std::string reply;
    std::string error_start;
  } cases[] = {
      {"a line break", R"({"token":"abc\r\nX-Injected: 1"})", refused},
      {"a NUL", R"({"token":"abc\u0000def"})", refused},
      {"a space", R"({"token":"abc def"})", refused},
      {"not ASCII", R"({"token":"abc\u00e9"})", refused},
      {"empty", R"({"token":""})", refused},
      {"hex", R"({"token":"0123abcd"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(fake.mutex);
      fake.pairing_reply = c.reply;
    }
    auto connected = RemoteEngine::connect(prefs, quick());
    if (c.error_start.empty()) {
      ASSERT_TRUE(connected) << connected.error();
      EXPECT_EQ(credential::keyring_get(reference).value_or(""), "0123abcd");
      continue;
    }
    ASSERT_FALSE(connected);
    EXPECT_TRUE(connected.error().starts_with(c.error_start)) << connected.error();
    EXPECT_FALSE(credential::keyring_get(reference));
  }
}

// Plain HTTP is allowed for a loopback daemon only: through a proxy it would reach the proxy's loopback
// instead, and the token would cross the network in clear.
TEST(RemoteConnect, APlainLoopbackDaemonIsNeverReachedThroughAProxy) {
  test::FakeDaemon fake;
  const vantro::testing::ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
  const vantro::testing::ScopedEnv all("ALL_PROXY", "http://127.0.0.1:9");
  auto connected = RemoteEngine::connect(prefs_for(fake), quick());
  ASSERT_TRUE(connected) << connected.error();
}

struct RemoteRpc : ::testing::Test {
  void SetUp() override {
    auto connected = RemoteEngine::connect(prefs_for(fake), quick());
    ASSERT_TRUE(connected) << connected.error();
    remote = *connected;
  }
  void script(const std::string& operation, test::Scripted reply) {
    std::lock_guard lock(fake.mutex);
    fake.rpc[operation] = std::move(reply);
  }
  std::string body(const std::string& operation) {
    std::lock_guard lock(fake.mutex);
    return fake.bodies[operation];
  }

  test::FakeDaemon fake;
  std::shared_ptr<RemoteEngine> remote;
};

TEST_F(RemoteRpc, BodiesFollowTheBodyRuleWithoutAToken) {
  const auto session = common::SessionId::from_str("0190c2a5-7a60-7000-8000-000000000001").value();
  const auto turn = common::TurnId::from_str("0190c2a5-7a60-7000-8000-000000000002").value();
  (void)remote->workspace_list(true);
  (void)remote->credential_list();
  (void)remote->session_delete(session);
  (void)remote->turn_changes(session, turn);
  (void)remote->workspace_resolve("/w \"q\"", "", std::nullopt);
  (void)remote->workspace_create_chat("a\"b\\c\nd");
  (void)remote->session_set_model(session, "loop/m1");
  const struct {
    const char* operation;
    std::string body;
  } expected[] = {
      {"workspace_list", "true"},
      {"credential_list", "null"},
      {"session_delete", R"("0190c2a5-7a60-7000-8000-000000000001")"},
      {"turn_changes", R"(["0190c2a5-7a60-7000-8000-000000000001","0190c2a5-7a60-7000-8000-000000000002"])"},
      {"workspace_resolve", R"(["/w \"q\"",null,null])"},
      {"workspace_create_chat", R"("a\"b\\c\nd")"},
      {"session_set_model", R"(["0190c2a5-7a60-7000-8000-000000000001","loop/m1"])"},
  };
  for (const auto& e : expected) EXPECT_EQ(body(e.operation), e.body) << e.operation;
  std::lock_guard lock(fake.mutex);
  EXPECT_FALSE(fake.authorization_seen);
}

TEST_F(RemoteRpc, RepliesThatAreNotTheReplyGiveTheClientsErrors) {
  const auto session = common::SessionId::generate();
  const struct {
    const char* name;
    test::Scripted reply;
    std::string code;
    std::string fallback_start;
  } cases[] = {
      {"null answers nothing", {200, " null\n"}, "", ""},
      {"an empty body is not null", {200, ""}, "daemon_unavailable", "远程 daemon response_json 失败："},
      {"an object is not null", {200, "{}"}, "daemon_unavailable", "远程 daemon response_json 失败："},
      {"299 is a reply", {299, "null"}, "", ""},
      {"a redirect is not followed", {302, ""}, "daemon_http_error", "daemon 返回 HTTP 302 Found"},
      {"an HTML gateway page",
       {502, "<html>bad gateway</html>", "text/html"},
       "daemon_http_error",
       "daemon 返回 HTTP 502 Bad Gateway"},
      {"an unregistered status",
       {599, "oops", "text/plain"},
       "daemon_http_error",
       "daemon 返回 HTTP 599 <unknown status code>"},
      {"the daemon's own error",
       {409,
        R"({"code":"session_busy","category":"conflict","message":{"key":"error.session_busy","fallback":"busy","args":{}},"retry":{"kind":"never"},"details":{}})"},
       "session_busy",
       "busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script("session_delete", c.reply);
    auto reply = remote->session_delete(session);
    if (c.code.empty()) {
      EXPECT_TRUE(reply) << reply.error().message.fallback;
      continue;
    }
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, c.code);
    EXPECT_TRUE(reply.error().message.fallback.starts_with(c.fallback_start)) << reply.error().message.fallback;
    if (c.code == "daemon_http_error") {
      EXPECT_TRUE(reply.error().message.fallback.ends_with(reply.error().message.args.at("status").as_string()));
    }
    EXPECT_TRUE(remote->reachable());
  }
  script("workspace_list", {200, R"({"not":"a list"})"});
  const auto not_a_list = remote->workspace_list(false);
  ASSERT_FALSE(not_a_list);
  EXPECT_EQ(not_a_list.error().code, "daemon_unavailable");
  EXPECT_EQ(not_a_list.error().message.fallback,
            "远程 daemon response_json 失败：invalid type: map, expected a sequence at line 1 column 0");

  // No response at all: the operation names the step, and the client is marked unreachable.
  fake.stop();
  auto gone = remote->workspace_list(false);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "daemon_unavailable");
  EXPECT_TRUE(gone.error().message.fallback.starts_with("远程 daemon workspace_list 失败："))
      << gone.error().message.fallback;
  // The page words it in its own language from the key and the arguments.
  EXPECT_EQ(gone.error().message.key, "error.daemon_unavailable");
  EXPECT_EQ(gone.error().message.args.at("step"), codec::JsonDocument(std::string("workspace_list")));
  EXPECT_TRUE(gone.error().message.args.contains("detail"));
  EXPECT_FALSE(remote->reachable());
  ASSERT_TRUE(remote->last_error());
  EXPECT_FALSE(remote->last_error()->starts_with("远程 daemon"));
}

TEST_F(RemoteRpc, AnOAuthCallbackAddressMustBeThisMachinesLoopbackWithAPort) {
  const struct {
    const char* redirect;
    std::string code;
    std::string fallback;
  } cases[] = {
      {"http://127.0.0.1:5123/oauth/callback", "", ""},
      {"https://127.0.0.1:5123/oauth/callback", "oauth_redirect_invalid", "daemon 返回了非 loopback OAuth callback"},
      {"http://localhost:5123/oauth/callback", "oauth_redirect_invalid", "daemon 返回了非 loopback OAuth callback"},
      {"http://127.0.0.1:5123/other", "oauth_redirect_invalid", "daemon 返回了非 loopback OAuth callback"},
      {"http://127.0.0.1/oauth/callback", "oauth_redirect_invalid", "OAuth callback 缺少端口"},
      {"http://127.0.0.1:80/oauth/callback", "oauth_redirect_invalid", "OAuth callback 缺少端口"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirect);
    script("extension_mcp_oauth_begin",
           {200, std::string(R"({"flow_id":"f","authorization_url":"https://a/","redirect_uri":")") + c.redirect +
                     R"(","expires_at":"2026-01-01T00:00:00Z"})"});
    auto begun = remote->extension_mcp_oauth_begin(engine::api::McpOAuthBeginReq{"server"});
    if (c.code.empty()) {
      EXPECT_TRUE(begun) << begun.error().message.fallback;
      continue;
    }
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error().code, c.code);
    EXPECT_EQ(begun.error().message.fallback, c.fallback);
  }
}

std::string event_data(const std::string& session_id, std::uint64_t seq) {
  agent::StreamEvent event;
  event.seq = seq;
  event.session_id = session_id;
  event.turn_id = "t1";
  return R"({"kind":"event","event":)" + codec::write_json(event) + "}";
}

TEST_F(RemoteRpc, ASessionStreamKeepsIdsSkipsBadEnvelopesAndReloadsWhenTold) {
  const std::string session_id = "s1";
  {
    std::lock_guard lock(fake.mutex);
    fake.session_scripts = {
        // id 5 on a bad envelope still counts; id 6 is carried to the event without one.
        "id: 5\ndata: not json\n\nid: 6\ndata: " + event_data(session_id, 1) +
            "\n\ndata: " + event_data(session_id, 2) + "\n\n",
        R"(data: {"kind":"subscription_lost","skipped":3})"
        "\n\n"
        R"(data: {"kind":"recovery_required","reason":"evicted","oldest_available":10,"latest_available":null})"
        "\n\n",
    };
  }
  testing::LogCapture logs;
  auto watched = remote->hub()->subscribe_session(session_id);
  auto resets = remote->hub()->subscribe_session_resets(session_id);
  ASSERT_TRUE(remote->acquire_turn_stream(session_id));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (fake.openings() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  remote->release_turn_stream(session_id);
  {
    std::lock_guard lock(fake.mutex);
    ASSERT_GE(fake.resume_ids.size(), 3u);
    EXPECT_EQ(fake.resume_ids[0], std::nullopt);
    EXPECT_EQ(fake.resume_ids[1], std::optional<std::string>("6"));
    EXPECT_EQ(fake.resume_ids[2], std::nullopt);  // after the reload request
  }
  std::vector<std::uint64_t> seqs;
  for (auto got = watched.receiver.try_recv(); got.status == common::RecvStatus::item;
       got = watched.receiver.try_recv())
    seqs.push_back(got.item->event->event.seq);
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(resets.try_recv().status, common::RecvStatus::item);
  EXPECT_FALSE(remote->last_event_id(session_id));
  EXPECT_EQ(logs.containing("remote daemon sent an invalid SSE envelope").size(), 1u);
  EXPECT_EQ(logs.containing("remote daemon event subscription lagged").size(), 1u);
  const auto reload = logs.containing("remote daemon event replay requires an authoritative reload");
  ASSERT_EQ(reload.size(), 1u);
  EXPECT_NE(reload[0].find("evicted"), std::string::npos) << reload[0];
}

// Envelopes the daemon should not send are refused with the reader's text, each told as a loss; the array
// form of a good one is read like its object.
TEST_F(RemoteRpc, AnEnvelopeThatIsNotTheEnvelopeIsRefusedWithItsText) {
  const std::string session_id = "s1";
  const std::string refused[] = {
      R"({"kind":"subscription_lost","skipped":-1})",
      R"({"kind":1,"skipped":3})",
      R"(["recovery_required","r"])",
      R"({"kind":"recovery_required","reason":"r","oldest_available":"x"})",
      R"({"kind":"subscription_lost","skipped":3,"kind":"subscription_lost"})",
      R"({"kind":"event","event":null})",
  };
  std::string script;
  for (const auto& data : refused) script += "data: " + data + "\n\n";
  // The event carries its id, so the reopening resumes from it and tells the page nothing more.
  script += "data: [\"subscription_lost\",2]\n\nid: 1\ndata: " + event_data(session_id, 1) + "\n\n";
  {
    std::lock_guard lock(fake.mutex);
    fake.session_scripts = {script};
  }
  testing::LogCapture logs;
  auto watched = remote->hub()->subscribe_session(session_id);
  auto resets = remote->hub()->subscribe_session_resets(session_id);
  ASSERT_TRUE(remote->acquire_turn_stream(session_id));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (fake.openings() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  remote->release_turn_stream(session_id);
  const auto invalid = logs.containing("remote daemon sent an invalid SSE envelope");
  ASSERT_EQ(invalid.size(), std::size(refused));
  const char* texts[] = {
      "invalid value: integer `-1`, expected u64",
      "invalid type: integer `1`, expected variant identifier at line 1 column 9",
      "invalid length 1, expected struct variant StreamEnvelope::RecoveryRequired with 3 elements",
      R"(invalid type: string \"x\", expected u64)",
      "duplicate field `kind`",
      "invalid type: null, expected struct StreamEvent",
  };
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_NE(invalid[i].find(texts[i]), std::string::npos) << invalid[i];
  }
  EXPECT_EQ(logs.containing("remote daemon event subscription lagged").size(), 1u);
  EXPECT_TRUE(logs.containing("authoritative reload").empty());
  const auto got = watched.receiver.try_recv();
  ASSERT_EQ(got.status, common::RecvStatus::item);
  EXPECT_EQ(got.item->event->event.seq, 1u);
  // Each refused envelope and the lag.
  std::size_t told = 0;
  while (resets.try_recv().status == common::RecvStatus::item) ++told;
  EXPECT_EQ(told, std::size(refused) + 1);
}

// Events this build cannot read (a status a newer daemon knows, a null where a number belongs): the
// subscribers are told that events were lost, so the page reloads the turn rather than wait for an end it
// never gets, and the id to resume from is not offered to a later first subscriber.
TEST_F(RemoteRpc, AnEventThatCannotBeReadIsALossTheSubscribersAreToldOf) {
  const std::string session_id = "s1";
  agent::StreamEvent tool;
  tool.seq = 2;
  tool.session_id = session_id;
  tool.turn_id = "t1";
  tool.payload = agent::payload::ToolExecEnd{"c1", transcript::ToolStatus::Completed};
  std::string unknown_status = R"({"kind":"event","event":)" + codec::write_json(tool) + "}";
  unknown_status.replace(unknown_status.find("\"completed\""), 11, "\"skipped_by_policy\"");
  agent::StreamEvent end = tool;
  end.seq = 4;
  agent::payload::TurnEnd turn_end;
  turn_end.stats.cost = common::CostTotal{0.5, "USD", common::CostSource::LocalPricing, {}};
  end.payload = turn_end;
  std::string null_cost = R"({"kind":"event","event":)" + codec::write_json(end) + "}";
  null_cost.replace(null_cost.find(R"("amount":0.5)"), 12, R"("amount":null)");
  {
    std::lock_guard lock(fake.mutex);
    fake.session_scripts = {"id: 1\ndata: " + event_data(session_id, 1) + "\n\nid: 2\ndata: " + unknown_status +
                            "\n\nid: 3\ndata: " + event_data(session_id, 3) + "\n\nid: 4\ndata: " + null_cost + "\n\n"};
  }
  auto watched = remote->hub()->subscribe_session(session_id);
  auto resets = remote->hub()->subscribe_session_resets(session_id);
  ASSERT_TRUE(remote->acquire_turn_stream(session_id));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (fake.openings() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  remote->release_turn_stream(session_id);
  std::vector<std::uint64_t> seqs;
  for (auto got = watched.receiver.try_recv(); got.status == common::RecvStatus::item;
       got = watched.receiver.try_recv())
    seqs.push_back(got.item->event->event.seq);
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{1, 3}));
  std::size_t told = 0;
  while (resets.try_recv().status == common::RecvStatus::item) ++told;
  EXPECT_EQ(told, 2u);
  EXPECT_FALSE(remote->last_event_id(session_id));
}

// A reload the daemon asks for is told again once the stream that follows is open: a turn that ran whole
// between the two (the daemon restarting) is in what the subscribers then read, though no stream brought it.
TEST_F(RemoteRpc, AReloadIsToldAgainOnceTheNextStreamIsOpen) {
  const std::string session_id = "s1";
  {
    std::lock_guard lock(fake.mutex);
    fake.session_scripts = {R"(data: {"kind":"recovery_required","reason":"restarted"})"
                            "\n\n"};
  }
  auto resets = remote->hub()->subscribe_session_resets(session_id);
  ASSERT_TRUE(remote->acquire_turn_stream(session_id));
  std::size_t told = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       told < 2 && std::chrono::steady_clock::now() < deadline;) {
    if (resets.try_recv().status == common::RecvStatus::item) ++told;
    else std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(told, 2u);
  EXPECT_GE(fake.openings(), 2u);
  remote->release_turn_stream(session_id);
}

// The notice stream goes on after an envelope it cannot read: each such envelope is told as one lost notice
// (the page reloads what notices would have told it), and the notices after it arrive, the array form too.
TEST(RemoteNotices, ARefusedEnvelopeIsOneLostNoticeAndTheStreamReadsOn) {
  test::FakeDaemon fake;
  // Declared after the daemon: a test that ends early lets the held stream go before the daemon stops.
  std::promise<void> subscribed;
  fake.notices_gate = [ready = subscribed.get_future().share()] { ready.wait(); };
  const std::string notice_a = R"({"session_id":"a","turn_id":null,"change":"mailbox_changed"})";
  fake.notices_first = "data: {\"kind\":\"event\",\"event\":" + notice_a +
                       "}\n\n"
                       "data: not json\n\n"
                       R"(data: {"kind":"event","event":{"session_id":"b","turn_id":null,"change":"weather_changed"}})"
                       "\n\n"
                       R"(data: {"kind":1,"skipped":3})"
                       "\n\n"
                       R"(data: ["event",{"session_id":"c","turn_id":"t","change":"turn_state_changed"}])"
                       "\n\n";
  testing::LogCapture logs;
  auto connected = RemoteEngine::connect(prefs_for(fake), quick());
  ASSERT_TRUE(connected) << connected.error();
  auto wake = std::make_shared<common::Wakeup>();
  auto feeds = (*connected)->hub()->subscribe_notices(wake);
  subscribed.set_value();
  std::vector<engine::StateNotice> notices;
  // Gives the wait up should the last notice never come.
  std::stop_source give_up;
  std::jthread watchdog([&give_up](std::stop_token done) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, done, 30s, [] { return false; });
    if (!done.stop_requested()) give_up.request_stop();
  });
  while (notices.size() < 2 && wake->wait(give_up.get_token())) {
    for (auto got = feeds.notices.try_recv(); got.status == common::RecvStatus::item; got = feeds.notices.try_recv())
      notices.push_back(*got.item);
  }
  EXPECT_EQ(notices, (std::vector<engine::StateNotice>{{"a", std::nullopt, engine::StateNoticeKind::mailbox_changed},
                                                       {"c", "t", engine::StateNoticeKind::turn_state_changed}}));
  std::uint64_t lost = 0;
  for (auto got = feeds.resets.try_recv(); got.status == common::RecvStatus::item; got = feeds.resets.try_recv())
    lost += *got.item;
  EXPECT_EQ(lost, 3u);
  const auto invalid = logs.containing("remote daemon sent an invalid SSE envelope");
  ASSERT_EQ(invalid.size(), 3u);
  const char* texts[] = {"expected ident at line 1 column 2", "unknown variant `weather_changed`, expected one of",
                         "invalid type: integer `1`, expected variant identifier at line 1 column 9"};
  for (std::size_t i = 0; i < std::size(texts); ++i)
    EXPECT_NE(invalid[i].find(texts[i]), std::string::npos) << invalid[i];
}

// A board record that cannot be read is left out with a warning, not told as lost notices (no reload of the
// page brings it back); the records around it, of the board and of the notices, are read.
TEST(RemoteNotices, ABoardRecordThatCannotBeReadIsLeftOutAndNoNoticeIsLost) {
  test::FakeDaemon fake;
  std::promise<void> subscribed;
  fake.notices_gate = [ready = subscribed.get_future().share()] { ready.wait(); };
  fake.notices_first =
      "event: checkpoint_status\n"
      R"(data: {"kind":"event","event":{"key":"k1","label":"w /a","status":{"state":"paused"}}})"
      "\n\n"
      "event: checkpoint_status\n"
      R"(data: {"kind":"event","event":{"key":"k2","label":"w /b","status":{"state":"failed","message":"m"}}})"
      "\n\n"
      R"(data: {"kind":"event","event":{"session_id":"a","turn_id":null,"change":"mailbox_changed"}})"
      "\n\n";
  testing::LogCapture logs;
  auto connected = RemoteEngine::connect(prefs_for(fake), quick());
  ASSERT_TRUE(connected) << connected.error();
  auto wake = std::make_shared<common::Wakeup>();
  auto feeds = (*connected)->hub()->subscribe_notices(wake);
  subscribed.set_value();
  std::stop_source give_up;
  std::jthread watchdog([&give_up](std::stop_token done) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, done, 30s, [] { return false; });
    if (!done.stop_requested()) give_up.request_stop();
  });
  std::optional<engine::StateNotice> notice;
  while (!notice && wake->wait(give_up.get_token())) {
    if (auto got = feeds.notices.try_recv(); got.status == common::RecvStatus::item) notice = *got.item;
  }
  EXPECT_EQ(notice, (engine::StateNotice{"a", std::nullopt, engine::StateNoticeKind::mailbox_changed}));
  EXPECT_EQ(feeds.resets.try_recv().status, common::RecvStatus::empty);
  const auto board = (*connected)->hub()->checkpoint_statuses();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(codec::write_json(board[0]), R"({"key":"k2","label":"w /b","status":{"state":"failed","message":"m"}})");
  const auto invalid = logs.containing("remote daemon sent an invalid SSE envelope");
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_NE(invalid[0].find("unknown variant `paused`"), std::string::npos) << invalid[0];
}

// Identifiers from the daemon or the page become path segments of requests that carry the token: one that
// would address another path is refused before anything is sent with it.
TEST_F(RemoteRpc, IdentifiersThatWouldAddressAnotherPathAreRefused) {
  const std::vector<std::string> ids = {"../devices", "a/b", "x?offset=1", "x#y", "%2e%2e", "", std::string(129, 'a')};
  for (const std::string& bad : ids) {
    SCOPED_TRACE(bad);
    {
      std::lock_guard lock(fake.mutex);
      fake.upload_create = {200, R"({"upload_id":)" + codec::write_json(bad) + R"(,"object_id":null,"received":0})"};
      fake.paths.clear();
    }
    const auto uploaded = remote->upload_bytes("hello");
    ASSERT_FALSE(uploaded);
    EXPECT_NE(uploaded.error().find("upload id 无效"), std::string::npos) << uploaded.error();
    const auto opened = remote->acquire_turn_stream("../../api/devices" + bad);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("session id 无效"), std::string::npos) << opened.error();
    std::lock_guard lock(fake.mutex);
    EXPECT_EQ(fake.paths, (std::vector<std::string>{"POST /api/uploads"}));
  }
  EXPECT_EQ(fake.openings(), 0u);
}

// A half-open connection: the stream sends an event and then nothing, not even the daemon's keep-alives.
// The client takes it for dead and reopens from the last id it had.
TEST(RemoteStreams, ASilentSessionStreamIsReopenedFromItsLastId) {
  test::FakeDaemon fake;
  {
    std::lock_guard lock(fake.mutex);
    fake.session_hold_first = "id: 9\ndata: not json\n\n";
  }
  auto timing = quick();
  timing.stream_idle_limit = 30ms;
  auto remote = RemoteEngine::connect(prefs_for(fake), timing);
  ASSERT_TRUE(remote) << remote.error();
  ASSERT_TRUE((*remote)->acquire_turn_stream("s1"));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (fake.openings() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  (*remote)->release_turn_stream("s1");
  std::lock_guard lock(fake.mutex);
  ASSERT_GE(fake.resume_ids.size(), 2u);
  EXPECT_EQ(fake.resume_ids[0], std::nullopt);
  EXPECT_EQ(fake.resume_ids[1], std::optional<std::string>("9"));
}

TEST_F(RemoteRpc, AFailedFirstOpeningIsTheSubscriptionsError) {
  fake.stop();
  auto opened = remote->acquire_turn_stream("s2");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("打开 daemon 事件流失败：")) << opened.error();
}

// A reply is read whole, so one past the limit is refused while it arrives; a deep one is refused by the
// JSON reader. Neither is a daemon that cannot be reached.
TEST_F(RemoteRpc, AHugeOrDeepReplyIsRefusedNotHeld) {
  const auto session = common::SessionId::generate();
  script("session_delete", {200, std::string(100'000, '[')});
  auto deep = remote->session_delete(session);
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().message.fallback.starts_with("远程 daemon response_json 失败："))
      << deep.error().message.fallback;
  fake.flood = kMaxReplyBody + 1;
  auto huge = remote->session_delete(session);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().code, "daemon_unavailable");
  EXPECT_TRUE(huge.error().message.fallback.starts_with("远程 daemon response 失败："))
      << huge.error().message.fallback;
  EXPECT_TRUE(remote->reachable());
}

// Opening a FIFO blocks until something writes to it; an attachment must be a regular file.
TEST_F(RemoteRpc, AnAttachmentThatIsNotARegularFileIsRefusedAtOnce) {
  vantro::testing::TempDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto uploading = std::async(std::launch::async, [&] { return remote->upload_file(fifo); });
  if (uploading.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the upload blocks on the FIFO";
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  auto uploaded = uploading.get();
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error(), "读取附件失败：" + fifo.string() + " 不是普通文件");
  auto folder = remote->upload_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "读取附件失败：" + dir.path().string() + " 不是普通文件");
}

// The only subscriber leaves while its stream opens and another arrives; the first opening then fails.
// That failure belongs to the first subscription: the second one's stream stays, and a third subscriber
// joins it without an opening of its own.
TEST_F(RemoteRpc, AFailedOpeningLeavesALaterSubscribersStreamAlone) {
  std::promise<void> first_entered, second_entered, first_answers, second_answers;
  auto first_may = first_answers.get_future().share();
  auto second_may = second_answers.get_future().share();
  fake.session_gate = [&, first_may, second_may](std::size_t opening) {
    if (opening == 1) {
      first_entered.set_value();
      first_may.wait();
      return 503;
    }
    if (opening == 2) {
      second_entered.set_value();
      second_may.wait();
    }
    return 200;
  };
  auto first = std::async(std::launch::async, [&] { return remote->acquire_turn_stream("s"); });
  first_entered.get_future().wait();
  remote->release_turn_stream("s");
  auto second = std::async(std::launch::async, [&] { return remote->acquire_turn_stream("s"); });
  second_entered.get_future().wait();
  first_answers.set_value();
  EXPECT_FALSE(first.get());
  second_answers.set_value();
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(remote->acquire_turn_stream("s"));
  EXPECT_EQ(fake.openings(), 2u);
  remote->release_turn_stream("s");
  remote->release_turn_stream("s");
}

// A subscription that comes and goes many times leaves no thread behind: each stopped reader is joined at a
// later change of the subscriptions once it has ended.
TEST_F(RemoteRpc, SubscriptionsThatComeAndGoLeaveNoThreadsBehind) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int cycles = 0;
  do {
    ASSERT_TRUE(remote->acquire_turn_stream("s"));
    remote->release_turn_stream("s");
    ++cycles;
    // Every stream this client opened is closed again before the next change.
    while (fake.session_streams > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  } while ((cycles < 5 || remote->turn_stream_threads() > 1) && std::chrono::steady_clock::now() < deadline);
  EXPECT_LE(remote->turn_stream_threads(), 1u) << "after " << cycles << " subscriptions";
}

}  // namespace
}  // namespace vantro::desktop::remote
