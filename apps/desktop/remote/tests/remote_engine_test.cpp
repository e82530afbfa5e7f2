// The remote engine against the real daemon, in-process, over TLS on loopback with its pinned self-signed
// certificate: pairing, operations through RPC, a whole turn whose events reach the remote hub, a cut
// stream resumed without loss or repetition, and a wrong pin refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "src/certificate.hpp"
#include "vantro/common/digest.hpp"
#include "src/oauth_relay.hpp"
#include "tcp_relay.hpp"
#include "tests/daemon_fixture.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/credential/credential_ref.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/desktop/remote/remote_engine.hpp"
#include "vantro/engine/api/turn_records.hpp"
#include "vantro/objects/object_store.hpp"

namespace vantro::desktop::remote {
namespace {

namespace sse = vantro::testing::chat_sse;
using namespace std::chrono_literals;

RemoteTiming quick() {
  RemoteTiming timing;
  timing.health_period = 200ms;
  timing.reopen_pause = 50ms;
  timing.retry_wait = 100ms;
  timing.backoff_cap = 1s;
  timing.stream_head_limit = 5s;
  return timing;
}

struct RemoteTest : daemon::test::DaemonTest {
  DaemonPrefs prefs(int port, bool with_secret = true) {
    DaemonPrefs out;
    out.url = "https://127.0.0.1:" + std::to_string(port) + "//";
    out.certificate_sha256 = {daemon::colon_fingerprint(daemon->fingerprint())};
    if (with_secret) {
      auto secret = daemon->devices().create_pairing_secret();
      EXPECT_TRUE(secret);
      out.pairing_secret = secret.value_or("");
    }
    return out;
  }

  std::shared_ptr<RemoteEngine> connect(const DaemonPrefs& p, RemoteTiming timing = quick()) {
    auto remote = RemoteEngine::connect(p, timing);
    EXPECT_TRUE(remote) << remote.error();
    return remote ? *remote : nullptr;
  }

  std::string open_session(RemoteEngine& remote) {
    auto workspace = remote.workspace_resolve((home / "ws").string(), "", std::nullopt);
    EXPECT_TRUE(workspace) << workspace.error().message.fallback;
    if (!workspace) return {};
    auto selector = codec::read_json<engine::api::WorkspaceSelector>(R"({"by":"id","workspace_id":")" +
                                                                     workspace->workspace_id.to_string() + R"("})");
    auto opened = remote.session_open(engine::api::SessionOpenReq{*selector, std::nullopt});
    EXPECT_TRUE(opened) << opened.error().message.fallback;
    return opened ? opened->session.session_id.to_string() : std::string();
  }

  void submit(RemoteEngine& remote, const std::string& session_id, const std::string& text) {
    namespace mp = transcript::message_part;
    auto ack = remote.submit(
        engine::api::Submission{"c-" + text, session_id, "r-" + text, {mp::Text{text}}, engine::api::Delivery::queue});
    ASSERT_TRUE(ack) << ack.error().message.fallback;
  }
};

// The events a hub receiver gets until `turns` turn_end events arrived (or 60 s passed).
std::vector<agent::StreamEvent> collect(engine::SessionReceiver& receiver, int turns) {
  std::vector<agent::StreamEvent> out;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int ended = 0;
  while (ended < turns && std::chrono::steady_clock::now() < deadline) {
    auto got = receiver.try_recv();
    if (got.status != common::RecvStatus::item) {
      EXPECT_NE(got.status, common::RecvStatus::lagged);
      std::this_thread::sleep_for(5ms);
      continue;
    }
    out.push_back(got.item->event->event);
    if (std::holds_alternative<agent::payload::TurnEnd>(out.back().payload)) ++ended;
  }
  EXPECT_EQ(ended, turns);
  return out;
}

TEST_F(RemoteTest, PairsKeepsTheTokenInTheVaultAndCallsOperations) {
  ASSERT_TRUE(daemon);
  auto first = prefs(daemon->port());
  auto remote = connect(first);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->base_url(), "https://127.0.0.1:" + std::to_string(daemon->port()));
  const auto reference = credential::CredentialRef::parse(default_daemon_credential(remote->base_url())).value();
  const auto stored = credential::keyring_get(reference);
  ASSERT_TRUE(stored);

  const std::string session_id = open_session(*remote);
  ASSERT_FALSE(session_id.empty());
  auto listed = remote->workspace_list(false);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  auto credentials = remote->credential_list();  // no parameter: the body null
  ASSERT_TRUE(credentials) << credentials.error().message.fallback;
  auto config = remote->config_get();
  ASSERT_TRUE(config) << config.error().message.fallback;
  // The daemon's own error envelope comes through unchanged, and the daemon stays reachable.
  auto renamed = remote->session_rename(engine::api::SessionRenameReq{common::SessionId::generate(), "x"});
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().category, transcript::ErrorCategory::NotFound) << renamed.error().code;
  EXPECT_TRUE(remote->reachable());
  auto deleted = remote->session_delete(common::SessionId::from_str(session_id).value());  // answers nothing
  EXPECT_TRUE(deleted) << deleted.error().message.fallback;
  EXPECT_FALSE(remote->last_error());

  // The next start finds the token: the spent secret is not claimed again.
  auto again = first;
  again.pairing_secret = "spent";
  auto second = connect(again);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->workspace_list(true));
}

TEST_F(RemoteTest, ARevokedTokenWithoutASecretIsRefusedOverHttps) {
  ASSERT_TRUE(daemon);
  auto p = prefs(daemon->port());
  p.credential = "keyring:revoked-device";
  ASSERT_TRUE(connect(p));
  auto devices = daemon->devices().devices();
  ASSERT_FALSE(devices.empty());
  for (const auto& device : devices) ASSERT_TRUE(daemon->devices().revoke(device.device_id));
  p.pairing_secret.reset();
  auto refused = RemoteEngine::connect(p, quick());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "daemon token 不存在：keyring:revoked-device");
}

TEST_F(RemoteTest, AWrongPinIsRefusedAtTheHandshake) {
  ASSERT_TRUE(daemon);
  auto p = prefs(daemon->port());
  p.certificate_sha256 = {std::string(64, 'a')};
  auto refused = RemoteEngine::connect(p, quick());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("daemon 配对连接失败：")) << refused.error();
  EXPECT_NE(refused.error().find("daemon TLS certificate fingerprint mismatch"), std::string::npos) << refused.error();
}

// Every new connection is checked against the pin, not only the first: another server that takes the
// daemon's address later is refused, and the daemon is used again once it is back.
TEST_F(RemoteTest, ACertificateThatChangesBetweenConnectionsIsRefused) {
  ASSERT_TRUE(daemon);
  test::TcpRelay relay(daemon->port());
  auto remote = connect(prefs(relay.port()));
  ASSERT_TRUE(remote);
  auto options = server_options();
  options.folder = home / "impostor";
  auto impostor = daemon::DaemonServer::start(options, assembly->engine, assembly->objects);
  ASSERT_TRUE(impostor) << impostor.error();
  relay.retarget((*impostor)->port());
  relay.cut();
  auto refused = remote->config_get();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.fallback.find("daemon TLS certificate fingerprint mismatch"), std::string::npos)
      << refused.error().message.fallback;
  EXPECT_FALSE(remote->reachable());
  relay.retarget(daemon->port());
  relay.cut();
  EXPECT_TRUE(remote->config_get());
  EXPECT_TRUE(remote->reachable());
}

TEST_F(RemoteTest, ATurnStreamsToTheRemoteHubAndACutStreamResumesWithoutLossOrRepeat) {
  ASSERT_TRUE(daemon);
  test::TcpRelay relay(daemon->port());
  auto timing = quick();
  timing.reopen_pause = 1500ms;  // room for the second turn to finish while the stream is down
  auto remote = connect(prefs(relay.port()), timing);
  ASSERT_TRUE(remote);
  const std::string session_id = open_session(*remote);
  ASSERT_FALSE(session_id.empty());

  auto watched = remote->hub()->subscribe_session(session_id);
  ASSERT_TRUE(remote->acquire_turn_stream(session_id));
  chat.push(sse::answer("first answer"));
  submit(*remote, session_id, "one");
  const auto first = collect(watched.receiver, 1);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(std::holds_alternative<agent::payload::TurnStart>(first.front().payload));
  // turn_end forgot the saved resume id; the running stream keeps its own.
  EXPECT_FALSE(remote->last_event_id(session_id));

  relay.cut();
  chat.push(sse::answer("second answer"));
  submit(*remote, session_id, "two");
  const auto second = collect(watched.receiver, 1);
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(std::holds_alternative<agent::payload::TurnStart>(second.front().payload));
  std::size_t starts = 0;
  for (std::size_t i = 0; i < second.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(second[i].turn_id, second.front().turn_id);
    if (i > 0) {
      EXPECT_EQ(second[i].seq, second[i - 1].seq + 1);
    }
    starts += std::holds_alternative<agent::payload::TurnStart>(second[i].payload) ? 1 : 0;
  }
  EXPECT_EQ(starts, 1u);
  EXPECT_NE(second.front().turn_id, first.front().turn_id);
  remote->release_turn_stream(session_id);
}

// The engine's checkpoint board as a hub holds it, one record a line.
std::string board_text(const engine::Hub& hub) {
  std::string out;
  for (const auto& entry : hub.checkpoint_statuses()) out += codec::write_json(entry) + '\n';
  return out;
}

bool eventually(const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A port on loopback that nothing listens on.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The snapshot the daemon takes of a workspace opened through it shows on the remote hub's board as on the
// daemon's; a status posted while no connection reached the daemon comes with the whole board once the
// notice stream is back.
TEST_F(RemoteTest, TheDaemonsSnapshotBoardReachesTheRemoteHubAndComesWholeWhenTheStreamIsBack) {
  ASSERT_TRUE(daemon);
  test::TcpRelay relay(daemon->port());
  auto remote = connect(prefs(relay.port()));
  ASSERT_TRUE(remote);
  const auto& daemon_hub = *assembly->engine->hub();
  ASSERT_TRUE(remote->workspace_resolve((home / "ws").string(), "", std::nullopt));
  ASSERT_TRUE(eventually([&] { return board_text(daemon_hub).find(R"("state":"ready")") != std::string::npos; }))
      << board_text(daemon_hub);
  EXPECT_TRUE(eventually([&] { return board_text(*remote->hub()) == board_text(daemon_hub); }))
      << board_text(*remote->hub()) << "\nand on the daemon\n"
      << board_text(daemon_hub);

  relay.retarget(closed_port());
  relay.cut();
  assembly->engine->hub()->post_checkpoint_status(
      {"ffffffff-ffff-7fff-bfff-ffffffffffff", "w /gone", checkpoint::snapshot_status::Failed{"磁盘已满"}});
  relay.retarget(daemon->port());
  EXPECT_TRUE(eventually([&] { return board_text(*remote->hub()) == board_text(daemon_hub); }))
      << board_text(*remote->hub()) << "\nand on the daemon\n"
      << board_text(daemon_hub);
}

TEST_F(RemoteTest, AnInterruptedUploadResumesWhereTheDaemonStopped) {
  ASSERT_TRUE(daemon);
  auto remote = connect(prefs(daemon->port()));
  ASSERT_TRUE(remote);
  std::string content((8u << 20) + 300'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) % 251);
  const auto path = home / "attachment.bin";
  std::ofstream(path, std::ios::binary) << content;
  const std::string digest = common::sha256_hex(content);

  // A first attempt that got one chunk through and then stopped.
  auto opened = remote->create_upload(digest, content.size());
  ASSERT_TRUE(opened && opened->upload_id) << (opened ? "" : opened.error());
  auto first = remote->upload_chunk(*opened->upload_id, 0, content.substr(0, 8u << 20));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 8u << 20);

  auto uploaded = remote->upload_file(path);
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_EQ(uploaded->object_id, "sha256:" + digest);
  EXPECT_EQ(uploaded->bytes, content.size());
  auto stored = assembly->objects->read(objects::ObjectId::from_str(uploaded->object_id).value());
  ASSERT_TRUE(stored);
  EXPECT_TRUE(*stored == content);
  // The daemon holds it now: nothing is sent again.
  auto again = remote->upload_file(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->object_id, uploaded->object_id);
  EXPECT_TRUE(remote->reachable());
}

TEST_F(RemoteTest, AChunkResynchronisesFromTheDaemonsStateOrStopsOnAnAnomaly) {
  ASSERT_TRUE(daemon);
  auto remote = connect(prefs(daemon->port()));
  ASSERT_TRUE(remote);
  std::string content(300'000, 'x');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  auto opened = remote->create_upload(common::sha256_hex(content), content.size());
  ASSERT_TRUE(opened && opened->upload_id);
  const std::string id = *opened->upload_id;
  ASSERT_EQ(remote->upload_chunk(id, 0, content.substr(0, 100'000)), 100'000u);
  // A resend that overlaps what the daemon holds moves on past it.
  EXPECT_EQ(remote->upload_chunk(id, 50'000, content.substr(50'000, 100'000)), 150'000u);
  // A chunk past the daemon's offset is refused, and its state is outside the chunk: no endless resend.
  EXPECT_EQ(remote->upload_chunk(id, 200'000, content.substr(200'000)).error(),
            "daemon 上传 offset 异常：预期 200000..=300000，收到 150000");
  remote->delete_upload(id);
  const auto gone = remote->complete_upload(id);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("完成附件上传失败：")) << gone.error();
}

// Sends `request` to the loopback port and reads until the other side closes; "refused" when nothing listens.
std::string exchange(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "refused";
  }
  if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return reply;
}

TEST_F(RemoteTest, TheOAuthRelayHandsTheCallbackToTheDaemonAndShowsItsPage) {
  ASSERT_TRUE(daemon);
  auto remote = connect(prefs(daemon->port()));
  ASSERT_TRUE(remote);
  daemon->oauth_relay().open_flow(
      "flow-1",
      [](const std::string& target) {
        return daemon_wire::OAuthRelayResult{"text/html\r\nX-Injected: 1", "signed in at " + target, 200};
      },
      std::chrono::steady_clock::now() + 60s);
  const auto port = remote->relay_oauth_callback(0, "flow-1");
  ASSERT_TRUE(port) << port.error().message.fallback;

  // A connection that says nothing, and a request that is not a GET, leave the relay waiting.
  EXPECT_EQ(exchange(*port, ""), "");
  const std::string failed_page = "Vantro could not relay the OAuth callback to the remote daemon.";
  EXPECT_EQ(exchange(*port, "POST /oauth/callback?code=1 HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 63\r\n"
            "Connection: close\r\n\r\n" +
                failed_page);
  const std::string body = "signed in at /oauth/callback?code=1&state=2";
  EXPECT_EQ(exchange(*port, "GET /oauth/callback?code=1&state=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  // Done: the port is free again.
  for (int i = 0; i < 100 && exchange(*port, "") != "refused"; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(exchange(*port, ""), "refused");
}

// A relay ends with its flow: cancelled through the engine, or no longer known to the daemon at the callback.
// Ended relays leave no threads behind.
TEST_F(RemoteTest, AnOAuthRelayEndsWithItsFlowAndLeavesNoThread) {
  ASSERT_TRUE(daemon);
  auto remote = connect(prefs(daemon->port()));
  ASSERT_TRUE(remote);
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 5; ++i) {
    const auto port = remote->relay_oauth_callback(0, "flow-" + std::to_string(i));
    ASSERT_TRUE(port) << port.error().message.fallback;
    ports.push_back(*port);
  }
  EXPECT_EQ(remote->oauth_relay_threads(), 5u);
  for (int i = 0; i < 5; ++i) {
    (void)remote->extension_mcp_oauth_cancel({" flow-" + std::to_string(i) + " "});
    EXPECT_EQ(exchange(ports[static_cast<std::size_t>(i)], ""), "refused") << i;
  }
  EXPECT_EQ(remote->oauth_relay_threads(), 0u);

  // The daemon has no such flow: the browser gets the failure page, and no later callback can succeed.
  const auto port = remote->relay_oauth_callback(0, "flow-unknown");
  ASSERT_TRUE(port);
  EXPECT_NE(
      exchange(*port, "GET /oauth/callback?code=1&state=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("502 Bad Gateway"),
      std::string::npos);
  for (int i = 0; i < 100 && exchange(*port, "") != "refused"; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(exchange(*port, ""), "refused");
}

// The daemon holds as many streams as this device opens here: a stream released and opened again at
// once finds the place of the one it replaces, however soon after the release it comes.
TEST_F(RemoteTest, AReleasedTurnStreamFreesItsPlaceForTheNextAtOnce) {
  ASSERT_TRUE(daemon);
  auto remote = connect(prefs(daemon->port()));
  ASSERT_TRUE(remote);
  // With the notice stream, every place the fixture's daemon has.
  const std::string a = open_session(*remote);
  const std::string b = open_session(*remote);
  ASSERT_NE(a, b);
  ASSERT_TRUE(remote->acquire_turn_stream(a));
  ASSERT_TRUE(remote->acquire_turn_stream(b));
  for (int round = 0; round < 5; ++round) {
    remote->release_turn_stream(round % 2 == 0 ? a : b);
    auto again = remote->acquire_turn_stream(round % 2 == 0 ? a : b);
    ASSERT_TRUE(again) << "round " << round << ": " << again.error();
  }
  remote->release_turn_stream(a);
  remote->release_turn_stream(b);
}
}  // namespace
}  // namespace vantro::desktop::remote
