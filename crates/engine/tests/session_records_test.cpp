// The JSON forms of the session records: written bytes (absent members and false flags left out), the same
// value back through text, document and buffered input, and the refusals of malformed requests and replies.
#include <gtest/gtest.h>

#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/session_records.hpp"
#include "vantro/testing/wire_cases.hpp"

namespace vantro::engine::api::session_records_test {
namespace {

using vantro::testing::arg_refusal;
using vantro::testing::expect_round_trip;
using vantro::testing::expect_written_again;
using vantro::testing::reply_refusal;
using vantro::testing::wire_id;
using vantro::testing::wire_time;

const std::string kWs = "01890a5d-ac96-774b-bcce-b302099a8057";
const std::string kSession = "01890a5d-ac96-774b-bcce-b302099a8058";
const std::string kTurn = "01890a5d-ac96-774b-bcce-b302099a8059";

SessionSummary fresh() {
  return {.session_id = wire_id<common::SessionId>(kSession),
          .workspace_id = wire_id<common::WorkspaceId>(kWs),
          .created_at = wire_time("2025-03-01T08:00:00Z"),
          .updated_at = wire_time("2025-03-01T08:00:01Z")};
}
const std::string kFresh = R"({"session_id":")" + kSession + R"(","workspace_id":")" + kWs +
                           R"(","agent_paths":[],"created_at":"2025-03-01T08:00:00Z",)"
                           R"("updated_at":"2025-03-01T08:00:01Z","turn_count":0})";

TEST(SessionRecords, RequestsLeaveDefaultsOut) {
  const auto session = wire_id<common::SessionId>(kSession);
  const std::string by_id = R"({"by":"id","workspace_id":")" + kWs + R"("})";
  const workspace_selector::Id ws{wire_id<common::WorkspaceId>(kWs)};
  expect_written_again(SessionListReq{.workspace = ws}, R"({"workspace":)" + by_id + "}");
  expect_written_again(SessionListReq{.workspace = ws, .include_archived = true},
                       R"({"workspace":)" + by_id + R"(,"include_archived":true})");
  expect_written_again(SessionListReq{ws, true, true, 5, 0},
                       R"({"workspace":)" + by_id +
                           R"(,"include_sub_agents":true,"include_archived":true,)"
                           R"("limit":5,"offset":0})");
  expect_written_again(SessionOpenReq{.workspace = workspace_selector::Path{"/w"}},
                       R"({"workspace":{"by":"path","root":"/w"}})");
  expect_written_again(SessionOpenReq{ws, session},
                       R"({"workspace":)" + by_id + R"(,"session_id":")" + kSession + R"("})");
  expect_written_again(SessionSearchReq{.query = "q"}, R"({"query":"q"})");
  expect_written_again(SessionSearchReq{ws, session, "q", 3},
                       R"({"workspace":)" + by_id + R"(,"session_id":")" + kSession + R"(","query":"q","limit":3})");
  expect_round_trip(SessionRenameReq{session, ""}, R"({"session_id":")" + kSession + R"(","title":""})");
  expect_round_trip(TranscriptReq{.session_id = session}, R"({"session_id":")" + kSession + R"("})");
  expect_round_trip(TranscriptReq{session, 1, 2, 3},
                    R"({"session_id":")" + kSession + R"(","after_turn_seq":1,"offset":2,"limit":3})");
}

TEST(SessionRecords, RepliesKeepTheirKeyOrderAndOmissions) {
  expect_round_trip(fresh(), kFresh);
  auto titled = fresh();
  titled.agent_paths = {"main"};
  titled.title = "t";
  titled.title_source = TitleSource::user;
  titled.model_ref = "p:m";
  titled.last_message_at = wire_time("2025-03-01T08:00:02.5Z");
  titled.turn_count = 4294967295;
  titled.live_turn_id = wire_id<common::TurnId>(kTurn);
  titled.archived_at = wire_time("2025-03-01T08:00:03Z");
  expect_round_trip(titled,
                    R"({"session_id":")" + kSession + R"(","workspace_id":")" + kWs +
                        R"(","agent_paths":["main"],"title":"t","title_source":"user","model_ref":"p:m",)"
                        R"("created_at":"2025-03-01T08:00:00Z","updated_at":"2025-03-01T08:00:01Z",)"
                        R"("last_message_at":"2025-03-01T08:00:02.500Z","turn_count":4294967295,"live_turn_id":")" +
                        kTurn + R"(","archived_at":"2025-03-01T08:00:03Z"})");
  expect_round_trip(SessionPage{}, R"({"items":[],"total":0})");
  expect_round_trip(SessionPage{{fresh()}, 7}, R"({"items":[)" + kFresh + R"(],"total":7})");
  expect_round_trip(ModelSelection{}, R"({"source":"none","models_configured":false,"has_usable_credential":false})");
  expect_round_trip(
      SessionSearchHit{fresh(), 3, TranscriptEntryKind::steering, wire_time("2025-03-01T08:00:00Z"), "…a b…"},
      R"({"session":)" + kFresh + R"(,"turn_seq":3,"kind":"steering","at":"2025-03-01T08:00:00Z","snippet":"…a b…"})");

  SessionOpened opened{.session = fresh(), .exec_cwd = "/w"};
  opened.workspace.workspace_id = wire_id<common::WorkspaceId>(kWs);
  opened.workspace.root = "/w";
  opened.workspace.name = "w";
  const std::string workspace = R"({"workspace_id":")" + kWs +
                                R"(","root":"/w","name":"w","exists":false,"pinned":false,"sort_order":0,)"
                                R"("session_count":0,"kind":"coding"})";
  const std::string model = R"("model":{"source":"none","models_configured":false,"has_usable_credential":false})";
  expect_written_again(opened, R"({"session":)" + kFresh + R"(,"workspace":)" + workspace + R"(,"exec_cwd":"/w",)" +
                                   model + R"(,"edit_protection":"active"})");
  opened.last_turn_id = wire_id<common::TurnId>(kTurn);
  opened.turn = TurnState{.turn_id = wire_id<common::TurnId>(kTurn),
                          .session_id = wire_id<common::SessionId>(kSession),
                          .started_at = wire_time("2025-03-01T08:00:00Z")};
  opened.edit_protection = EditProtection::init_failed;
  const std::string turn = R"({"turn_id":")" + kTurn + R"(","session_id":")" + kSession +
                           R"(","phase":"running","started_at":"2025-03-01T08:00:00Z","stats":)" +
                           codec::write_json(agent::TurnStats{}) + "}";
  expect_written_again(opened, R"({"session":)" + kFresh + R"(,"workspace":)" + workspace +
                                   R"(,"exec_cwd":"/w","last_turn_id":")" + kTurn + R"(","turn":)" + turn + "," +
                                   model + R"(,"edit_protection":"init_failed"})");
}

TEST(SessionRecords, ReadersFollowTheFieldPresences) {
  auto search = codec::read_document<SessionSearchReq>(codec::parse_json(R"([null,null,"q"])").value());
  ASSERT_TRUE(search) << search.error().message();
  EXPECT_FALSE(search->workspace);
  auto transcript =
      codec::read_document<TranscriptReq>(codec::parse_json(R"([")" + kSession + R"(",null,20])").value());
  ASSERT_TRUE(transcript) << transcript.error().message();
  EXPECT_EQ(transcript->offset, 20u);
  EXPECT_FALSE(transcript->after_turn_seq);
  auto ten =
      codec::read_json<SessionSummary>(R"([")" + kSession + R"(",")" + kWs +
                                       R"(",[],null,null,null,"2025-03-01T08:00:00Z","2025-03-01T08:00:01Z",null,2])");
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_FALSE(ten->archived_at);

  const std::string opened_head = R"({"session":)" + kFresh + R"(,"workspace":{"workspace_id":")" + kWs +
                                  R"(","root":"/w","name":"w","exists":true,"pinned":false,"sort_order":0,)"
                                  R"("session_count":0,"kind":"coding"},"exec_cwd":"/w",)";
  const std::string model = R"("model":{"source":"none","models_configured":false,"has_usable_credential":false})";
  const std::pair<std::string, std::string> cases[] = {
      {arg_refusal<SessionListReq>("{}"), "missing field `workspace`"},
      {arg_refusal<SessionListReq>(R"({"workspace":{"by":"path","root":"/w"},"limit":-1})"),
       "invalid value: integer `-1`, expected u32"},
      {arg_refusal<SessionListReq>(R"({"workspace":{"by":"path","root":"/w"},"include_archived":null})"),
       "invalid type: null, expected a boolean"},
      {arg_refusal<SessionSearchReq>("{}"), "missing field `query`"},
      {arg_refusal<SessionSearchReq>("[]"), "invalid length 2, expected struct SessionSearchReq with 4 elements"},
      {arg_refusal<SessionSearchReq>("[null]"), "invalid length 2, expected struct SessionSearchReq with 4 elements"},
      {arg_refusal<SessionRenameReq>(R"({"session_id":"abc","title":"t"})"), R"(malformed SessionId: "abc")"},
      {arg_refusal<SessionRenameReq>(R"({"session_id":")" + kSession + R"(","title":"t","x":[1]})"), "read"},
      {arg_refusal<TranscriptReq>(R"({"session_id":")" + kSession + R"(","limit":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {arg_refusal<TranscriptReq>(R"({"session_id":")" + kSession + R"(","limit":2.5})"),
       "invalid type: floating point `2.5`, expected u32"},
      {reply_refusal<SessionSummary>(R"([")" + kSession + R"(",")" + kWs + R"(",[]])"),
       "invalid length 6, expected struct SessionSummary with 12 elements"},
      {reply_refusal<SessionSummary>(R"({"session_id":")" + kSession + R"(","workspace_id":")" + kWs + R"("})"),
       "missing field `agent_paths`"},
      {reply_refusal<SessionSummary>(R"({"title_source":"User"})"),
       "unknown variant `User`, expected one of `draft`, `model`, `user`"},
      {reply_refusal<SessionSearchHit>(R"({"kind":"task_update"})"),
       "unknown variant `task_update`, expected one of `user`, `reasoning`, `text`, `tool_call`, `tool_result`, "
       "`interaction_request`, `interaction_response`, `notice`, `compaction`, `steering`"},
      {reply_refusal<std::vector<SessionSearchHit>>("{}"), "invalid type: map, expected a sequence"},
      {reply_refusal<std::vector<SessionSearchHit>>("[]"), "read"},
      {reply_refusal<SessionPage>(R"({"items":[]})"), "missing field `total`"},
      {reply_refusal<SessionOpened>(opened_head + model + R"(,"edit_protection":"active"})"), "read"},
      {reply_refusal<SessionOpened>(opened_head + R"("turn":null,)" + model + R"(,"edit_protection":"active"})"),
       "read"},
      {reply_refusal<SessionOpened>(opened_head + R"("pending_submissions":null,)" + model +
                                    R"(,"edit_protection":"active"})"),
       "invalid type: null, expected a sequence"},
      {reply_refusal<SessionOpened>(opened_head + R"("edit_protection":"active"})"), "missing field `model`"},
      {reply_refusal<SessionOpened>(opened_head + model + R"(,"edit_protection":"off"})"),
       "unknown variant `off`, expected `active` or `init_failed`"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vantro::engine::api::session_records_test
