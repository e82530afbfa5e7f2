// The JSON forms of the workspace records: written bytes (keys left out when unset), and the written bytes
// read back to the same bytes through text, document and buffered input.
#include <gtest/gtest.h>

#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/workspace_records.hpp"

namespace vantro::engine::api {
namespace {

const std::string kWs = "01890a5d-ac96-774b-bcce-b302099a8057";

// The written form is `golden`, and reading it back from each input writes it again unchanged.
template <class T>
void expect_form(const T& value, std::string_view golden) {
  const std::string written = codec::write_json(value);
  EXPECT_EQ(written, golden);
  auto from_text = codec::read_json<T>(written);
  ASSERT_TRUE(from_text) << from_text.error().message();
  EXPECT_EQ(codec::write_json(*from_text), golden) << "from text";
  auto from_document = codec::read_document<T>(codec::parse_json(written).value());
  ASSERT_TRUE(from_document) << from_document.error().message();
  EXPECT_EQ(codec::write_json(*from_document), golden) << "from a document";
  auto from_buffered = codec::read_buffered<T>(codec::buffer_json(written).value());
  ASSERT_TRUE(from_buffered) << from_buffered.error().message();
  EXPECT_EQ(codec::write_json(*from_buffered), golden) << "from a buffered value";
}

template <class T>
std::string workspace_refusal(std::string_view json) {
  auto read = codec::read_json<T>(json);
  return read ? std::string() : read.error().text();
}

TEST(WorkspaceRecords, WrittenFormsLeaveUnsetKeysOut) {
  const auto id = common::WorkspaceId::from_str(kWs).value();
  WorkspaceSummary bare{.workspace_id = id, .root = "/w", .name = "w", .exists = true, .sort_order = -1};
  expect_form(bare, R"({"workspace_id":")" + kWs +
                        R"(","root":"/w","name":"w","exists":true,"pinned":false,"sort_order":-1,"session_count":0,)"
                        R"("kind":"coding"})");
  WorkspaceSummary full = bare;
  full.last_opened_at = "2026-01-02T03:04:05Z";
  full.hidden = true;
  full.session_count = 3;
  full.tools = std::vector<std::string>{};
  full.kind = config::WorkspaceKind::Chat;
  full.managed = true;
  expect_form(full, R"({"workspace_id":")" + kWs +
                        R"(","root":"/w","name":"w","exists":true,"pinned":false,"sort_order":-1,)"
                        R"("last_opened_at":"2026-01-02T03:04:05Z","hidden":true,"session_count":3,"tools":[],)"
                        R"("kind":"chat","managed":true})");

  expect_form(WorkspaceFileListReq{.workspace = workspace_selector::Path{"/w"}},
              R"({"workspace":{"by":"path","root":"/w"},"path":""})");
  expect_form(WorkspaceFileSearchReq{.workspace = workspace_selector::Id{id}, .query = "q", .limit = 5},
              R"({"workspace":{"by":"id","workspace_id":")" + kWs + R"("},"query":"q","limit":5})");
  expect_form(WorkspaceFileWriteReq{.workspace = workspace_selector::Path{"/w"}, .path = "a", .content = "x"},
              R"({"workspace":{"by":"path","root":"/w"},"path":"a","content":"x"})");
  expect_form(WorkspaceFileEntry{.name = "a", .path = "d/a", .kind = WorkspaceFileKind::file, .bytes = 2},
              R"({"name":"a","path":"d/a","kind":"file","bytes":2})");
  expect_form(WorkspaceFileEntry{.name = "a", .path = "a", .bytes = 0, .git = GitChangeKind::untracked},
              R"({"name":"a","path":"a","kind":"file","bytes":0,"git":"untracked"})");
  expect_form(
      WorkspaceFileCreateReq{
          .workspace = workspace_selector::Path{"/w"}, .path = "d", .kind = WorkspaceFileKind::directory},
      R"({"workspace":{"by":"path","root":"/w"},"path":"d","kind":"directory"})");
  expect_form(WorkspaceFileText{.path = "a", .content = "x", .bytes = 1}, R"({"path":"a","content":"x","bytes":1})");
  expect_form(WorkspaceFileBase64{.path = "a", .data = "eA==", .bytes = 1, .modified_at = "t", .mime = "text/plain"},
              R"({"path":"a","data":"eA==","bytes":1,"mime":"text/plain","modified_at":"t"})");
  expect_form(WorkspaceUpdateReq{.workspace_id = id}, R"({"workspace_id":")" + kWs + R"("})");
  expect_form(WorkspaceUpdateReq{.workspace_id = id, .pinned = false, .tools = workspace_tools_update::All{}},
              R"({"workspace_id":")" + kWs + R"(","pinned":false,"tools":{"mode":"all"}})");
  expect_form(WorkspaceUpdateReq{.workspace_id = id, .tools = workspace_tools_update::Only{}},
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

  EXPECT_EQ(workspace_refusal<WorkspaceSelector>(R"({"root":"/w"})"), "missing field `by`");
  EXPECT_EQ(workspace_refusal<WorkspaceSelector>(R"({"by":"name"})"),
            "unknown variant `name`, expected `id` or `path`");
  EXPECT_EQ(workspace_refusal<WorkspaceSelector>(R"({"by":"id","workspace_id":"nope"})").empty(), false);
  EXPECT_EQ(workspace_refusal<WorkspaceFileReadReq>(R"({"workspace":{"by":"path","root":"/w"}})"),
            "missing field `path`");
  EXPECT_EQ(workspace_refusal<WorkspaceToolsUpdate>(R"({"mode":"only"})"), "missing field `tools`");
  EXPECT_EQ(workspace_refusal<WorkspaceFileEntry>(R"({"name":"a","path":"a","kind":"File","bytes":0})"),
            "unknown variant `File`, expected `file` or `directory`");
  EXPECT_EQ(workspace_refusal<WorkspaceFileEntry>(R"({"name":"a","path":"a","kind":"file"})"), "missing field `bytes`");
}

}  // namespace
}  // namespace vantro::engine::api
