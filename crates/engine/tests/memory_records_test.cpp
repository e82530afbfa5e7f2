// The JSON forms of the memory and object records: written bytes (absent members left out), the same value
// back through text, document and buffered input, and the refusals that the front end and a daemon see.
#include <gtest/gtest.h>

#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/memory_records.hpp"
#include "vantro/testing/wire_cases.hpp"

namespace vantro::engine::api::memory_records_test {
namespace {

using vantro::testing::arg_refusal;
using vantro::testing::expect_round_trip;
using vantro::testing::reply_refusal;
using vantro::testing::wire_id;

const std::string kWs = "01890a5d-ac96-774b-bcce-b302099a8057";
const std::string kSession = "01890a5d-ac96-774b-bcce-b302099a8058";
const std::string kTurn = "01890a5d-ac96-774b-bcce-b302099a8059";
const std::string kMemory = "01890a5d-ac96-774b-bcce-b302099a805a";

TEST(MemoryRecords, WrittenFormsLeaveAbsentMembersOut) {
  using store::MemoryCategory;
  using store::MemoryScope;
  const auto ws = wire_id<common::WorkspaceId>(kWs);
  const auto session = wire_id<common::SessionId>(kSession);
  const auto turn = wire_id<common::TurnId>(kTurn);
  const auto memory = wire_id<common::MemoryId>(kMemory);
  const std::string source = R"("source_session_id":")" + kSession + R"(","source_turn_id":")" + kTurn + R"(")";

  expect_round_trip(MemoryListReq{}, R"({"scope":"global","include_removed":false})");
  expect_round_trip(MemoryListReq{MemoryScope::workspace, ws, true},
                    R"({"scope":"workspace","workspace_id":")" + kWs + R"(","include_removed":true})");
  expect_round_trip(MemoryAddReq{.category = MemoryCategory::goal, .fact = "f", .source_quote = "q"},
                    R"({"scope":"global","category":"goal","fact":"f","source_quote":"q"})");
  expect_round_trip(MemoryAddReq{MemoryScope::workspace, ws, MemoryCategory::reference, "f", "q", session, turn},
                    R"({"scope":"workspace","workspace_id":")" + kWs +
                        R"(","category":"reference","fact":"f","source_quote":"q",)" + source + "}");
  expect_round_trip(
      MemoryEditReq{memory, MemoryCategory::correction, "f", "q", session, turn},
      R"({"memory_id":")" + kMemory + R"(","category":"correction","fact":"f","source_quote":"q",)" + source + "}");
  expect_round_trip(MemoryRemoveReq{.memory_id = memory}, R"({"memory_id":")" + kMemory + R"("})");
  expect_round_trip(MemoryUndoReq{.scope = MemoryScope::workspace, .workspace_id = ws},
                    R"({"scope":"workspace","workspace_id":")" + kWs + R"("})");

  store::MemoryRecord record;
  record.memory_id = memory;
  record.fact = "likes tabs";
  record.source_quote = "I like tabs";
  record.created_at = store::parse_rfc3339("2024-05-01T00:00:00Z").value();
  record.updated_at = store::parse_rfc3339("2024-05-01T08:00:00.5Z").value();
  const std::string bare = R"({"memory_id":")" + kMemory +
                           R"(","scope":"global","category":"preference","fact":"likes tabs","source_quote":)"
                           R"("I like tabs","status":"active","created_at":"2024-05-01T00:00:00Z",)"
                           R"("updated_at":"2024-05-01T08:00:00.500Z"})";
  expect_round_trip(record, bare);
  EXPECT_EQ(store::memory_snapshot_json(record), bare);
  record.scope = MemoryScope::workspace;
  record.workspace_id = ws;
  record.source_session_id = session;
  record.source_turn_id = turn;
  record.status = store::MemoryStatus::removed;
  expect_round_trip(record, R"({"memory_id":")" + kMemory + R"(","scope":"workspace","workspace_id":")" + kWs +
                                R"(","category":"preference","fact":"likes tabs","source_quote":"I like tabs",)" +
                                source +
                                R"(,"status":"removed","created_at":"2024-05-01T00:00:00Z",)"
                                R"("updated_at":"2024-05-01T08:00:00.500Z"})");
  expect_round_trip(std::optional<store::MemoryRecord>{}, "null");

  expect_round_trip(ObjectReadReq{.object = "sha256:ab"}, R"({"object":"sha256:ab"})");
  expect_round_trip(ObjectReadReq{"o", 4294967296, 7}, R"({"object":"o","start_line":4294967296,"end_line":7})");
  expect_round_trip(ObjectDataReq{"o"}, R"({"object":"o"})");
  expect_round_trip(ObjectText{.start_line = 9, .end_line = 2},
                    R"({"start_line":9,"end_line":2,"total_lines":0,"total_bytes":0})");
  expect_round_trip(ObjectText{"a\nb", 1, 2, 3, 4},
                    R"({"text":"a\nb","start_line":1,"end_line":2,"total_lines":3,"total_bytes":4})");
  expect_round_trip(ObjectData{}, R"({"base64":"","total_bytes":0})");
}

TEST(MemoryRecords, ReadersFollowTheFieldPresences) {
  auto listed = codec::read_document<MemoryListReq>(codec::parse_json(R"(["global",null,true])").value());
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->include_removed);
  auto added = codec::read_document<MemoryAddReq>(
      codec::parse_json(R"({"Scope":"x","scope":{"global":null},"workspace_id":null,"category":"goal",)"
                        R"("fact":"f","source_quote":"q"})")
          .value());
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_FALSE(added->workspace_id);
  auto record = codec::read_json<store::MemoryRecord>(
      R"({"memory_id":")" + kMemory +
      R"(","scope":"global","workspace_id":null,"category":"goal","fact":"f",)"
      R"("source_quote":"q","status":"active","created_at":"2024-05-01T08:00:00+08:00",)"
      R"("updated_at":"2024-05-01 00:00:00Z"})");
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(record->created_at, record->updated_at);

  const std::string fact = R"("category":"goal","fact":"f","source_quote":"q")";
  const std::pair<std::string, std::string> cases[] = {
      {arg_refusal<MemoryAddReq>("{}"), "missing field `scope`"},
      {arg_refusal<MemoryAddReq>(R"({"scope":"global"})"), "missing field `category`"},
      {arg_refusal<MemoryAddReq>(R"({"scope":"team",)" + fact + "}"),
       "unknown variant `team`, expected `global` or `workspace`"},
      {arg_refusal<MemoryAddReq>(R"({"scope":{"global":1},)" + fact + "}"), "invalid type: integer `1`, expected unit"},
      {arg_refusal<MemoryAddReq>(R"({"scope":{},)" + fact + "}"), "invalid value: map, expected map with a single key"},
      {arg_refusal<MemoryAddReq>(R"({"scope":3,)" + fact + "}"), "invalid type: integer `3`, expected string or map"},
      {arg_refusal<MemoryAddReq>(R"({"scope":"global","category":"goal","fact":"f","source_quote":null})"),
       "invalid type: null, expected a string"},
      {arg_refusal<MemoryAddReq>(R"(["global"])"), "invalid length 2, expected struct MemoryAddReq with 7 elements"},
      {arg_refusal<MemoryAddReq>(R"(["global",null,"goal","f"])"),
       "invalid length 4, expected struct MemoryAddReq with 7 elements"},
      {arg_refusal<MemoryAddReq>(R"(["global",null,"goal","f","q"])"), "read"},
      {arg_refusal<MemoryListReq>("[]"), "invalid length 0, expected struct MemoryListReq with 3 elements"},
      {arg_refusal<MemoryListReq>(R"({"scope":"global","include_removed":null})"),
       "invalid type: null, expected a boolean"},
      {arg_refusal<MemoryListReq>(R"(["global",null,null])"), "invalid type: null, expected a boolean"},
      {arg_refusal<MemoryEditReq>(R"({"memory_id":"abc"})"), R"(malformed MemoryId: "abc")"},
      {arg_refusal<MemoryRemoveReq>(R"({"memory_id":")" + kMemory + R"(","source_session_id":"x"})"),
       R"(malformed SessionId: "x")"},
      {arg_refusal<ObjectDataReq>("[]"), "invalid length 0, expected struct ObjectDataReq with 1 element"},
      {arg_refusal<ObjectReadReq>(R"({"object":5})"), "invalid type: integer `5`, expected a string"},
      {reply_refusal<store::MemoryRecord>(R"([")" + kMemory + R"(","global"])"),
       "invalid length 3, expected struct MemoryRecord with 11 elements"},
      {reply_refusal<store::MemoryRecord>(R"({"memory_id":5})"), "invalid type: integer `5`, expected a string"},
      {reply_refusal<store::MemoryRecord>(R"({"memory_id":")" + kMemory + R"(","scope":"Global"})"),
       "unknown variant `Global`, expected `global` or `workspace`"},
      {reply_refusal<ObjectText>(R"({"start_line":1,"end_line":-1,"total_lines":0,"total_bytes":0})"),
       "invalid value: integer `-1`, expected u64"},
      {reply_refusal<ObjectText>(R"({"start_line":1.5,"end_line":1,"total_lines":0,"total_bytes":0})"),
       "invalid type: floating point `1.5`, expected u64"},
      {reply_refusal<ObjectData>(R"({"base64":""})"), "missing field `total_bytes`"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vantro::engine::api::memory_records_test
