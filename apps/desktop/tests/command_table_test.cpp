// The command table against a recording engine: every name routes to its operation with its payload keys,
// argument failures and the error envelope reach the page byte for byte, unknown names are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "commands/engine/engine_commands.hpp"
#include "commands/shell/drops.hpp"
#include "commands/stream/subscriptions.hpp"
#include "vantro/daemon_wire/wire_traits.hpp"
#include "recording_shell.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/command_table.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

// The operation table writes its types as seen from vantro::engine, so the recording engine lives there.
namespace vantro::engine::testing_double {

// The envelope every operation of the recording engine fails with: details and args filled out of order.
inline transcript::ApiError envelope() {
  auto error = transcript::ApiError::conflict("session_busy", "会话忙");
  error.message =
      transcript::LocalizedMessage::make("error.session_busy", "会话忙").with_arg("zeta", "z").with_arg("alpha", "a");
  error.retry = transcript::RetryPolicy{transcript::retry_policy::After{1500}};
  return std::move(error).with_detail("b", "2").with_detail("a", "1");
}

#define RECORDING_OPERATION(ctx, slot, name, Service, Reply_, params, args, form) \
  Reply<Reply_> name params override {                                            \
    static_cast<void>(std::tie args);                                             \
    record(#name);                                                                \
    return std::unexpected(envelope());                                           \
  }

class RecordingEngine final : public EngineApi {
 public:
  VANTRO_ENGINE_OPERATIONS(RECORDING_OPERATION, ~)
  std::shared_ptr<Hub> hub() const override { return hub_; }

  void record(const char* name) {
    std::lock_guard lock(mutex);
    calls.emplace_back(name);
  }
  std::mutex mutex;
  std::vector<std::string> calls;
  std::shared_ptr<Hub> hub_ = std::make_shared<Hub>();
};
#undef RECORDING_OPERATION

}  // namespace vantro::engine::testing_double

namespace vantro::desktop {
namespace {

using engine::testing_double::envelope;
using engine::testing_double::RecordingEngine;

struct Answered {
  bool ok = false;
  std::string text;
  int count = 0;
};

class CommandTableTest : public ::testing::Test {
 protected:
  Answered call(const std::string& command, std::string_view payload) {
    Answered answered;
    Invocation invocation{command, std::nullopt, [&answered](bool ok, std::string text) {
                            answered.ok = ok;
                            answered.text = std::move(text);
                            ++answered.count;
                          }};
    if (!payload.empty()) invocation.payload = codec::parse_json(payload).value();
    invoke(state, shell, std::move(invocation));
    EXPECT_EQ(answered.count, 1) << command;
    return answered;
  }

  testing::TempDir home;
  testing::ScopedEnv vantro_home{"VANTRO_HOME", home.path().string()};
  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
  std::shared_ptr<AppState> state = AppState::local(engine);
  RecordingShell shell;
};

// A payload whose every key holds the written form of the parameter's default value.
template <class R, class... A>
std::string default_payload(engine::Reply<R> (engine::EngineApi::*)(A...), std::span<const std::string> keys) {
  std::string out = "{";
  std::size_t i = 0;
  [[maybe_unused]] auto add = [&]<class T>() {
    if (i > 0) out.push_back(',');
    out.append(json_string(keys[i++])).push_back(':');
    if constexpr (daemon_wire::has_wire<T>) {
      out.append(codec::write_json(T{}));
    } else {
      out.append("{}");
    }
  };
  (add.template operator()<std::remove_cvref_t<A>>(), ...);
  return out + "}";
}
template <class R, class... A>
constexpr bool reads_all(engine::Reply<R> (engine::EngineApi::*)(A...)) {
  return (daemon_wire::has_wire<A> && ...);
}

struct Row {
  std::string_view name;
  std::string payload;
  bool readable;
};
#define PAYLOAD_ROW(ctx, slot, name, Service, Reply_, params, args, form)                 \
  Row{#name, default_payload(&engine::EngineApi::name, find_engine_command(#name)->keys), \
      reads_all(&engine::EngineApi::name)},
std::vector<Row> rows() { return {VANTRO_ENGINE_OPERATIONS(PAYLOAD_ROW, ~)}; }
#undef PAYLOAD_ROW

TEST_F(CommandTableTest, TheTableHas111NamesAndEveryEngineOperationRoutesToItsOwnOperation) {
  EXPECT_EQ(command_count(), 111u);
  EXPECT_EQ(engine_commands().size(), engine::kEngineOperationCount);
  const std::string expected_error = codec::write_json(envelope());
  std::vector<std::string> unreadable;
  for (const auto& row : rows()) {
    SCOPED_TRACE(std::string(row.name) + " " + row.payload);
    ASSERT_TRUE(is_command(row.name));
    engine->calls.clear();
    const auto answered = call(std::string(row.name), row.payload);
    EXPECT_FALSE(answered.ok);
    if (!row.readable) {
      // Records the engine has not given a JSON form yet are refused before the engine is called.
      EXPECT_NE(answered.text.find("this build has no JSON reader"), std::string::npos);
      EXPECT_TRUE(engine->calls.empty());
      unreadable.emplace_back(row.name);
      continue;
    }
    EXPECT_EQ(answered.text, expected_error);
    ASSERT_EQ(engine->calls.size(), 1u);
    EXPECT_EQ(engine->calls[0], row.name);
  }
  if (!unreadable.empty()) {
    std::string list;
    for (const auto& name : unreadable) list.append(name).append(" ");
    std::cout << "[ note ] engine commands whose request has no JSON form yet: " << list << '\n';
  }
}

TEST_F(CommandTableTest, PayloadKeysFollowTheOperationsParameters) {
  const std::map<std::string_view, std::vector<std::string>> expected{{"workspace_resolve", {"root", "name", "kind"}},
                                                                      {"workspace_get", {"workspaceId"}},
                                                                      {"workspace_git_info", {"sel"}},
                                                                      {"workspace_list", {"includeHidden"}},
                                                                      {"session_set_model", {"sessionId", "modelRef"}},
                                                                      {"turn_changes", {"sessionId", "turnId"}},
                                                                      {"undo_state", {"sessionId"}},
                                                                      {"redo", {"sessionId", "req"}},
                                                                      {"submit", {"submission"}},
                                                                      {"control", {"command"}},
                                                                      {"turn_state", {"turnId"}},
                                                                      {"tool_list", {}},
                                                                      {"memory_list", {"req"}},
                                                                      {"task_job_delete", {"req"}}};
  for (const auto& [name, keys] : expected) {
    SCOPED_TRACE(name);
    ASSERT_NE(find_engine_command(name), nullptr);
    EXPECT_EQ(find_engine_command(name)->keys, keys);
  }
}

TEST_F(CommandTableTest, TheEnvelopeIsWrittenByteForByte) {
  EXPECT_EQ(codec::write_json(envelope()),
            R"({"code":"session_busy","category":"conflict","message":{"key":"error.session_busy",)"
            R"("args":{"alpha":"a","zeta":"z"},"fallback":"会话忙"},"retry":{"kind":"after","after_ms":1500},)"
            R"("details":{"a":"1","b":"2"}})");
  auto internal = transcript::ApiError::internal(std::string("disk on fire"));
  const auto text = codec::write_json(internal);
  EXPECT_NE(text.find(R"(,"incident_id":")"), std::string::npos) << text;
  EXPECT_EQ(text.find("disk on fire"), std::string::npos) << text;
}

TEST_F(CommandTableTest, ArgumentFailuresAnswerTheirTextAndNeverCallTheEngine) {
  struct Case {
    std::string command;
    std::string payload;  // empty: a bytes payload
    std::string text;
  };
  const std::vector<Case> cases{
      {"usage_summary", "{}",
       "invalid args `req` for command `usage_summary`: command usage_summary missing required key req"},
      {"turn_state", "",
       "invalid args `turnId` for command `turn_state`: command turn_state expected a value for key turnId but the "
       "IPC call used a bytes payload"},
      {"submit", R"({"submission":{"session_id":"s"}})",
       "invalid args `submission` for command `submit`: missing field `submission_id`"},
      {"session_set_model", R"({"modelRef":"m"})",
       "invalid args `sessionId` for command `session_set_model`: command session_set_model missing required key "
       "sessionId"},
      {"workspace_list", R"({"includeHidden":"yes"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    engine->calls.clear();
    const auto answered = call(c.command, c.payload);
    EXPECT_FALSE(answered.ok);
    if (!c.text.empty()) {
      EXPECT_EQ(answered.text, json_string(c.text));
    }
    EXPECT_NE(answered.text.find("invalid args `"), std::string::npos) << answered.text;
    EXPECT_TRUE(engine->calls.empty());
  }
}

TEST_F(CommandTableTest, OtherKeysAreIgnored) {
  const auto answered =
      call("session_set_model", R"({"sessionId":"0190b1a8-0000-7000-8000-000000000001","modelRef":"m","req":{}})");
  EXPECT_EQ(answered.text, codec::write_json(envelope()));
  EXPECT_EQ(engine->calls, std::vector<std::string>{"session_set_model"});
}

TEST_F(CommandTableTest, UnknownNamesAndOtherCasesAreNotFound) {
  for (const std::string name : {"Submit", "submit ", "nope", ""}) {
    const auto answered = call(name, "{}");
    EXPECT_FALSE(answered.ok);
    EXPECT_EQ(answered.text, json_string("Command " + name + " not found"));
  }
  EXPECT_TRUE(engine->calls.empty());
  EXPECT_TRUE(is_command("undo"));
  EXPECT_TRUE(is_command("extension_mcp_set_oauth_client_secret"));
  EXPECT_TRUE(is_command("workspace_git_generate_commit_message"));
}

TEST_F(CommandTableTest, TheUnavailableEngineAnswersNotWiredNamingTheOperation) {
  auto unavailable = AppState::unavailable(BackendInfo{BackendMode::unavailable, std::nullopt, "boom"});
  Answered answered;
  invoke(unavailable, shell,
         Invocation{"turn_state", codec::parse_json(R"({"turnId":"x"})").value(), [&](bool ok, std::string text) {
                      answered = {ok, std::move(text), 1};
                    }});
  EXPECT_NE(answered.text.find("invalid args `turnId`"), std::string::npos);
  invoke(unavailable, shell, Invocation{"config_get", codec::JsonDocument::object(), [&](bool ok, std::string text) {
                                          answered = {ok, std::move(text), 1};
                                        }});
  EXPECT_FALSE(answered.ok);
  EXPECT_EQ(answered.text, codec::write_json(transcript::ApiError::not_wired("config_get")));
  EXPECT_NE(answered.text.find(R"("code":"engine_not_wired")"), std::string::npos);
  EXPECT_NE(answered.text.find(R"("op":"config_get")"), std::string::npos);
}

TEST_F(CommandTableTest, LocalCommandsAnswerTheirReplies) {
  EXPECT_EQ(call("desktop_platform", "{}").text, R"("linux")");
  {
    // The page takes its first language from the session's.
    testing::ScopedEnv lc_all{"LC_ALL", "de_DE.UTF-8"};
    EXPECT_EQ(call("desktop_backend_info", "{}").text,
              R"({"mode":"local","url":null,"error":null,"locale":"de_DE.UTF-8"})");
  }
  EXPECT_EQ(call("desktop_prefs", "{}").text, R"({"theme":"light","locale":"","onboardingCompleted":false})");
  // The session shown last, for the next start; an empty session forgets it.
  EXPECT_EQ(call("desktop_last_session", "{}").text, "null");
  EXPECT_TRUE(call("save_desktop_last_session", R"({"workspaceId":"w1","sessionId":"s1"})").ok);
  EXPECT_EQ(call("desktop_last_session", "{}").text, R"({"workspace_id":"w1","session_id":"s1"})");
  EXPECT_TRUE(call("save_desktop_last_session", R"({"workspaceId":"w1","sessionId":""})").ok);
  EXPECT_EQ(call("desktop_last_session", "{}").text, "null");
  EXPECT_EQ(call("desktop_window_theme", R"({"appearance":"Dark"})").text,
            json_string("appearance 只能是 dark / light / system，收到 Dark"));
  EXPECT_TRUE(call("desktop_window_theme", R"({"appearance":"dark"})").ok);
  EXPECT_EQ(call("unsubscribe", R"({"subscriptionId":"never"})").text, "null");
  EXPECT_TRUE(call("window_toggle_maximize", "{}").ok);
  EXPECT_EQ(shell.actions, (std::vector<std::string>{"appearance 1", "maximize"}));
}

TEST_F(CommandTableTest, OpenUrlOpensOnlyWebAndMailLinksInTheirParsedForm) {
  struct Case {
    std::string url;
    std::string refusal;  // empty: opened
  };
  const std::vector<Case> cases{
      {"HTTPS://example.com/a b", ""},
      {"mailto:someone@example.com", ""},
      {"file:///etc/passwd", "不允许打开的协议：file"},
      {"ftp://example.com/", "不允许打开的协议：ftp"},
      {"example.com", "不是合法 URL："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    shell.actions.clear();
    const auto answered = call("open_url", codec::write_json(codec::JsonDocument::object({{"url", c.url}})));
    if (c.refusal.empty()) {
      EXPECT_EQ(answered.text, "null");
      ASSERT_EQ(shell.actions.size(), 1u);
      EXPECT_EQ(shell.actions[0].rfind("open ", 0), 0u);
      EXPECT_EQ(shell.actions[0].find(' ', 5), std::string::npos) << "a space must reach the opener escaped";
    } else {
      EXPECT_NE(answered.text.find(c.refusal), std::string::npos) << answered.text;
      EXPECT_TRUE(shell.actions.empty());
    }
  }
}

TEST_F(CommandTableTest, AttachmentsComeOnlyFromPathsPickedDroppedOrPastedInThisWindow) {
  const auto refused = call("prepare_attachments", R"({"paths":["/etc/shadow"]})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("/etc/shadow"), std::string::npos);

  shell.picked = {"/home/u/photo.PNG"};
  const auto picked = call("pick_files", R"({"request":{"multiple":true}})");
  EXPECT_EQ(picked.text, R"([{"path":"/home/u/photo.PNG","name":"photo.PNG","isImage":true}])");
  EXPECT_EQ(call("prepare_attachments", R"({"paths":["/home/u/photo.PNG"]})").text,
            R"([{"path":"/home/u/photo.PNG","name":"photo.PNG","isImage":true,"uploaded":null}])");
  EXPECT_EQ(call("pick_attachments", R"({"request":{"directory":true}})").text, json_string("附件选择不支持目录"));

  // A drop grants its local files only; the page hears of them in one event.
  const auto dropped =
      accept_dropped_uris(*state, {"file:///home/u/a%20b.txt", "https://example.com/x.png", "not a uri"});
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(files_dropped_script(dropped), R"(window.dispatchEvent(new CustomEvent('vantro:files-dropped', {detail: )"
                                           R"([{"path":"/home/u/a b.txt","name":"a b.txt","isImage":false}]}));)");
  EXPECT_TRUE(call("prepare_attachments", R"({"paths":["/home/u/a b.txt"]})").ok);
  EXPECT_FALSE(call("prepare_attachments", R"({"paths":["/x.png"]})").ok);
}

// A shell that keeps the work it is given, by lane, until the test runs it.
struct LaneShell : RecordingShell {
  void spawn(std::function<void()> work) override { quick.push_back(std::move(work)); }
  void spawn_long(std::function<void()> work) override { slow.push_back(std::move(work)); }
  std::vector<std::function<void()>> quick;
  std::vector<std::function<void()>> slow;
};

// Calls that may take minutes (downloads, installs, Git remotes, model calls, uploads) run on the long
// lane, so that four of them never hold back a short call such as subscribe_turns; and a picked attachment
// is read and uploaded there, never in the dialog's answer on the window thread.
TEST_F(CommandTableTest, LongCallsAndAttachmentUploadsRunBesideTheShortOnes) {
  LaneShell lanes;
  const auto invoke_on = [&](const std::string& command, std::string_view payload, int& answers) {
    Invocation invocation{command, codec::parse_json(payload).value(), [&answers](bool, std::string) { ++answers; }};
    invoke(state, lanes, std::move(invocation));
  };
  int answers = 0;
  for (const auto* name : {"workspace_git_sync", "extension_install", "extension_mcp_import", "task_job_draft"})
    invoke_on(name, "{}", answers);
  invoke_on("config_get", "{}", answers);
  invoke_on("subscribe_turns", R"({"subscriptionId":"t","sessionId":"s1","onEvent":{"__channel":3}})", answers);
  EXPECT_EQ(lanes.slow.size(), 4u);
  EXPECT_EQ(lanes.quick.size(), 2u);

  lanes.picked = {(home / "a.txt").string()};
  std::ofstream(home / "a.txt") << "a";
  invoke_on("pick_attachments", R"({"request":{}})", answers);
  EXPECT_EQ(answers, 0);  // the dialog answered; the attachment waits for its worker
  ASSERT_EQ(lanes.slow.size(), 5u);
  lanes.slow.back()();
  EXPECT_EQ(answers, 1);
  for (auto& work : lanes.quick) work();
  for (std::size_t i = 0; i + 1 < lanes.slow.size(); ++i) lanes.slow[i]();
  EXPECT_EQ(answers, 7);
  unsubscribe(*state, "t");
}

// The notice and loss messages byte for byte, with the texts a session or turn id could carry: quotes and
// backslashes, controls as \u00xx, non-ASCII as it is, bytes that are not UTF-8 as U+FFFD, counts in full.
TEST_F(CommandTableTest, NoticeMessagesAreWrittenByteForByte) {
  struct Case {
    engine::StateNotice notice;
    std::string event;
  };
  const Case cases[] = {
      {{"", std::nullopt, engine::StateNoticeKind::turn_state_changed},
       R"({"session_id":"","turn_id":null,"change":"turn_state_changed"})"},
      {{"a\"b\\c/d", "t\n\t\r\b\f", engine::StateNoticeKind::interaction_pending},
       R"({"session_id":"a\"b\\c/d","turn_id":"t\n\t\r\b\f","change":"interaction_pending"})"},
      {{std::string("\x01\x1f\x7f", 3) + std::string(1, '\0'), "x", engine::StateNoticeKind::interaction_resolved},
       "{\"session_id\":\"\\u0001\\u001f\x7f\\u0000\",\"turn_id\":\"x\",\"change\":\"interaction_resolved\"}"},
      {{"会话é", "\xff\xc3(", engine::StateNoticeKind::mailbox_changed},
       "{\"session_id\":\"会话é\",\"turn_id\":\"\xef\xbf\xbd\xef\xbf\xbd(\",\"change\":\"mailbox_changed\"}"},
  };
  ASSERT_EQ(call("subscribe_notices", R"({"subscriptionId":"n","onEvent":{"__channel":7}})").text, "null");
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    state->hub->publish(c.notice);
    expected.push_back(R"({"kind":"event","event":)" + c.event + "}");
  }
  state->hub->signal_notice_reset(std::numeric_limits<std::uint64_t>::max());
  expected.emplace_back(R"({"kind":"subscription_lost","skipped":18446744073709551615})");
  EXPECT_EQ(shell.wait_pushed(7, expected.size()), expected);
  ASSERT_EQ(call("unsubscribe", R"({"subscriptionId":"n"})").text, "null");
}

// The backend record keeps its members' order, writes null for what is unknown, and leaves out an unknown locale.
TEST(BackendInfoJson, IsWrittenByteForByte) {
  struct Case {
    BackendInfo info;
    std::string json;
  };
  const Case cases[] = {
      {{}, R"({"mode":"unavailable","url":null,"error":null})"},
      {{BackendMode::local, std::nullopt, std::nullopt, "zh_CN.UTF-8"},
       R"({"mode":"local","url":null,"error":null,"locale":"zh_CN.UTF-8"})"},
      {{BackendMode::remote, "http://[::1]:9/a?b=\"c\"", "", ""},
       R"({"mode":"remote","url":"http://[::1]:9/a?b=\"c\"","error":"","locale":""})"},
      {{BackendMode::unavailable, "u", std::string("连接失败：\x02\n\xfe", 18), std::nullopt},
       "{\"mode\":\"unavailable\",\"url\":\"u\",\"error\":\"连接失败：\\u0002\\n\xef\xbf\xbd\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(backend_info_json(c.info), c.json);
}

TEST_F(CommandTableTest, SubscriptionsForwardNoticesUntilUnsubscribed) {
  ASSERT_EQ(call("subscribe_notices", R"({"subscriptionId":"n","onEvent":{"__channel":7}})").text, "null");
  state->hub->publish(engine::StateNotice{"s1", std::nullopt, engine::StateNoticeKind::session_meta_changed});
  state->hub->signal_notice_reset(2);
  EXPECT_EQ(shell.wait_pushed(7, 2),
            (std::vector<std::string>{
                R"({"kind":"event","event":{"session_id":"s1","turn_id":null,"change":"session_meta_changed"}})",
                R"({"kind":"subscription_lost","skipped":2})"}));
  ASSERT_EQ(call("unsubscribe", R"({"subscriptionId":"n"})").text, "null");
  state->hub->publish(engine::StateNotice{"s1", "t", engine::StateNoticeKind::turn_state_changed});
  EXPECT_EQ(shell.wait_pushed(7, 2).size(), 2u);

  ASSERT_EQ(call("subscribe_turns", R"({"subscriptionId":"t","sessionId":"s1","onEvent":{"__channel":8}})").text,
            "null");
  EXPECT_EQ(shell.wait_pushed(8, 1), std::vector<std::string>{R"({"kind":"snapshot","active":false})"});
  ASSERT_EQ(call("subscribe_turns", R"({"subscriptionId":"t","sessionId":"s1","onEvent":{"__channel":9}})").text,
            "null");
  shell.wait_pushed(9, 1);
  state->hub->emit(agent::StreamEvent{1, "s1", "t1", {}, agent::payload::TurnStart{}});
  shell.wait_pushed(9, 2);
  EXPECT_EQ(shell.wait_pushed(8, 1).size(), 1u);  // the replaced subscription got nothing more
  std::lock_guard lock(state->subscriptions_mutex);
  EXPECT_EQ(state->subscriptions.size(), 1u);
}

// A shell whose pushes from other threads than the test's wait once `held` until let go: the subscription's
// forwarder then falls behind the feeds it forwards.
class HeldShell : public RecordingShell {
 public:
  void push(std::uint64_t channel, std::string text) override {
    if (std::this_thread::get_id() != test_thread) {
      std::unique_lock lock(gate_mutex);
      if (held) {
        waiting = true;
        gate.notify_all();
        gate.wait(lock, [&] { return !held; });
      }
    }
    RecordingShell::push(channel, std::move(text));
  }
  void wait_held() {
    std::unique_lock lock(gate_mutex);
    gate.wait(lock, [&] { return waiting; });
  }
  void let_go() {
    {
      std::lock_guard lock(gate_mutex);
      held = false;
    }
    gate.notify_all();
  }
  std::thread::id test_thread = std::this_thread::get_id();
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool held = true;
  bool waiting = false;
};

// A page that fell behind the board of workspace snapshots (a folder's last status among what it missed, as
// other folders' statuses came) gets the whole board again: no folder is left showing a snapshot under way.
TEST_F(CommandTableTest, ANoticeSubscriptionBehindTheSnapshotBoardGetsTheWholeBoardAgain) {
  namespace s = checkpoint::snapshot_status;
  HeldShell held;
  auto& hub = *state->hub;
  subscribe_notices(*state, held, "n", 7);
  hub.post_checkpoint_status({"k1", "ws /a", s::Started{}});
  held.wait_held();
  hub.post_checkpoint_status({"k1", "ws /a", s::Ready{false, 0, 3, 30, 1}});
  for (std::uint64_t i = 0; i < engine::Hub::kCheckpointCapacity + 8; ++i) {
    hub.post_checkpoint_status({"k2", "ws /b", s::Progress{i, i}});
  }
  held.let_go();
  const std::string ready =
      R"({"kind":"checkpoint_status","key":"k1","label":"ws /a","status":{"state":"ready","unchanged":false,)"
      R"("skipped":0,"files":3,"bytes":30,"ms":1}})";
  // The start, then what was missed told or sent again, then the last of the feed's capacity.
  const auto got = held.wait_pushed(7, 2 + engine::Hub::kCheckpointCapacity);
  EXPECT_NE(std::find(got.begin(), got.end(), ready), got.end());
  unsubscribe(*state, "n");
}

// A reset of the session told while the forwarder is busy reaches the page before the events that came after
// it, as a reopened daemon stream resets the session and then replays the running turn.
TEST_F(CommandTableTest, ASessionResetReachesThePageBeforeTheEventsAfterIt) {
  HeldShell held;
  auto& hub = *state->hub;
  ASSERT_TRUE(subscribe_turns(*state, held, "t", "s1", 5).has_value());
  held.wait_held();
  hub.reset_session("s1", 1);
  hub.emit(agent::StreamEvent{1, "s1", "t1", {}, agent::payload::TurnStart{}});
  held.let_go();
  const auto got = held.wait_pushed(5, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], R"({"kind":"subscription_lost","skipped":1})");
  EXPECT_TRUE(got[2].starts_with(R"({"kind":"event","event":{"seq":1,)")) << got[2];
  unsubscribe(*state, "t");
}

// A subscriber that comes in the middle of a turn gets the turn so far, then the rest; a turn whose start
// is no longer held is announced as lost; a reset of the session reaches the page; a deleted session ends
// the forwarder, which leaves the table by itself.
TEST_F(CommandTableTest, TurnSubscriptionReplaysTheRunningTurnAndReportsLosses) {
  auto& hub = *state->hub;
  const auto ev = [](std::uint64_t seq, agent::StreamPayload body) {
    return agent::StreamEvent{seq, "s1", "t1", {}, std::move(body)};
  };
  hub.emit(ev(1, agent::payload::TurnStart{}));
  hub.emit(ev(2, agent::payload::BlockDelta{"b", "hi"}));
  ASSERT_EQ(call("subscribe_turns", R"({"subscriptionId":"t","sessionId":"s1","onEvent":{"__channel":3}})").text,
            "null");
  hub.emit(ev(3, agent::payload::BlockDelta{"b", "!"}));
  const auto got = shell.wait_pushed(3, 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], R"({"kind":"snapshot","active":true})");
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(got[i].starts_with(R"({"kind":"event","event":{"seq":)" + std::to_string(i) + ",")) << got[i];
  }
  hub.reset_session("s1", 0);
  EXPECT_EQ(shell.wait_pushed(3, 5).back(), R"({"kind":"subscription_lost","skipped":1})");

  hub.emit(ev(4, agent::payload::TurnStart{}));
  for (std::size_t i = 0; i < engine::Hub::kReplayEvents; ++i) hub.emit(ev(5 + i, agent::payload::BlockDelta{}));
  ASSERT_EQ(call("subscribe_turns", R"({"subscriptionId":"late","sessionId":"s1","onEvent":{"__channel":4}})").text,
            "null");
  EXPECT_EQ(shell.wait_pushed(4, 2), (std::vector<std::string>{R"({"kind":"snapshot","active":true})",
                                                               R"({"kind":"subscription_lost","skipped":1})"}));

  hub.remove_session("s1");
  for (;; std::this_thread::yield()) {
    std::lock_guard lock(state->subscriptions_mutex);
    if (state->subscriptions.empty()) break;
  }
}

// The picker's request and the preferences are read by the argument rules; the dialog is not opened and nothing
// is saved when they fail.
TEST_F(CommandTableTest, PickerRequestsAndPreferencesReadByTheArgumentRules) {
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"request":{"multiple":null}})",
       "invalid args `request` for command `pick_files`: invalid type: null, expected a boolean"},
      {R"({"request":{"multiple":"true"}})",
       R"(invalid args `request` for command `pick_files`: invalid type: string "true", expected a boolean)"},
      {R"({"request":{"filters":[{"extensions":["png"]}]}})",
       "invalid args `request` for command `pick_files`: missing field `name`"},
      {R"({"request":{"filters":[[]]}})",
       "invalid args `request` for command `pick_files`: invalid length 0, expected struct PickFileFilter with 2 "
       "elements"},
      {R"({"request":{"filters":[{"name":"Images","extensions":null}]}})",
       "invalid args `request` for command `pick_files`: invalid type: null, expected a sequence"},
  };
  for (const auto& [payload, text] : refused) {
    SCOPED_TRACE(payload);
    const auto answered = call("pick_files", payload);
    EXPECT_FALSE(answered.ok);
    EXPECT_EQ(answered.text, json_string(text));
  }
  EXPECT_TRUE(shell.actions.empty());
  EXPECT_EQ(call("pick_files", R"({"request":{}})").text, "[]");
  EXPECT_EQ(call("pick_files", R"({"request":[true,false,[["Images"]]]})").text, "[]");

  EXPECT_EQ(
      call("save_desktop_prefs", R"({"prefs":{"locale":null}})").text,
      json_string("invalid args `prefs` for command `save_desktop_prefs`: invalid type: null, expected a string"));
  EXPECT_EQ(call("save_desktop_prefs", R"({"prefs":{"Theme":"dark","onboardingcompleted":true}})").text, "null");
  EXPECT_EQ(call("desktop_prefs", "{}").text, R"({"theme":"light","locale":"","onboardingCompleted":false})");
  EXPECT_EQ(call("save_desktop_prefs", R"({"prefs":["dark","de",true]})").text, "null");
  EXPECT_EQ(call("desktop_prefs", "{}").text, R"({"theme":"dark","locale":"de","onboardingCompleted":true})");
}

}  // namespace
}  // namespace vantro::desktop
