// The sessions service against a temporary state.db: listing order and paging, opening, transcript pages,
// rename, delete (refused while a turn holds the session; its folders removed) and the model choice.
#include <gtest/gtest.h>

#include <fstream>

#include <vantro/testing/state_fixture.hpp>
#include "fake_credentials.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/engine/session_service.hpp"
#include "vantro/llm/transport.hpp"
#include "vantro/permissions/grants.hpp"
#include "vantro/store/revision.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::engine {
namespace {

using namespace std::chrono_literals;
using vantro::testing::must;

class FixedRunningTurns final : public RunningTurns {
 public:
  std::optional<api::TurnState> running_turn_of(const common::SessionId& session) const override {
    if (session != running) return std::nullopt;
    return api::TurnState{.turn_id = turn, .session_id = session};
  }
  common::SessionId running{};
  common::TurnId turn = common::TurnId::generate();
};

std::string text_json(std::string_view text) { return R"({"type":"text","text":")" + std::string(text) + R"("})"; }

class SessionServiceTest : public state::test_support::DbTest {
 protected:
  SessionServiceTest() {
    auto& c = snapshot->config;
    c.auto_detect_env = false;
    config::ProviderSettings fake;
    fake.sdk = config::Sdk::OpenAiChat;
    fake.base_url = "http://127.0.0.1:9";
    fake.models["m1"].tier = config::Tier::Main;
    fake.models["m2"];
    c.providers["fake"] = fake;
    config::ProviderSettings keyless = fake;
    keyless.models = {};
    keyless.models["x"];
    c.providers["keyless"] = keyless;
  }

  std::shared_ptr<Router> router(std::map<std::string, std::string> keys = {{"keyring:fake", "key"}}) {
    return std::make_shared<Router>([this] { return snapshot; },
                                    std::make_shared<test_support::FakeCredentials>(std::move(keys)),
                                    llm::make_curl_transport());
  }
  SessionService service(std::shared_ptr<const Router> with_router = nullptr) {
    return SessionService({.db = std::shared_ptr<const state::StateDb>(&db, [](const state::StateDb*) {}),
                           .objects = std::shared_ptr<const objects::ObjectStore>(&objects, [](auto*) {}),
                           .workspaces = {},
                           .router = std::move(with_router),
                           .running_turns = running,
                           .grants = grants,
                           .attachments_dir = dir.path() / "attachments"});
  }
  api::WorkspaceSelector by_id() const { return api::workspace_selector::Id{ws.workspace_id}; }
  store::StoredEntry add(const common::SessionId& session, std::int64_t turn, store::EntryKind kind,
                         const std::string& data) {
    auto& id = turn_ids[turn];
    if (id == common::TurnId{}) id = common::TurnId::generate();
    return must(
        db.entry_append({.session_id = session, .turn_seq = turn, .turn_id = id, .kind = kind, .data = data}, objects));
  }
  void lock(const common::SessionId& session) {
    sql("INSERT INTO session_locks (session_id, turn_id, holder_id, pid, acquired_at, heartbeat_at) VALUES ('" +
        session.to_string() + "', '" + lock_turn.to_string() + "', '" + common::HolderId::generate().to_string() +
        "', 1, '2025-03-04 05:00:00', '2025-03-04 05:00:00')");
  }
  std::vector<common::SessionId> ids(const api::SessionPage& page) {
    std::vector<common::SessionId> out;
    for (const auto& s : page.items) out.push_back(s.session_id);
    return out;
  }

  std::shared_ptr<ConfigSnapshot> snapshot = std::make_shared<ConfigSnapshot>();
  std::shared_ptr<FixedRunningTurns> running = std::make_shared<FixedRunningTurns>();
  std::shared_ptr<permissions::GrantStore> grants = std::make_shared<permissions::GrantStore>(
      config::AppDirs{dir.path() / "config", dir.path() / "data", dir.path() / "state", dir.path() / "cache"}, "m");
  store::WorkspaceRow ws = workspace();
  std::map<std::int64_t, common::TurnId> turn_ids;
  common::TurnId lock_turn = common::TurnId::generate();
};

TEST_F(SessionServiceTest, ListSortsByLastMessageAndPagesAfterSorting) {
  auto older = session(ws.workspace_id);
  clock->advance(1s);
  auto quiet = session(ws.workspace_id);  // only an event: sorts by its creation
  clock->advance(1s);
  auto newer = session(ws.workspace_id);
  clock->advance(1s);
  add(older.session_id, 1, store::EntryKind::User, text_json("hi"));
  add(older.session_id, 2, store::EntryKind::User, text_json("again"));
  add(quiet.session_id, 1, store::EntryKind::Event, R"({"level":"info","code":"c","message":"m"})");
  auto archived = session(ws.workspace_id);
  sql("UPDATE session SET archived_at = '2025-01-01 00:00:00' WHERE session_id = '" + archived.session_id.to_string() +
      "'");
  auto child = must(db.with([&](auto& conn, auto& clk) {
    return store::SessionStore(conn, clk).create({.parent_session_id = older.session_id});
  }));
  auto task = must(db.task_session_create(ws.workspace_id)).session;
  lock(older.session_id);
  auto svc = service();

  auto page = must(svc.session_list({.workspace = by_id()}));
  ASSERT_EQ(ids(page), (std::vector{older.session_id, newer.session_id, quiet.session_id}));
  EXPECT_EQ(page.total, 3u);
  const auto& all = page.items;
  EXPECT_EQ(all[0].turn_count, 2u);
  EXPECT_TRUE(all[0].last_message_at);
  EXPECT_EQ(all[0].live_turn_id, lock_turn);
  EXPECT_EQ(all[2].turn_count, 0u);
  EXPECT_FALSE(all[2].last_message_at);
  EXPECT_FALSE(all[1].live_turn_id);
  // The total counts the listed sessions before a page is cut from them.
  EXPECT_EQ(must(svc.session_list({.workspace = by_id(), .limit = 1, .offset = 1})).total, 3u);

  struct Case {
    std::optional<std::uint32_t> offset, limit;
    std::vector<common::SessionId> expected;
  };
  for (const auto& c :
       {Case{1, std::nullopt, {newer.session_id, quiet.session_id}}, Case{std::nullopt, 1, {older.session_id}},
        Case{1, 1, {newer.session_id}}, Case{3, std::nullopt, {}}, Case{7, 2, {}}, Case{std::nullopt, 0, {}}}) {
    EXPECT_EQ(ids(must(svc.session_list({.workspace = by_id(), .limit = c.limit, .offset = c.offset}))), c.expected)
        << c.offset.value_or(99) << " " << c.limit.value_or(99);
  }
  auto wide = ids(must(svc.session_list({.workspace = by_id(), .include_sub_agents = true, .include_archived = true})));
  EXPECT_EQ(wide.size(), 5u);
  EXPECT_NE(std::ranges::find(wide, archived.session_id), wide.end());
  EXPECT_NE(std::ranges::find(wide, child.session_id), wide.end());
  EXPECT_EQ(std::ranges::find(wide, task.session_id), wide.end());

  auto missing = svc.session_list({.workspace = api::workspace_selector::Id{common::WorkspaceId::generate()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().category, transcript::ErrorCategory::NotFound);
  auto blank = svc.session_list({.workspace = api::workspace_selector::Path{"  "}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code, "workspace_path_empty");
}

TEST_F(SessionServiceTest, OpenCreatesOrChecksTheSessionAndShowsWhatWaits) {
  auto svc = service();
  auto first = must(svc.session_open({.workspace = by_id()}));
  auto second = must(svc.session_open({.workspace = by_id()}));
  EXPECT_NE(first.session.session_id, second.session.session_id);
  EXPECT_EQ(first.workspace.workspace_id, ws.workspace_id);
  EXPECT_EQ(first.exec_cwd, ws.path);
  EXPECT_FALSE(first.last_turn_id);
  EXPECT_FALSE(first.turn);
  EXPECT_EQ(first.edit_protection, api::EditProtection::active);
  EXPECT_EQ(first.model.source, api::ModelSelectionSource::none);

  const auto id = first.session.session_id;
  add(id, 1, store::EntryKind::User, text_json("one"));
  add(id, 2, store::EntryKind::User, text_json("two"));
  running->running = id;
  must(db.mailbox_enqueue(id, "r1",
                          R"([{"type":"skill_invocation","name":"deploy","args":"prod"},)"
                          R"({"type":"skill","name":"lint"},{"type":"file","path":"/a/b.txt"}])"));
  must(db.mailbox_enqueue(id, "r2", R"("plain text")"));
  must(db.mailbox_enqueue(id, "r3", R"([{"type":"nonsense"}])"));
  auto opened = must(svc.session_open({.workspace = by_id(), .session_id = id}));
  EXPECT_EQ(opened.last_turn_id, turn_ids[2]);
  ASSERT_TRUE(opened.turn);
  EXPECT_EQ(opened.turn->turn_id, running->turn);
  EXPECT_EQ(opened.session.turn_count, 2u);
  ASSERT_EQ(opened.pending_submissions.size(), 3u);
  using api::TranscriptPart;
  using namespace api::transcript_part;
  EXPECT_EQ(opened.pending_submissions[0].parts,
            (std::vector<TranscriptPart>{Text{"/deploy prod"}, Text{"/lint"}, File{"/a/b.txt", "b.txt"}}));
  EXPECT_EQ(opened.pending_submissions[1].parts, (std::vector<TranscriptPart>{Text{"plain text"}}));
  EXPECT_TRUE(opened.pending_submissions[2].parts.empty());

  const auto sessions_before = count("SELECT COUNT(*) FROM session");
  auto other = workspace("other");
  auto mismatch = svc.session_open({.workspace = api::workspace_selector::Id{other.workspace_id}, .session_id = id});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, "session_workspace_mismatch");
  EXPECT_EQ(count("SELECT COUNT(*) FROM session"), sessions_before);
  auto unknown = svc.session_open({.workspace = by_id(), .session_id = common::SessionId::generate()});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().category, transcript::ErrorCategory::NotFound);
}

TEST_F(SessionServiceTest, TheModelSelectionSaysWhereTheModelComesFrom) {
  const auto id = session(ws.workspace_id).session_id;
  auto open_with = [&](std::optional<std::string> pinned, std::optional<std::string> default_model,
                       std::map<std::string, std::string> keys) {
    sql(pinned ? "UPDATE session SET model_ref = '" + *pinned + "'" : "UPDATE session SET model_ref = NULL");
    snapshot->config.default_model.reset();
    if (default_model) snapshot->config.default_model = config::Text{*default_model};
    return must(service(router(std::move(keys))).session_open({.workspace = by_id(), .session_id = id})).model;
  };
  using Source = api::ModelSelectionSource;
  const std::map<std::string, std::string> keyed{{"keyring:fake", "key"}};
  struct Case {
    std::optional<std::string> pinned, default_model;
    std::map<std::string, std::string> keys;
    std::optional<std::string> chosen;
    Source source;
  };
  const Case cases[] = {
      {"fake:m2", "fake:m1", keyed, "fake:m2", Source::session},
      {"keyless:x", "fake:m2", keyed, "fake:m2", Source::default_model},
      {std::nullopt, std::nullopt, keyed, "fake:m1", Source::first_usable},
      {"keyless:x", std::nullopt, {}, "keyless:x", Source::none},
  };
  for (const auto& c : cases) {
    auto model = open_with(c.pinned, c.default_model, c.keys);
    EXPECT_EQ(model.model_ref, c.chosen) << c.pinned.value_or("-");
    EXPECT_EQ(model.source, c.source) << c.pinned.value_or("-");
    EXPECT_TRUE(model.models_configured);
    EXPECT_EQ(model.has_usable_credential, c.source != Source::none);
  }
}

TEST_F(SessionServiceTest, TranscriptPagesCountTurnsAndReadMovedData) {
  auto svc = service();
  const auto id = session(ws.workspace_id).session_id;
  for (std::int64_t turn = 1; turn <= 4; ++turn) add(id, turn, store::EntryKind::User, text_json("q"));
  const std::string long_text(store::kMaxInlineDataBytes + 10, 'z');
  add(id, 4, store::EntryKind::AssistantText, text_json(long_text));

  auto page = must(svc.session_transcript({.session_id = id, .after_turn_seq = 1, .offset = 1, .limit = 1}));
  EXPECT_EQ(page.total, 3u);
  ASSERT_EQ(page.items.size(), 2u);  // the message and the turn's end
  EXPECT_EQ(page.items[0].turn_seq, 3u);
  EXPECT_EQ(page.items[0].turn_id, turn_ids[3]);

  auto last = must(svc.session_transcript({.session_id = id, .limit = 1}));
  ASSERT_EQ(last.items.size(), 3u);
  EXPECT_EQ(std::get<api::transcript_body::Text>(last.items[1].body).text, long_text);
  EXPECT_TRUE(must(svc.session_transcript({.session_id = id, .limit = 0})).items.empty());
  EXPECT_EQ(must(svc.session_transcript({.session_id = id, .offset = 4})).total, 4u);
  EXPECT_EQ(svc.session_transcript({.session_id = common::SessionId::generate()}).error().category,
            transcript::ErrorCategory::NotFound);
}

TEST_F(SessionServiceTest, TranscriptPageOfATurnComesBackTyped) {
  auto svc = service();
  const auto id = session(ws.workspace_id).session_id;
  add(id, 1, store::EntryKind::User, text_json("list it"));
  add(id, 1, store::EntryKind::Thinking, R"({"type":"reasoning","text":"think"})");
  add(id, 1, store::EntryKind::ToolLoad, R"(["read"])");
  add(id, 1, store::EntryKind::ToolCall, R"({"type":"tool_call","calls":[{"id":"c1","name":"ls","args":"{}"}]})");
  add(id, 1, store::EntryKind::Event, R"({"type":"tool_exec_start","call_id":"c1","name":"ls"})");
  must(db.entry_append({.session_id = id,
                        .turn_seq = 1,
                        .turn_id = turn_ids[1],
                        .kind = store::EntryKind::ToolResult,
                        .data = R"({"type":"tool_result","call_id":"c1","name":"ls","content":"a\nb"})",
                        .display = R"({"status":"completed","cards":[],"duration_ms":4})"},
                       objects));
  add(id, 1, store::EntryKind::AssistantText, text_json("done"));

  auto page = must(svc.session_transcript({.session_id = id}));
  std::vector<std::string> bodies;
  for (const auto& e : page.items) bodies.push_back(codec::write_json(e.body));
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        R"({"type":"user","parts":[{"type":"text","text":"list it"}]})",
                        R"({"type":"reasoning","text":"think"})",
                        R"({"type":"tool_call","calls":[{"call_id":"c1","name":"ls","args":"{}"}]})",
                        R"({"type":"tool_result","call_id":"c1","name":"ls","status":"completed","summary":"a…",)"
                        R"("duration_ms":4})",
                        R"({"type":"text","text":"done"})",
                        R"({"type":"notice","level":"info","code":"turn_end","message":{"key":"notice.turn_end",)"
                        R"("args":{"duration_ms":0,"input_tokens":0,"output_tokens":0,"status":"completed"},)"
                        R"("fallback":"turn ended: completed"}})",
                    }));
}

// A reopened session shows how each turn ended, read from what the turn left in the store.
TEST_F(SessionServiceTest, EveryTurnButTheRunningOneEndsWithWhatItsRowsTell) {
  auto svc = service();
  const auto id = session(ws.workspace_id).session_id;
  auto usage = [&](std::int64_t turn, int input, int output) {
    sql("INSERT INTO usage_event (usage_id, session_id, turn_id, purpose, input_tokens, output_tokens, created_at)"
        " VALUES ('" +
        common::SessionId::generate().to_string() + "', '" + id.to_string() + "', '" + turn_ids[turn].to_string() +
        "', 'main', " + std::to_string(input) + ", " + std::to_string(output) + ", '" +
        store::format_timestamp(clock->now()) + "')");
  };
  auto revision = [&](std::int64_t turn, store::RevisionKind kind) {
    must(db.with([&](auto& conn, auto& c) {
      return store::RevisionStore(conn, c).append(
          {.session_id = id,
           .turn_id = turn_ids[turn],
           .tree_hash = must(objects::ObjectId::from_str("git-sha1:" + std::string(40, 'a'))),
           .kind = kind,
           .target_dir = "/w"});
    }));
  };
  // 1: answered, two calls, three seconds from the message to the last call.
  add(id, 1, store::EntryKind::User, text_json("q1"));
  clock->advance(1s);
  usage(1, 10, 2);
  clock->advance(1s);
  add(id, 1, store::EntryKind::AssistantText, text_json("a1"));
  clock->advance(1s);
  usage(1, 5, 1);
  // 2: the provider failed; its error notice is stored.
  add(id, 2, store::EntryKind::User, text_json("q2"));
  must(db.entry_append({.session_id = id,
                        .turn_seq = 2,
                        .turn_id = turn_ids[2],
                        .kind = store::EntryKind::Event,
                        .data = "null",
                        .display = R"({"level":"warn","code":"turn_error.provider",)"
                                   R"("message":{"key":"turn_error.provider","args":{},"fallback":"x"}})"},
                       objects));
  // 3: the process stopped inside a tool: a snapshot at the start and none at the end.
  add(id, 3, store::EntryKind::User, text_json("q3"));
  revision(3, store::RevisionKind::turn_start);
  add(id, 3, store::EntryKind::ToolCall, R"({"type":"tool_call","calls":[{"id":"c1","name":"ls","args":"{}"}]})");
  // 4: stopped before an answer, and the turn's end was snapshotted: the user stopped it.
  add(id, 4, store::EntryKind::User, text_json("q4"));
  revision(4, store::RevisionKind::turn_start);
  add(id, 4, store::EntryKind::ToolCall, R"({"type":"tool_call","calls":[{"id":"c2","name":"ls","args":"{}"}]})");
  revision(4, store::RevisionKind::turn_end);
  // 5: stopped before an answer and nothing snapshotted: the end cannot be told from a stop, so interrupted.
  add(id, 5, store::EntryKind::User, text_json("q5"));
  // 6: an answer cut off by a stop reads like a finished one; the end the turn stored tells it, once.
  add(id, 6, store::EntryKind::User, text_json("q6"));
  revision(6, store::RevisionKind::turn_start);
  add(id, 6, store::EntryKind::AssistantText, text_json("Counting one two"));
  revision(6, store::RevisionKind::turn_end);
  must(db.entry_append({.session_id = id,
                        .turn_seq = 6,
                        .turn_id = turn_ids[6],
                        .kind = store::EntryKind::Event,
                        .data = R"({"type":"turn_end","status":"cancelled"})"},
                       objects));
  // 7: still running.
  add(id, 7, store::EntryKind::User, text_json("q7"));
  running->running = id;
  running->turn = turn_ids[7];

  auto page = must(svc.session_transcript({.session_id = id}));
  std::vector<std::pair<common::TurnId, api::transcript_body::Notice>> ends;
  for (std::size_t i = 0; i < page.items.size(); ++i) {
    const auto* notice = std::get_if<api::transcript_body::Notice>(&page.items[i].body);
    if (!notice || notice->code != "turn_end") continue;
    // Each end closes its turn: the next row, if any, is of another turn.
    if (i + 1 < page.items.size()) {
      EXPECT_NE(page.items[i + 1].turn_id, page.items[i].turn_id);
    }
    ends.emplace_back(page.items[i].turn_id, *notice);
  }
  struct Want {
    std::int64_t turn;
    std::string status;
    long long input, output, duration_ms;
  };
  const Want wants[] = {{1, "completed", 15, 3, 3000}, {2, "failed", 0, 0, 0},      {3, "interrupted", 0, 0, 0},
                        {4, "cancelled", 0, 0, 0},     {5, "interrupted", 0, 0, 0}, {6, "cancelled", 0, 0, 0}};
  ASSERT_EQ(ends.size(), std::size(wants));
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const auto& [turn, notice] = ends[i];
    const Want& want = wants[i];
    EXPECT_EQ(turn, turn_ids[want.turn]);
    const auto& args = notice.message.args;
    EXPECT_EQ(codec::write_json(args.at("status")), "\"" + want.status + "\"") << want.turn;
    EXPECT_EQ(codec::write_json(args.at("input_tokens")), std::to_string(want.input)) << want.turn;
    EXPECT_EQ(codec::write_json(args.at("output_tokens")), std::to_string(want.output)) << want.turn;
    EXPECT_EQ(codec::write_json(args.at("duration_ms")), std::to_string(want.duration_ms)) << want.turn;
  }
}

TEST_F(SessionServiceTest, RenameTrimsAndAnEmptyTitleClearsAnyTitle) {
  auto svc = service();
  const auto id = session(ws.workspace_id).session_id;
  must(db.session_set_title(id, "From the model", store::TitleSource::model));
  auto renamed = must(svc.session_rename({id, "  Mine \n"}));
  EXPECT_EQ(renamed.title, "Mine");
  EXPECT_EQ(renamed.title_source, api::TitleSource::user);
  auto cleared = must(svc.session_rename({id, " \t "}));
  EXPECT_FALSE(cleared.title);
  EXPECT_FALSE(cleared.title_source);
  EXPECT_EQ(svc.session_rename({common::SessionId::generate(), "x"}).error().category,
            transcript::ErrorCategory::NotFound);
}

TEST_F(SessionServiceTest, DeleteIsRefusedWhileATurnRunsAndRemovesTheSessionsFolders) {
  auto svc = service();
  const auto id = session(ws.workspace_id).session_id;
  add(id, 1, store::EntryKind::User, text_json("keep me"));
  const auto attachments = dir.path() / "attachments" / id.to_string();
  const auto granted = grants->session_grants_folder(id);
  for (const auto& folder : {attachments, granted}) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "file") << "x";
  }
  lock(id);
  auto busy = svc.session_delete(id);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "session_busy");
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry"), 1);
  EXPECT_TRUE(std::filesystem::exists(attachments / "file"));

  sql("DELETE FROM session_locks");
  ASSERT_TRUE(svc.session_delete(id));
  EXPECT_FALSE(db.session_find(id).value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry"), 0);
  EXPECT_FALSE(std::filesystem::exists(attachments));
  EXPECT_FALSE(std::filesystem::exists(granted));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "attachments"));

  auto again = svc.session_delete(id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().category, transcript::ErrorCategory::NotFound);
  ASSERT_TRUE(svc.session_delete(session(ws.workspace_id).session_id));  // no folders: still fine
}

TEST_F(SessionServiceTest, SetModelChecksTheReferenceAndAnEmptyOneUnpins) {
  const auto id = session(ws.workspace_id).session_id;
  auto routed = service(router());
  EXPECT_EQ(must(routed.session_set_model(id, "  fake:m2 ")).model_ref, "fake:m2");
  for (const auto* bad : {"fake:nope", "ghost:m1", "nocolon"}) {
    auto refused = routed.session_set_model(id, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().code, "session_model_unknown");
    EXPECT_EQ(refused.error().details.at("model_ref").as_string(), bad);
  }
  EXPECT_EQ(must(db.session_get(id)).model_ref, "fake:m2");
  EXPECT_FALSE(must(routed.session_set_model(id, "   ")).model_ref);
  EXPECT_FALSE(must(db.session_get(id)).model_ref);

  // Without a router only the reference's shape is checked.
  auto plain = service();
  EXPECT_EQ(must(plain.session_set_model(id, "any:thing")).model_ref, "any:thing");
  EXPECT_EQ(plain.session_set_model(id, "any:").error().code, "session_model_unknown");
  EXPECT_FALSE(must(plain.session_set_model(id, "")).model_ref);
  EXPECT_EQ(plain.session_set_model(common::SessionId::generate(), "a:b").error().category,
            transcript::ErrorCategory::NotFound);
}

}  // namespace
}  // namespace vantro::engine
