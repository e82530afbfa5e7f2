// The JSON forms of the checkpoint and revision records: written bytes (keys left out while they hold
// their defaults), the same value back through text, document and buffered input, and the refusals of
// malformed requests and replies.
#include <gtest/gtest.h>

#include "vantro/checkpoint/api.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/testing/wire_cases.hpp"

namespace vantro::checkpoint::api::records_test {
namespace {

using vantro::testing::arg_refusal;
using vantro::testing::expect_round_trip;
using vantro::testing::reply_refusal;
using vantro::testing::wire_id;

const std::string kWs = "01890a5d-ac96-774b-bcce-b302099a8057";
const std::string kSession = "01890a5d-ac96-774b-bcce-b302099a8058";
const std::string kTurn = "01890a5d-ac96-774b-bcce-b302099a8059";

store::Timestamp at(std::string_view text) { return store::parse_rfc3339(text).value(); }

TEST(CheckpointRecords, RequestsLeaveDefaultsOut) {
  const auto ws = wire_id<common::WorkspaceId>(kWs);
  const std::string w = R"({"workspace_id":")" + kWs + R"(")";
  expect_round_trip(CheckpointListReq{.workspace_id = ws}, w + "}");
  expect_round_trip(CheckpointListReq{.workspace_id = ws, .all_branches = true, .limit = 20},
                    w + R"(,"all_branches":true,"limit":20})");
  expect_round_trip(CheckpointListReq{ws, true, true, 0, 4}, w + R"(,"all_branches":true,"turn_level_only":true,)"
                                                                 R"("limit":0,"offset":4})");
  expect_round_trip(CheckpointTakeReq{.workspace_id = ws, .label = "before"}, w + R"(,"label":"before"})");
  expect_round_trip(CheckpointChangesReq{.workspace_id = ws, .checkpoint_id = "c"}, w + R"(,"checkpoint_id":"c"})");
  expect_round_trip(CheckpointDiffReq{ws, "c", "a/b", CheckpointDiffRef::live},
                    w + R"(,"checkpoint_id":"c","path":"a/b","reference":"live"})");
  expect_round_trip(CheckpointRestoreReq{ws, "", true}, w + R"(,"checkpoint_id":"","delete_added":true})");
  expect_round_trip(CheckpointRestoreFileReq{ws, "c", "p"}, w + R"(,"checkpoint_id":"c","path":"p"})");

  const auto session = wire_id<common::SessionId>(kSession);
  const auto turn = wire_id<common::TurnId>(kTurn);
  const std::string st = R"({"session_id":")" + kSession + R"(","turn_id":")" + kTurn + R"(")";
  expect_round_trip(UndoReq{.session_id = session, .turn_id = turn}, st + "}");
  expect_round_trip(UndoReq{session, turn, true, true}, st + R"(,"delete_added":true,"force":true})");
  expect_round_trip(RedoReq{}, "{}");
  expect_round_trip(RedoReq{.force = true}, R"({"force":true})");
  expect_round_trip(RevertFileReq{session, turn, "a.txt", false}, st + R"(,"path":"a.txt"})");
  expect_round_trip(RevertFileReq{session, turn, "a.txt", true}, st + R"(,"path":"a.txt","force":true})");
  expect_round_trip(TurnDiffReq{session, turn, "a.txt"}, st + R"(,"path":"a.txt"})");
}

TEST(CheckpointRecords, RepliesKeepTheirKeyOrderAndOmissions) {
  CheckpointEntry bare{.checkpoint_id = "x", .created_at = at("2025-03-01T08:05:09.120Z")};
  const std::string bare_json =
      R"({"checkpoint_id":"x","created_at":"2025-03-01T08:05:09.120Z","trigger":"manual","on_current_branch":false})";
  expect_round_trip(bare, bare_json);
  CheckpointEntry full{
      "c1", at("2025-03-01T08:05:09Z"),           store::Trigger::post_tool,      "main",  "abc1234", "l", 3,
      0,    wire_id<common::SessionId>(kSession), wire_id<common::TurnId>(kTurn), "write", true};
  expect_round_trip(full, R"({"checkpoint_id":"c1","created_at":"2025-03-01T08:05:09Z","trigger":"post_tool",)"
                          R"("branch":"main","head":"abc1234","label":"l","file_count":3,"change_count":0,)"
                          R"("session_id":")" +
                              kSession + R"(","turn_id":")" + kTurn +
                              R"(","tool_name":"write","on_current_branch":true})");

  expect_round_trip(CheckpointTimeline{}, R"({"entries":[],"total":0,"other_branches":0})");
  expect_round_trip(CheckpointTimeline{{bare}, 9, "dev", 2},
                    R"({"entries":[)" + bare_json + R"(],"total":9,"current_branch":"dev","other_branches":2})");
  expect_round_trip(CheckpointTakeResult{}, "{}");
  expect_round_trip(CheckpointTakeResult{bare, {"big.bin", "node_modules"}},
                    R"({"entry":)" + bare_json + R"(,"skipped":["big.bin","node_modules"]})");

  expect_round_trip(ChangedFile{.path = "a", .change = ChangeKind::added}, R"({"path":"a","change":"added"})");
  expect_round_trip(ChangedFile{"b", ChangeKind::mode_changed, true, "old", 1, 2},
                    R"({"path":"b","change":"mode_changed","uncertain":true,"renamed_from":"old",)"
                    R"("added_lines":1,"removed_lines":2})");
  expect_round_trip(CheckpointChanges{"c", {}, 5}, R"({"checkpoint_id":"c","files":[],"file_count":5})");
  expect_round_trip(FileDiff{.path = "a"}, R"({"path":"a"})");
  expect_round_trip(FileDiff{"a", ""}, R"({"path":"a","unified":""})");
  expect_round_trip(RestoreResult{}, R"({"written":[],"deleted":[],"kept":[]})");
  expect_round_trip(RestoreResult{"b", "a", {"w"}, {"d"}, {"k"}, {"f"}},
                    R"({"before_checkpoint_id":"b","after_checkpoint_id":"a","written":["w"],"deleted":["d"],)"
                    R"("kept":["k"],"delete_failed":["f"]})");
  expect_round_trip(UndoStateView{}, R"({"can_redo":false})");
  expect_round_trip(UndoStateView{wire_id<common::TurnId>(kTurn), true},
                    R"({"undoable_turn":")" + kTurn + R"(","can_redo":true})");
  expect_round_trip(UndoStateView{std::nullopt, true, {wire_id<common::TurnId>(kTurn)}},
                    R"({"can_redo":true,"undone_turns":[")" + kTurn + R"("]})");
}

TEST(CheckpointRecords, ReadersTakeDefaultsAndRefuseWhatTheRecordCannotHold) {
  auto take = codec::read_json<CheckpointTakeResult>(R"({"entry":null})");
  ASSERT_TRUE(take) << take.error().message();
  EXPECT_FALSE(take->entry);
  auto diff = codec::read_json<CheckpointDiffReq>(R"([")" + kWs + R"(","c","p",{"live":null}])");
  ASSERT_TRUE(diff) << diff.error().message();
  EXPECT_EQ(diff->reference, CheckpointDiffRef::live);
  auto restored = codec::read_json<RestoreResult>(R"([null,"a",[],[],[]])");
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(restored->after_checkpoint_id, "a");
  auto redo = codec::read_json<RedoReq>("[true]");
  ASSERT_TRUE(redo) << redo.error().message();
  EXPECT_TRUE(redo->delete_added);
  EXPECT_FALSE(redo->force);

  const std::string w = R"({"workspace_id":")" + kWs + R"(")";
  const std::pair<std::string, std::string> cases[] = {
      {arg_refusal<CheckpointListReq>(w + R"(,"limit":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {arg_refusal<CheckpointListReq>(w + R"(,"offset":-1})"), "invalid value: integer `-1`, expected u32"},
      {arg_refusal<CheckpointListReq>(w + R"(,"limit":10.5})"), "invalid type: floating point `10.5`, expected u32"},
      {arg_refusal<CheckpointListReq>(w + R"(,"limit":null})"), "read"},
      {arg_refusal<CheckpointListReq>("[]"), "invalid length 0, expected struct CheckpointListReq with 5 elements"},
      {arg_refusal<CheckpointTakeReq>(R"({"workspace_id":"abc"})"), R"(malformed WorkspaceId: "abc")"},
      {arg_refusal<CheckpointChangesReq>(w + R"(,"checkpoint_id":"c","reference":"Live"})"),
       "unknown variant `Live`, expected `previous` or `live`"},
      {arg_refusal<CheckpointChangesReq>(w + R"(,"checkpoint_id":"c","reference":null})"),
       "invalid type: null, expected string or map"},
      {arg_refusal<CheckpointDiffReq>(w + "}"), "missing field `checkpoint_id`"},
      {arg_refusal<CheckpointRestoreReq>(w + R"(,"checkpoint_id":"c","delete_added":null})"),
       "invalid type: null, expected a boolean"},
      {arg_refusal<RevertFileReq>(R"([")" + kSession + R"(",")" + kTurn + R"(","p",false,1])"),
       "invalid length 5, expected fewer elements in array"},
      {arg_refusal<UndoReq>(R"({"session_id":")" + kSession + R"(","turn_id":"abc"})"), R"(malformed TurnId: "abc")"},
      {arg_refusal<TurnDiffReq>(R"([")" + kSession + R"(",")" + kTurn + R"("])"),
       "invalid length 2, expected struct TurnDiffReq with 3 elements"},
      {arg_refusal<RedoReq>("[true,false,true]"), "invalid length 3, expected fewer elements in array"},
      {reply_refusal<ChangedFile>(R"({"path":"a","change":"renamed"})"),
       "unknown variant `renamed`, expected one of `added`, `removed`, `modified`, `mode_changed`"},
      {reply_refusal<ChangedFile>(R"({"path":"a","change":"added","uncertain":null})"),
       "invalid type: null, expected a boolean"},
      {reply_refusal<CheckpointEntry>(
           R"({"checkpoint_id":"x","created_at":"2025-03-01T00:00:00Z","trigger":"snapshot",)"
           R"("on_current_branch":true})"),
       "unknown variant `snapshot`, expected one of `turn_start`, `turn_end`, `pre_tool`, `post_tool`, `manual`, "
       "`pre_restore`, `restore`"},
      {reply_refusal<CheckpointEntry>(
           R"(["x","2025-03-01T00:00:00Z","manual",null,null,null,null,null,null,null,null])"),
       "invalid length 11, expected struct CheckpointEntry with 12 elements"},
      {reply_refusal<CheckpointTimeline>(R"({"entries":[],"total":0,"other_branches":["dev"]})"),
       "invalid type: sequence, expected u32"},
      {reply_refusal<CheckpointTakeResult>(R"({"skipped":null})"), "invalid type: null, expected a sequence"},
      {reply_refusal<CheckpointChanges>(R"(["c",[]])"),
       "invalid length 2, expected struct CheckpointChanges with 3 elements"},
      {reply_refusal<RestoreResult>(R"(["b"])"), "invalid length 2, expected struct RestoreResult with 6 elements"},
      {reply_refusal<RestoreResult>(R"({"written":[1],"deleted":[],"kept":[]})"),
       "invalid type: integer `1`, expected a string"},
      {reply_refusal<UndoStateView>(R"({"undoable_turn":"x","can_redo":true})"), R"(malformed TurnId: "x")"},
      {reply_refusal<FileDiff>(R"(["a",null,"extra"])"), "trailing characters"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vantro::checkpoint::api::records_test
