// The JSON forms of the workspace records: written bytes (keys left out when unset), and the written bytes
// read back to the same bytes through text, document and buffered input.
#include <gtest/gtest.h>

#include "vantro/codec/codec.hpp"
#include "vantro/testing/wire_cases.hpp"
#include "vantro/engine/api/workspace_records.hpp"

namespace vantro::engine::api {
namespace {

using vantro::testing::expect_written_again;
using vantro::testing::reply_refusal;

const std::string kWs = "01890a5d-ac96-774b-bcce-b302099a8057";

TEST(WorkspaceRecords, WrittenFormsLeaveUnsetKeysOut) {
  const auto id = common::WorkspaceId::from_str(kWs).value();
  WorkspaceSummary bare{.workspace_id = id, .root = "/w", .name = "w", .exists = true, .sort_order = -1};
  expect_written_again(bare,
                       R"({"workspace_id":")" + kWs +
                           R"(","root":"/w","name":"w","exists":true,"pinned":false,"sort_order":-1,"session_count":0,)"
                           R"("kind":"coding"})");
  WorkspaceSummary full = bare;
  full.last_opened_at = vantro::testing::wire_time("2026-01-02T03:04:05Z");
  full.hidden = true;
  full.session_count = 3;
  full.tools = std::vector<std::string>{};
  full.kind = config::WorkspaceKind::Chat;
  full.managed = true;
  expect_written_again(full,
                       R"({"workspace_id":")" + kWs +
                           R"(","root":"/w","name":"w","exists":true,"pinned":false,"sort_order":-1,)"
                           R"("last_opened_at":"2026-01-02T03:04:05Z","hidden":true,"session_count":3,"tools":[],)"
                           R"("kind":"chat","managed":true})");

  expect_written_again(WorkspaceFileListReq{.workspace = workspace_selector::Path{"/w"}},
                       R"({"workspace":{"by":"path","root":"/w"},"path":""})");
  expect_written_again(WorkspaceFileSearchReq{.workspace = workspace_selector::Id{id}, .query = "q", .limit = 5},
                       R"({"workspace":{"by":"id","workspace_id":")" + kWs + R"("},"query":"q","limit":5})");
  expect_written_again(WorkspaceFileWriteReq{.workspace = workspace_selector::Path{"/w"}, .path = "a", .content = "x"},
                       R"({"workspace":{"by":"path","root":"/w"},"path":"a","content":"x"})");
  expect_written_again(WorkspaceFileEntry{.name = "a", .path = "d/a", .kind = WorkspaceFileKind::file, .bytes = 2},
                       R"({"name":"a","path":"d/a","kind":"file","bytes":2})");
  expect_written_again(WorkspaceFileEntry{.name = "a", .path = "a", .bytes = 0, .git = GitChangeKind::untracked},
                       R"({"name":"a","path":"a","kind":"file","bytes":0,"git":"untracked"})");
  expect_written_again(
      WorkspaceFileCreateReq{
          .workspace = workspace_selector::Path{"/w"}, .path = "d", .kind = WorkspaceFileKind::directory},
      R"({"workspace":{"by":"path","root":"/w"},"path":"d","kind":"directory"})");
  expect_written_again(WorkspaceFileText{.path = "a", .content = "x", .bytes = 1},
                       R"({"path":"a","content":"x","bytes":1})");
  expect_written_again(
      WorkspaceFileBase64{.path = "a",
                          .data = "eA==",
                          .bytes = 1,
                          .modified_at = vantro::testing::wire_time("2026-01-02T03:04:05.000000001Z"),
                          .mime = "text/plain"},
      R"({"path":"a","data":"eA==","bytes":1,"mime":"text/plain","modified_at":"2026-01-02T03:04:05.000000001Z"})");
  expect_written_again(WorkspaceUpdateReq{.workspace_id = id}, R"({"workspace_id":")" + kWs + R"("})");
  expect_written_again(WorkspaceUpdateReq{.workspace_id = id, .pinned = false, .tools = workspace_tools_update::All{}},
                       R"({"workspace_id":")" + kWs + R"(","pinned":false,"tools":{"mode":"all"}})");
  expect_written_again(WorkspaceUpdateReq{.workspace_id = id, .tools = workspace_tools_update::Only{}},
                       R"({"workspace_id":")" + kWs + R"(","tools":{"mode":"only","tools":[]}})");
}

TEST(WorkspaceRecords, ReadersTakeTheTagAnywhereAndRefuseBadSelectors) {
  auto read = codec::read_json<WorkspaceFileReadReq>(R"({"path":"p","workspace":{"root":"/w","x":1,"by":"path"}})");
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(std::holds_alternative<workspace_selector::Path>(read->workspace));
  EXPECT_EQ(std::get<workspace_selector::Path>(read->workspace).root, "/w");
  auto all = codec::read_json<WorkspaceToolsUpdate>(R"({"tools":["x"],"mode":"all"})");
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_TRUE(std::holds_alternative<workspace_tools_update::All>(*all));

  EXPECT_EQ(reply_refusal<WorkspaceSelector>(R"({"root":"/w"})"), "missing field `by`");
  EXPECT_EQ(reply_refusal<WorkspaceSelector>(R"({"by":"name"})"), "unknown variant `name`, expected `id` or `path`");
  EXPECT_NE(reply_refusal<WorkspaceSelector>(R"({"by":"id","workspace_id":"nope"})"), "read");
  EXPECT_EQ(reply_refusal<WorkspaceFileReadReq>(R"({"workspace":{"by":"path","root":"/w"}})"), "missing field `path`");
  EXPECT_EQ(reply_refusal<WorkspaceToolsUpdate>(R"({"mode":"only"})"), "missing field `tools`");
  EXPECT_EQ(reply_refusal<WorkspaceFileEntry>(R"({"name":"a","path":"a","kind":"File","bytes":0})"),
            "unknown variant `File`, expected `file` or `directory`");
  EXPECT_EQ(reply_refusal<WorkspaceFileEntry>(R"({"name":"a","path":"a","kind":"file"})"), "missing field `bytes`");
}

}  // namespace
}  // namespace vantro::engine::api
