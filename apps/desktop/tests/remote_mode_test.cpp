// The command table on a remote engine connected to the real daemon (in-process, pinned TLS on loopback):
// the front end's commands work as on the local engine, a turn subscription receives the daemon's events,
// and the backend information follows the daemon's reachability.
#include <gtest/gtest.h>

#include "recording_shell.hpp"
#include "tests/daemon_fixture.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/command_table.hpp"
#include "vantro/desktop/remote/remote_engine.hpp"
#include "vantro/engine/api/turn_records.hpp"

namespace vantro::desktop {
namespace {

namespace sse = vantro::testing::chat_sse;

struct RemoteModeTest : daemon::test::DaemonTest {
  struct Answer {
    bool ok = false;
    std::string text;
  };

  Answer call(const std::string& command, const std::string& payload) {
    Answer answered;
    Invocation invocation{command, codec::parse_json(payload).value(), [&answered](bool ok, std::string text) {
                            answered.ok = ok;
                            answered.text = std::move(text);
                          }};
    invoke(state, shell, std::move(invocation));
    return answered;
  }

  std::shared_ptr<AppState> state;
  RecordingShell shell;
};

std::string field(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 4;
  return json.substr(start, json.find('"', start) - start);
}

TEST_F(RemoteModeTest, CommandsAndSubscriptionsWorkAgainstTheDaemon) {
  ASSERT_TRUE(daemon);
  remote::DaemonPrefs prefs;
  const std::string base = "https://127.0.0.1:" + std::to_string(daemon->port());
  prefs.url = base;
  prefs.certificate_sha256 = {daemon->fingerprint()};
  prefs.pairing_secret = daemon->devices().create_pairing_secret().value();
  remote::RemoteTiming timing;
  timing.reopen_pause = std::chrono::milliseconds(50);
  auto connected = remote::RemoteEngine::connect(prefs, timing);
  ASSERT_TRUE(connected) << connected.error();
  state = AppState::connected(*connected);

  EXPECT_TRUE(
      call("desktop_backend_info", "{}").text.starts_with(R"({"mode":"remote","url":")" + base + R"(","error":null)"));
  const auto workspace = call("workspace_create_chat", R"({"name":"remote chat"})");
  ASSERT_TRUE(workspace.ok) << workspace.text;
  const auto opened = call("session_open", R"({"req":{"workspace":{"by":"id","workspace_id":")" +
                                               field(workspace.text, "workspace_id") + R"("}}})");
  ASSERT_TRUE(opened.ok) << opened.text;
  const std::string session_id = field(opened.text, "session_id");
  ASSERT_FALSE(session_id.empty()) << opened.text;

  ASSERT_EQ(
      call("subscribe_turns", R"({"subscriptionId":"t","sessionId":")" + session_id + R"(","onEvent":{"__channel":4}})")
          .text,
      "null");
  chat.push(sse::answer("over the wire"));
  namespace mp = transcript::message_part;
  const auto submission = codec::write_json(
      engine::api::Submission{"c1", session_id, "r1", {mp::Text{"hi"}}, engine::api::Delivery::queue});
  const auto ack = call("submit", R"({"submission":)" + submission + "}");
  ASSERT_TRUE(ack.ok) << ack.text;
  std::vector<std::string> pushed;
  for (std::size_t count = 1;; ++count) {
    pushed = shell.wait_pushed(4, count);
    if (pushed.back().find("\"turn_end\"") != std::string::npos) break;
  }
  EXPECT_EQ(pushed.front(), R"({"kind":"snapshot","active":false})");
  bool answered = false;
  for (const auto& message : pushed) answered = answered || message.find("over the wire") != std::string::npos;
  EXPECT_TRUE(answered);
  EXPECT_EQ(call("unsubscribe", R"({"subscriptionId":"t"})").text, "null");

  // A paste goes to the daemon's store from memory.
  const auto pasted = call("save_pasted_attachment", R"({"name":"note.txt","dataBase64":"aGVsbG8="})");
  ASSERT_TRUE(pasted.ok) << pasted.text;
  EXPECT_EQ(pasted.text, R"({"path":"note.txt","name":"note.txt","isImage":false,"uploaded":{"objectId":"sha256:)"
                         R"(2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824","name":"note.txt",)"
                         R"("mimeType":"text/plain","bytes":5}})");

  // A daemon that is gone: the command's error is the client's, and the backend shows the failure.
  daemon->stop();
  const auto failed = call("workspace_list", R"({"includeHidden":false})");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.text.find("\"code\":\"daemon_unavailable\""), std::string::npos) << failed.text;
  EXPECT_NE(failed.text.find("远程 daemon workspace_list 失败："), std::string::npos) << failed.text;
  const auto info = call("desktop_backend_info", "{}").text;
  EXPECT_TRUE(info.starts_with(R"({"mode":"remote","url":")" + base + R"(","error":")")) << info;
}

}  // namespace
}  // namespace vantro::desktop
