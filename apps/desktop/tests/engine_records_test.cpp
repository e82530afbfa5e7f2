// The engine commands against a real engine on a temporary home: memory, session, checkpoint, revision and
// object requests are read from the page's arguments, and the engine's replies reach the page as their JSON
// forms, which read back as the same records.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "recording_shell.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/command_table.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/objects/object_store.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::desktop {
namespace {

namespace fs = std::filesystem;

struct Answer {
  bool ok = false;
  std::string text;
};

class EngineRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::BootstrapOptions options;
    options.object_gc = false;
    auto assembled = engine::engine_bootstrap(std::move(options));
    ASSERT_TRUE(assembled) << assembled.error().message();
    assembly = std::make_unique<engine::EngineAssembly>(std::move(*assembled));
    state = AppState::local(assembly->engine);
    fs::create_directories(home / "ws");
  }

  Answer call(const std::string& command, const std::string& payload) {
    Answer answer;
    auto parsed = codec::parse_json(payload);
    EXPECT_TRUE(parsed) << payload;
    invoke(state, shell, Invocation{command, std::move(*parsed), [&answer](bool ok, std::string text) {
                                      answer = {ok, std::move(text)};
                                    }});
    return answer;
  }
  // The reply of a command that must succeed, read as its record.
  template <class T>
  T reply(const std::string& command, const std::string& payload) {
    const auto answer = call(command, payload);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
    auto read = codec::read_json<T>(answer.text);
    EXPECT_TRUE(read) << command << ": " << (read ? "" : read.error().message()) << " in " << answer.text;
    return read ? std::move(*read) : T{};
  }
  // The code of the error envelope a command fails with.
  std::string error_code(const std::string& command, const std::string& payload) {
    const auto answer = call(command, payload);
    EXPECT_FALSE(answer.ok) << command << ": " << answer.text;
    auto error = codec::read_json<transcript::ApiError>(answer.text);
    EXPECT_TRUE(error) << command << " did not answer an envelope: " << answer.text;
    return error ? error->code : "";
  }
  std::string workspace_id() {
    const auto answer =
        call("workspace_resolve",
             codec::write_json(codec::JsonDocument::object({{"root", (home / "ws").string()}, {"name", "ws"}})));
    EXPECT_TRUE(answer.ok) << answer.text;
    auto doc = codec::parse_json(answer.text);
    const auto* id = doc && doc->is_object() ? doc->find("workspace_id") : nullptr;
    return id && id->is_string() ? std::string(id->as_string()) : "";
  }

  testing::TempDir home;
  testing::ScopedEnv vantro_home{"VANTRO_HOME", home.path().string()};
  testing::ScopedEnv xdg_config{"XDG_CONFIG_HOME", (home / "xdg").string()};
  testing::ScopedEnv xdg_data{"XDG_DATA_HOME", (home / "xdg").string()};
  std::unique_ptr<engine::EngineAssembly> assembly;
  std::shared_ptr<AppState> state;
  RecordingShell shell;
};

TEST_F(EngineRecordsTest, MemoryCommandsAddListAndUndoUntilNothingIsLeft) {
  const auto added = reply<store::MemoryRecord>(
      "memory_add", R"({"req":{"scope":"global","category":"goal","fact":"ship it","source_quote":"ship it"}})");
  EXPECT_EQ(added.fact, "ship it");
  EXPECT_EQ(call("memory_add", R"({"req":{"scope":"global","category":"goal"}})").text,
            R"("invalid args `req` for command `memory_add`: missing field `fact`")");
  const auto listed = reply<std::vector<store::MemoryRecord>>("memory_list", R"({"req":{"scope":"global"}})");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], added);
  const std::string id = added.memory_id.to_string();
  const auto edited = reply<store::MemoryRecord>(
      "memory_update", R"({"req":[")" + id + R"(","preference","ship it today","ship it today"]})");
  EXPECT_EQ(edited.category, store::MemoryCategory::preference);
  EXPECT_EQ(reply<store::MemoryRecord>("memory_remove", R"({"req":{"memory_id":")" + id + R"("}})").status,
            store::MemoryStatus::removed);
  for (int undone = 0; undone < 3; ++undone)
    EXPECT_TRUE(reply<std::optional<store::MemoryRecord>>("memory_undo", R"({"req":{"scope":"global"}})"));
  EXPECT_EQ(call("memory_undo", R"({"req":["global"]})").text, "null");
}

TEST_F(EngineRecordsTest, SessionCommandsOpenListRenameSearchAndReadTranscripts) {
  const std::string selector = R"({"by":"path","root":")" + (home / "ws").string() + R"("})";
  const auto opened = call("session_open", R"({"req":{"workspace":)" + selector + "}}");
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(opened.text.find("pending_submissions"), std::string::npos) << opened.text;
  EXPECT_NE(opened.text.find(R"(,"edit_protection":"active"})"), std::string::npos) << opened.text;
  const auto session = codec::read_json<engine::api::SessionOpened>(opened.text);
  ASSERT_TRUE(session) << session.error().message();
  const std::string id = session->session.session_id.to_string();

  const auto page = reply<engine::api::SessionPage>("session_list", R"({"req":{"workspace":)" + selector + "}}");
  EXPECT_EQ(page.total, 1u);
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].session_id, session->session.session_id);
  const auto renamed = reply<engine::api::SessionSummary>(
      "session_rename", R"({"req":{"session_id":")" + id + R"(","title":"  parser  "}})");
  EXPECT_EQ(renamed.title, "parser");
  EXPECT_EQ(renamed.title_source, engine::api::TitleSource::user);
  EXPECT_EQ(call("session_search", R"({"req":{"query":"nothing here"}})").text, "[]");
  EXPECT_EQ(call("session_transcript", R"({"req":{"session_id":")" + id + R"("}})").text, R"({"items":[],"total":0})");
  EXPECT_EQ(call("session_transcript", R"({"req":{"session_id":"abc"}})").text,
            json_string(R"(invalid args `req` for command `session_transcript`: malformed SessionId: "abc")"));
}

TEST_F(EngineRecordsTest, CheckpointCommandsTakeListCompareAndRestore) {
  const std::string ws = workspace_id();
  ASSERT_FALSE(ws.empty());
  const std::string in_ws = R"({"req":{"workspace_id":")" + ws + R"(")";
  // The folder's first state may already be kept by the engine's own first checkpoint of the workspace, in which
  // case the take finds nothing new: the newest entry of the timeline is the first state either way.
  std::ofstream(home / "ws" / "keep.txt") << "kept\n";
  // Opening the workspace starts the engine's own first checkpoint beside the test; wait until it is kept.
  for (int i = 0;
       i < 500 && reply<checkpoint::api::CheckpointTimeline>("checkpoint_list", in_ws + "}}").entries.empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  (void)call("checkpoint_take", in_ws + R"(,"label":"empty"}})");
  const auto before = reply<checkpoint::api::CheckpointTimeline>("checkpoint_list", in_ws + "}}");
  ASSERT_FALSE(before.entries.empty());
  const auto first_id = before.entries.front().checkpoint_id;
  std::ofstream(home / "ws" / "a.txt") << "one\n";
  const auto second = reply<checkpoint::api::CheckpointTakeResult>("checkpoint_take", in_ws + "}}");
  ASSERT_TRUE(second.entry);

  const auto timeline = reply<checkpoint::api::CheckpointTimeline>("checkpoint_list", in_ws + "}}");
  // The engine's own first checkpoint of the workspace runs beside the test and may land in between.
  ASSERT_GE(timeline.entries.size(), before.entries.size() + 1);
  EXPECT_EQ(timeline.entries.front().checkpoint_id, second.entry->checkpoint_id);
  const std::string at_second = in_ws + R"(,"checkpoint_id":")" + second.entry->checkpoint_id + R"(")";
  const auto changes = reply<checkpoint::api::CheckpointChanges>("checkpoint_changes", at_second + "}}");
  ASSERT_EQ(changes.files.size(), 1u);
  EXPECT_EQ(changes.files[0].path, "a.txt");
  EXPECT_EQ(changes.files[0].change, checkpoint::ChangeKind::added);
  const auto diff = reply<checkpoint::api::FileDiff>("checkpoint_diff", at_second + R"(,"path":"a.txt"}})");
  ASSERT_TRUE(diff.unified);
  EXPECT_NE(diff.unified->find("+one"), std::string::npos);

  const std::string at_first = in_ws + R"(,"checkpoint_id":")" + first_id + R"(")";
  const auto restored =
      reply<checkpoint::api::RestoreResult>("checkpoint_restore", at_first + R"(,"delete_added":true}})");
  EXPECT_EQ(restored.deleted, std::vector<std::string>{"a.txt"});
  EXPECT_FALSE(fs::exists(home / "ws" / "a.txt"));
  const auto file =
      reply<checkpoint::api::RestoreResult>("checkpoint_restore_file", at_second + R"(,"path":"a.txt"}})");
  EXPECT_EQ(file.written, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(
      call("checkpoint_changes", at_second + R"(,"reference":"Live"}})").text,
      R"("invalid args `req` for command `checkpoint_changes`: unknown variant `Live`, expected `previous` or `live`")");
}

TEST_F(EngineRecordsTest, RevisionAndObjectCommandsReachTheEngine) {
  const std::string session = "01890a5d-ac96-774b-bcce-b302099a8058";
  const std::string turn = "01890a5d-ac96-774b-bcce-b302099a8059";
  const std::string st = R"("session_id":")" + session + R"(","turn_id":")" + turn + R"(")";
  // A session the engine does not know: each request is read and the engine answers its own refusal.
  for (const auto& [command, payload] : std::vector<std::pair<std::string, std::string>>{
           {"turn_changes", R"({"sessionId":")" + session + R"(","turnId":")" + turn + R"("})"},
           {"turn_diff", R"({"req":{)" + st + R"(,"path":"a"}})"},
           {"undo_state", R"({"sessionId":")" + session + R"("})"},
           {"undo", R"({"req":{)" + st + "}}"},
           {"redo", R"({"sessionId":")" + session + R"(","req":{}})"},
           {"revert_file", R"({"req":{)" + st + R"(,"path":"a","force":true}})"},
       }) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(error_code(command, payload).empty());
  }
  EXPECT_EQ(call("redo", R"({"sessionId":"abc","req":{"force":"yes"}})").text,
            json_string(R"(invalid args `sessionId` for command `redo`: malformed SessionId: "abc")"));

  auto object = assembly->objects->put("first\nsecond\n");
  ASSERT_TRUE(object);
  const std::string named = R"({"req":{"object":")" + object->to_string() + R"(")";
  const auto text = reply<engine::api::ObjectText>("object_read", named + R"(,"start_line":2}})");
  EXPECT_EQ(text.text, "second\n");
  EXPECT_EQ(text.total_lines, 2u);
  const auto data = reply<engine::api::ObjectData>("object_data", named + "}}");
  EXPECT_EQ(data.base64, "Zmlyc3QKc2Vjb25kCg==");
  EXPECT_EQ(data.total_bytes, 13u);
}

}  // namespace
}  // namespace vantro::desktop
