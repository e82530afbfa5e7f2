// The event streams over HTTPS: a whole turn, submitted through the RPC endpoint against the loopback chat
// server, arrives on the session's stream as numbered envelopes; notices arrive on the notice stream; a
// stream cut mid-turn and resumed with its last id misses and repeats nothing; a resumption the daemon
// cannot serve is told as such; the number of open streams is bounded.
#include <future>
#include <thread>

#include "daemon_fixture.hpp"
#include "src/devices.hpp"
#include "vantro/engine/hub.hpp"
#include "vantro/engine/api/session_records.hpp"
#include "vantro/engine/api/turn_records.hpp"
#include "vantro/engine/api/workspace_records.hpp"

namespace vantro::daemon::test {
namespace {

namespace sse = vantro::testing::chat_sse;

// Reads a stream on its own thread until `enough` holds for what arrived; `open` is set once the daemon
// said the subscription is in place.
struct StreamReader {
  std::promise<void> opened;
  std::future<HttpResult> result;

  StreamReader(const PinnedClient& client, std::string path, std::string token,
               std::function<bool(const std::string&)> enough, std::vector<std::string> headers = {}) {
    result = std::async(std::launch::async, [&client, path = std::move(path), token = std::move(token),
                                             enough = std::move(enough), headers = std::move(headers), this] {
      std::string seen;
      bool told = false;
      return client.send(Request{.method = "GET",
                                 .path = path,
                                 .token = token,
                                 .headers = headers,
                                 .on_data =
                                     [&](std::string_view piece) {
                                       seen.append(piece);
                                       if (!told && seen.find(": open") != std::string::npos) {
                                         told = true;
                                         opened.set_value();
                                       }
                                       return !enough(seen);
                                     },
                                 .timeout_ms = 60'000});
    });
  }
};

// The data lines of the stream's events, with their ids.
std::vector<std::pair<std::string, std::string>> events_of(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string id;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    if (line.starts_with("id: ")) id = line.substr(4);
    if (line.starts_with("data: ")) out.emplace_back(id, line.substr(6));
    if (line.empty()) id.clear();
    at = end + 1;
  }
  return out;
}

struct StreamsTest : DaemonTest {
  // A new session in a resolved workspace; empty (with a failure) when the daemon refused.
  std::string open_session() {
    const auto resolved = rpc("workspace_resolve", "[" + codec::write_json((home / "ws").string()) + ",null,null]");
    auto workspace = codec::read_json<engine::api::WorkspaceSummary>(resolved.body);
    EXPECT_TRUE(workspace) << resolved.body;
    if (!workspace) return {};
    const auto opened = rpc(
        "session_open", R"({"workspace":{"by":"id","workspace_id":")" + workspace->workspace_id.to_string() + R"("}})");
    auto session = codec::read_json<engine::api::SessionOpened>(opened.body);
    EXPECT_TRUE(session) << opened.body;
    return session ? session->session.session_id.to_string() : std::string();
  }
};

TEST_F(StreamsTest, ATurnSubmittedThroughRpcStreamsItsEventsAndNotices) {
  ASSERT_TRUE(daemon);
  token = pair();
  const std::string session_id = open_session();
  ASSERT_FALSE(session_id.empty());

  StreamReader turn(*client, "/api/sessions/" + session_id + "/events", token,
                    [](const std::string& seen) { return seen.find("\"turn_end\"") != std::string::npos; });
  StreamReader notices(*client, "/api/events/notices", token,
                       [](const std::string& seen) { return seen.find("turn_state_changed") != std::string::npos; });
  ASSERT_EQ(turn.opened.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(notices.opened.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  chat.push(sse::answer("hello from the daemon"));
  namespace mp = transcript::message_part;
  const auto ack = rpc("submit", codec::write_json(engine::api::Submission{
                                     "c1", session_id, "r1", {mp::Text{"hi"}}, engine::api::Delivery::queue}));
  ASSERT_EQ(ack.status, 200) << ack.body;

  const auto streamed = turn.result.get();
  const auto events = events_of(streamed.body);
  ASSERT_GE(events.size(), 3u) << streamed.body;
  std::uint64_t last_seq = 0;
  for (const auto& [id, data] : events) {
    SCOPED_TRACE(data);
    EXPECT_TRUE(data.starts_with(R"({"kind":"event","event":{"seq":)"));
    const auto colon = id.rfind(':');
    ASSERT_NE(colon, std::string::npos);
    const auto seq = std::stoull(id.substr(colon + 1));
    EXPECT_GT(seq, last_seq);
    last_seq = seq;
  }
  EXPECT_NE(events.front().second.find("\"turn_start\""), std::string::npos);
  EXPECT_NE(events.back().second.find("\"turn_end\""), std::string::npos);
  EXPECT_NE(streamed.body.find("hello from the daemon"), std::string::npos);

  const auto noticed = notices.result.get();
  EXPECT_NE(noticed.body.find(R"({"kind":"event","event":{"session_id":")" + session_id), std::string::npos)
      << noticed.body;
}

TEST_F(StreamsTest, AStreamCutMidTurnAndResumedMissesAndRepeatsNothing) {
  ASSERT_TRUE(daemon);
  token = pair();
  const std::string session_id = open_session();
  ASSERT_FALSE(session_id.empty());
  const std::string path = "/api/sessions/" + session_id + "/events";
  const auto turn_ended = [](const std::string& seen) { return seen.find("\"turn_end\"") != std::string::npos; };

  StreamReader whole(*client, path, token, turn_ended);
  StreamReader cut(*client, path, token,
                   [](const std::string& seen) { return seen.find("hello") != std::string::npos; });
  ASSERT_EQ(whole.opened.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(cut.opened.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // The model's answer stays open, so the turn runs until it is cancelled.
  chat.push(vantro::testing::ScriptedChatServer::Reply{200, sse::text("hello"), true});
  namespace mp = transcript::message_part;
  const auto ack = rpc("submit", codec::write_json(engine::api::Submission{
                                     "c1", session_id, "r1", {mp::Text{"hi"}}, engine::api::Delivery::queue}));
  ASSERT_EQ(ack.status, 200) << ack.body;
  const auto accepted = codec::read_json<engine::api::SubmitAck>(ack.body);
  ASSERT_TRUE(accepted) << ack.body;
  const auto* started = std::get_if<engine::api::submit_ack::Accepted>(&*accepted);
  ASSERT_TRUE(started && started->started_turn_id) << ack.body;

  // The client kept two events of those that reached it: the resumed stream replays the rest, then goes on
  // live.
  auto before = events_of(cut.result.get().body);
  ASSERT_GE(before.size(), 3u);
  before.resize(2);
  StreamReader resumed(*client, path, token, turn_ended, {"Last-Event-ID: " + before.back().first});
  ASSERT_EQ(resumed.opened.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto cancelled = rpc(
      "control", codec::write_json(engine::api::Command{engine::api::command::CancelTurn{*started->started_turn_id}}));
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;

  const auto uninterrupted = events_of(whole.result.get().body);
  auto joined = before;
  const auto after = events_of(resumed.result.get().body);
  joined.insert(joined.end(), after.begin(), after.end());
  EXPECT_EQ(joined, uninterrupted);
  ASSERT_FALSE(after.empty());
  EXPECT_NE(after.back().second.find("\"turn_end\""), std::string::npos);

  // An id of this daemon past the stream's last number cannot be resumed; the answer gives the bounds.
  const auto& last_id = uninterrupted.back().first;
  const auto colon = last_id.rfind(':');
  const auto last = std::stoull(last_id.substr(colon + 1));
  const auto ahead =
      client->send(Request{.method = "GET",
                           .path = path,
                           .token = token,
                           .headers = {"Last-Event-ID: " + last_id.substr(0, colon + 1) + std::to_string(last + 5)}});
  const auto refused = events_of(ahead.body);
  ASSERT_EQ(refused.size(), 1u) << ahead.body;
  EXPECT_TRUE(refused.front().second.starts_with(R"({"kind":"recovery_required","reason":)"));
  EXPECT_NE(refused.front().second.find("\"latest_available\":" + std::to_string(last)), std::string::npos);
}

// A workspace opened through the RPC endpoint: its snapshot's statuses reach a notice stream that asks for
// the board (among other preferences), the whole board reaches one opened later, and a stream that does
// not ask (though its preferences look alike, or its quoted values name the board) gets the notices alone.
TEST_F(StreamsTest, AWorkspacesSnapshotReachesTheNoticeStreamsThatAskForTheBoard) {
  ASSERT_TRUE(daemon);
  token = pair();
  const auto snapshot_ready = [](const std::string& seen) {
    return seen.find("event: checkpoint_status\n") != std::string::npos &&
           seen.find(R"("status":{"state":"ready")") != std::string::npos;
  };
  StreamReader board(*client, "/api/events/notices", token, snapshot_ready,
                     {"Prefer: respond-async, Checkpoint_Status; x=1"});
  StreamReader plain(*client, "/api/events/notices", token,
                     [](const std::string& seen) { return seen.find("mailbox_changed") != std::string::npos; },
                     {"Prefer: checkpoint_statuses, wait=checkpoint_status",
                      R"(Prefer: return="minimal, checkpoint_status; x", handling="\", checkpoint_status=1")"});
  ASSERT_EQ(board.opened.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(plain.opened.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  const auto resolved = rpc("workspace_resolve", "[" + codec::write_json((home / "ws").string()) + ",null,null]");
  auto workspace = codec::read_json<engine::api::WorkspaceSummary>(resolved.body);
  ASSERT_TRUE(workspace) << resolved.body;
  const std::string label = workspace->workspace_id.to_string() + " " + (home / "ws").string();
  const auto streamed = board.result.get().body;
  EXPECT_NE(streamed.find(R"("label":)" + codec::write_json(label) + R"(,"status":{"state":"started"}}})"),
            std::string::npos)
      << streamed;

  StreamReader later(*client, "/api/events/notices", token, snapshot_ready, {"Prefer: checkpoint_status"});
  const auto whole = later.result.get().body;
  EXPECT_NE(whole.find(codec::write_json(label) + R"(,"status":{"state":"ready")"), std::string::npos) << whole;

  assembly->engine->hub()->publish(engine::StateNotice{"s1", std::nullopt, engine::StateNoticeKind::mailbox_changed});
  const auto notices = plain.result.get().body;
  EXPECT_EQ(notices.find("checkpoint_status"), std::string::npos) << notices;
  EXPECT_EQ(events_of(notices).size(), 1u) << notices;
}

// A stream with nothing to say still sends a comment each keep-alive interval, so that a client can tell
// it from a dead connection.
TEST_F(DaemonTest, ASilentStreamSendsKeepAlives) {
  ASSERT_TRUE(daemon);
  auto options = server_options();
  options.stream_keep_alive = std::chrono::milliseconds(5);
  restart(options);
  ASSERT_TRUE(daemon);
  token = pair();
  StreamReader reader(*client, "/api/events/notices", token, [](const std::string& seen) {
    std::size_t count = 0;
    for (auto at = seen.find(": keep-alive\n\n"); at != std::string::npos; at = seen.find(": keep-alive\n\n", at + 1))
      ++count;
    return count >= 2;
  });
  const auto result = reader.result.get();
  EXPECT_EQ(result.status, 200) << result.error;
}

TEST_F(DaemonTest, AResumptionItCannotServeIsToldAndStreamsAreBounded) {
  ASSERT_TRUE(daemon);
  token = pair();
  const std::string path = "/api/sessions/00000000-0000-4000-8000-000000000001/events";
  // Asked to resume from an id another daemon gave, the stream says the client must reload, and ends.
  const auto resumed =
      client->send(Request{.method = "GET", .path = path, .token = token, .headers = {"Last-Event-ID: t:3"}});
  EXPECT_EQ(resumed.status, 200);
  const auto events = events_of(resumed.body);
  ASSERT_EQ(events.size(), 1u) << resumed.body;
  EXPECT_TRUE(events.front().second.starts_with(R"({"kind":"recovery_required","reason":)"));

  EXPECT_EQ(client->get("/api/sessions/not-a-session/events", token).status, 400);

  // Three streams are the bound of this daemon; a fourth is refused while they are open.
  std::vector<std::unique_ptr<StreamReader>> open;
  std::atomic<bool> release{false};
  for (int i = 0; i < 3; ++i) {
    open.push_back(
        std::make_unique<StreamReader>(*client, path, token, [&](const std::string&) { return release.load(); }));
    ASSERT_EQ(open.back()->opened.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  const auto refused = client->get(path, token);
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("event_streams_full"), std::string::npos);
  release = true;
  // Each reader stops at its next keep-alive or when the daemon stops.
  daemon->stop();
  for (auto& reader : open) reader->result.get();
}

// The device ids in the device file, as the command line lists them.
std::vector<std::string> listed_devices(const std::filesystem::path& file) {
  std::vector<std::string> ids;
  for (const auto& device : DeviceRegistry::open(file).value().devices()) ids.push_back(device.device_id);
  return ids;
}

TEST_F(DaemonTest, ARevokedDevicesOpenStreamsEndAndOtherDevicesKeepTheirs) {
  ASSERT_TRUE(daemon);
  const auto file = home / "data" / "daemon" / "devices.json";
  const std::string revoked_token = pair("revoked");
  const std::string revoked_id = listed_devices(file).back();
  const std::string kept_token = pair("kept");
  const std::string session = "/api/sessions/00000000-0000-4000-8000-000000000001/events";
  std::atomic<bool> release{false};
  const auto until_released = [&](const std::string&) { return release.load(); };
  StreamReader notices(*client, "/api/events/notices", revoked_token, until_released);
  StreamReader turns(*client, session, revoked_token, until_released);
  StreamReader kept(*client, "/api/events/notices", kept_token, until_released);
  for (auto* reader : {&notices, &turns, &kept})
    ASSERT_EQ(reader->opened.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // Revoked by another process, as the command line does: both of its streams end, keep-alives or not.
  ASSERT_TRUE(DeviceRegistry::open(file).value().revoke(revoked_id).value());
  for (auto* reader : {&notices, &turns}) {
    ASSERT_EQ(reader->result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(reader->result.get().status, 200);
  }
  EXPECT_EQ(client->get("/api/events/notices", revoked_token).status, 401);
  EXPECT_EQ(kept.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release = true;
  daemon->stop();
  kept.result.get();
}

TEST_F(DaemonTest, OneDeviceHoldsOnlyItsShareOfTheStreamsAndALeftStreamFreesIt) {
  ASSERT_TRUE(daemon);
  auto options = server_options();
  options.max_streams = 4;
  options.max_streams_per_device = 2;
  restart(options);
  ASSERT_TRUE(daemon);
  const std::string greedy = pair("greedy");
  const std::string late = pair("late");
  std::atomic<bool> release{false};
  std::atomic<bool> leave_first{false};
  std::vector<std::unique_ptr<StreamReader>> open;
  for (int i = 0; i < 2; ++i) {
    open.push_back(std::make_unique<StreamReader>(*client, "/api/events/notices", greedy, [&, i](const std::string&) {
      return release.load() || (i == 0 && leave_first.load());
    }));
    ASSERT_EQ(open.back()->opened.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  const auto refused = client->get("/api/events/notices", greedy);
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("event_streams_full"), std::string::npos);
  // Another device still gets its own.
  StreamReader other(*client, "/api/events/notices", late, [&](const std::string&) { return release.load(); });
  ASSERT_EQ(other.opened.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // A client that went away frees its share without waiting for a keep-alive to fail (15 s here): the
  // reader ends at its next piece of data, so it is woken by one notice.
  leave_first = true;
  const auto& hub = assembly->engine->hub();
  hub->publish(engine::StateNotice{"00000000-0000-4000-8000-000000000001", std::nullopt,
                                   engine::StateNoticeKind::mailbox_changed});
  open.front()->result.get();
  bool reopened = false;
  std::unique_ptr<StreamReader> again;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !reopened && std::chrono::steady_clock::now() < end;) {
    const auto tried = client->send(
        Request{.method = "GET", .path = "/api/events/notices", .token = greedy, .on_data = [](std::string_view) {
                  return false;
                }});
    reopened = tried.status == 200;
  }
  EXPECT_TRUE(reopened);
  release = true;
  daemon->stop();
  open.back()->result.get();
  other.result.get();
}

}  // namespace
}  // namespace vantro::daemon::test
