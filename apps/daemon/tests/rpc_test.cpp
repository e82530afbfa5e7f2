// Engine operations through POST /api/rpc/<operation> against a real engine: the body forms (null, one
// value, an array), the engine's own errors passed on with their status, and names outside the table.
#include "daemon_fixture.hpp"
#include "vantro/engine/api/session_records.hpp"
#include "vantro/engine/api/workspace_records.hpp"

namespace vantro::daemon::test {
namespace {

TEST_F(DaemonTest, OperationsRunOnTheEngineWithTheirBodyForms) {
  ASSERT_TRUE(daemon);
  token = pair();
  const std::string root = (home / "ws").string();

  // Several parameters: an array, absent optionals as null.
  const auto resolved = rpc("workspace_resolve", "[" + codec::write_json(root) + ",null,null]");
  ASSERT_EQ(resolved.status, 200) << resolved.body;
  auto workspace = codec::read_json<engine::api::WorkspaceSummary>(resolved.body);
  ASSERT_TRUE(workspace) << workspace.error().message();

  // One parameter: the value itself (a flag, a record).
  const auto listed = rpc("workspace_list", "false");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find(workspace->workspace_id.to_string()), std::string::npos);
  const auto opened = rpc(
      "session_open", R"({"workspace":{"by":"id","workspace_id":")" + workspace->workspace_id.to_string() + R"("}})");
  ASSERT_EQ(opened.status, 200) << opened.body;
  auto session = codec::read_json<engine::api::SessionOpened>(opened.body);
  ASSERT_TRUE(session) << session.error().message();

  // No parameter: null.
  const auto config = rpc("config_get", "null");
  EXPECT_EQ(config.status, 200) << config.body;
  EXPECT_EQ(config.body.front(), '{');

  const auto renamed =
      rpc("session_rename", R"({"session_id":")" + session->session.session_id.to_string() + R"(","title":"remote"})");
  EXPECT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_NE(renamed.body.find("\"remote\""), std::string::npos);

  // Answers nothing: null.
  const auto deleted = rpc("session_delete", codec::write_json(session->session.session_id.to_string()));
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, "null");
}

TEST_F(DaemonTest, BadCallsAreRefusedWithAnApiError) {
  ASSERT_TRUE(daemon);
  token = pair();
  struct Case {
    std::string operation;
    std::string body;
    long status;
    std::string code;
    std::string message = {};  // the whole text, where the form of the failure matters
  };
  const std::vector<Case> cases{
      {"no_such_operation", "null", 404, "operation_not_found"},
      {"Config_Get", "null", 404, "operation_not_found"},
      {"config_get", "{}", 400, "rpc_body_invalid",
       "请求体不是 config_get 的参数：an operation without parameters takes null"},
      {"workspace_list", "\"yes\"", 400, "rpc_body_invalid",
       "请求体不是 workspace_list 的参数：invalid type: string \"yes\", expected a boolean at line 1 column 5"},
      {"workspace_resolve", "[\"/x\"]", 400, "rpc_body_invalid",
       "请求体不是 workspace_resolve 的参数：expected an array of 3 elements"},
      {"workspace_resolve", "[\"/x\",null,\"nowhere\"]", 400, "rpc_body_invalid",
       "请求体不是 workspace_resolve 的参数：element 2: unknown variant `nowhere`, expected one of `coding`, `chat`, "
       "`custom`"},
      {"workspace_resolve", "[\"/x\",7,null]", 400, "rpc_body_invalid",
       "请求体不是 workspace_resolve 的参数：element 1: invalid type: integer `7`, expected a string"},
      {"workspace_resolve", "[\"/x\",null,null", 400, "rpc_body_invalid",
       "请求体不是 workspace_resolve 的参数：EOF while parsing a list at line 1 column 15"},
      {"workspace_get", "\"not-a-uuid\"", 400, "rpc_body_invalid",
       "请求体不是 workspace_get 的参数：malformed WorkspaceId: \"not-a-uuid\" at line 1 column 12"},
      // The engine's own refusal keeps its code and gets the status of its category.
      {"workspace_get", "\"00000000-0000-4000-8000-000000000000\"", 404, "resource_not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.body);
    const auto reply = rpc(c.operation, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    auto error = codec::read_json<transcript::ApiError>(reply.body);
    ASSERT_TRUE(error) << reply.body;
    EXPECT_EQ(error->code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(error->message.fallback, c.message);
    }
  }
}

}  // namespace
}  // namespace vantro::daemon::test
