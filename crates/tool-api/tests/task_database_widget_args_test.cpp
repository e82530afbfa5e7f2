#include <gtest/gtest.h>

#include "args_cases.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/tool_api/args/agent.hpp"
#include "vantro/tool_api/args/database.hpp"
#include "vantro/tool_api/args/task.hpp"
#include "vantro/tool_api/args/widget.hpp"

namespace vantro::tool_api {
namespace {

using testing::expect_args;
using testing::read_ok;

TEST(TaskArgs, EmptyStopAndMessage) {
  expect_args<task::Empty>({
      {R"()", "ok"},
      {R"({})", "ok"},
      {R"({"a":1,"b":[2,{"c":null}]})", "ok"},
      {R"([ ])", "ok"},
      {R"([1])", "trailing characters at line 1 column 2"},
      {R"([,])", "trailing comma at line 1 column 3"},
      {R"("x")", "invalid type: string \"x\", expected struct Empty at line 1 column 3"},
      {R"({"a":})", "expected value at line 1 column 6"},
  });
  expect_args<task::TaskArgs>({
      {R"({})", "missing field `task_id` at line 1 column 2"},
      {R"({"task_id":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"task_id":"not-a-uuid"})", "ok"},
  });
  expect_args<task::TaskMessageArgs>({
      {R"({"task_id":"t","message":"m"})", "ok"},
      {R"({"task_id":"t"})", "missing field `message` at line 1 column 15"},
      {R"({"other":1})", "missing field `task_id` at line 1 column 11"},
  });
}

TEST(AgentArgs, CreateAgent) {
  using agent::create_agent::Args;
  expect_args<Args>({
      {R"({"agent":"a"})", "missing field `task` at line 1 column 13"},
      {R"({"agent":"a","task":"t","background":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 43"},
      {R"({"agent":"a","task":"t","background":null})", "invalid type: null, expected a boolean at line 1 column 41"},
      {R"(["a","t"])", "ok"},
      {R"(["a"])", "invalid length 1, expected struct Args with 3 elements at line 1 column 5"},
  });
  EXPECT_FALSE(read_ok<Args>(R"(["a","t"])").background);
}

TEST(DatabaseArgs, Db) {
  using tool_api::database::db::Args;
  expect_args<Args>({
      {R"()", "missing field `operation` at line 1 column 2"},
      {R"({"operation":"list_connections"})", "ok"},
      {R"({"operation":"query","host":"x"})",
       "unknown field `host`, expected one of `operation`, `connection_id`, `sql`, `redis_command`, `redis_args`, "
       "`params`, `limit`, `timeout_ms` at line 1 column 27"},
      {R"({"operation":"inspect","connection_id":"abc"})", "malformed ResourceId: \"abc\" at line 1 column 44"},
      {R"({"operation":"inspect","connection_id":null})", "ok"},
      {R"({"operation":"query","redis_args":["a",1]})",
       "invalid type: integer `1`, expected a string at line 1 column 40"},
      {R"({"operation":"query","redis_args":[]})", "ok"},
      {R"({"operation":"query","redis_args":null})", "invalid type: null, expected a sequence at line 1 column 38"},
      {R"({"operation":"query","params":null})", "invalid type: null, expected a sequence at line 1 column 34"},
      {R"({"operation":"query","limit":0})", "ok"},
      {R"({"operation":"query","limit":null})", "ok"},
      {R"({"operation":"query","limit":-1})", "invalid value: integer `-1`, expected usize at line 1 column 31"},
      {R"({"operation":"query","timeout_ms":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 37"},
      {R"({"operation":"query","sql":"select 1","sql":null})", "duplicate field `sql` at line 1 column 43"},
      {R"(["list_connections"])", "invalid length 2, expected struct Args with 8 elements at line 1 column 20"},
      {R"(["list_connections",null,null])", "ok"},
  });
  Args bare = read_ok<Args>(R"({"operation":"list_connections"})");
  EXPECT_FALSE(bare.connection_id || bare.sql || bare.redis_command || bare.limit || bare.timeout_ms);
  EXPECT_TRUE(bare.redis_args.empty() && bare.params.empty());

  Args q = read_ok<Args>(R"({"operation":"query","params":[1,"a",null,true,{"k":1}]})");
  ASSERT_EQ(q.params.size(), 5u);
  EXPECT_EQ(codec::to_json(q.params[4]), R"({"k":1})");
  EXPECT_TRUE(q.params[2].is_null());
  EXPECT_EQ(read_ok<Args>(R"({"operation":"query","limit":0})").limit, 0u);
  EXPECT_EQ(read_ok<Args>(R"({"operation":"inspect","connection_id":"0190a5b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b"})")
                .connection_id->to_string(),
            "0190a5b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b");
}

TEST(DatabaseArgs, Connections) {
  using database::ManagedResourceKind;
  using tool_api::database::connections::Args;
  expect_args<Args>({
      {R"()", "ok"},
      {R"({})", "ok"},
      {R"([])", "ok"},
      {R"({"kind":null})", "ok"},
      {R"({"kind":"Database"})",
       "unknown variant `Database`, expected one of `database`, `object_storage`, `cloud_account` at line 1 column 18"},
      {R"({"kind":"queue"})",
       "unknown variant `queue`, expected one of `database`, `object_storage`, `cloud_account` at line 1 column 15"},
      {R"({"kind":3})", "expected value at line 1 column 9"},
      {R"({"kind":{"database":1}})", "invalid type: integer `1`, expected unit at line 1 column 21"},
      {R"({"kind":{"database":null,"cloud_account":null}})", "expected value at line 1 column 24"},
      {R"({"k":1})", "unknown field `k`, expected `kind` at line 1 column 4"},
  });
  for (const char* in : {R"({"kind":"database"})", R"({"kind":{"database":null}})", R"(["database"])"}) {
    EXPECT_EQ(read_ok<Args>(in).kind, ManagedResourceKind::database) << in;
  }
  EXPECT_EQ(read_ok<Args>(R"({"kind":null})").kind, std::nullopt);
}

TEST(WidgetArgs, Widget) {
  using widget::Args;
  using widget::WidgetLibrary;
  expect_args<Args>({
      {R"({"title":"t","html":"h"})", "ok"},
      {R"({"html":"h"})", "missing field `title` at line 1 column 12"},
      {R"({"title":"t"})", "missing field `html` at line 1 column 13"},
      {R"({"title":"","html":"h"})", "ok"},
      {R"({"title":"t","html":"h","libraries":"chart"})",
       "invalid type: string \"chart\", expected a sequence at line 1 column 43"},
      {R"({"title":"t","html":"h","libraries":["Chart"]})",
       "unknown variant `Chart`, expected one of `chart`, `tailwind`, `dayjs`, `marked` at line 1 column 44"},
      {R"({"title":"t","html":"h","libraries":[null]})", "expected value at line 1 column 38"},
      {R"({"title":"t","html":"h","libraries":[{}]})", "expected value at line 1 column 39"},
      {R"({"title":"t","html":"h","libraries":[{"dayjs":null,"chart":null}]})", "expected value at line 1 column 50"},
      {R"({"title":"t","html":"h","libraries":[{"dayjs":true}]})",
       "invalid type: boolean `true`, expected unit at line 1 column 50"},
      {R"({"title":"t","html":"h","height":50})", "ok"},
      {R"({"title":"t","html":"h","height":5000})", "ok"},
      {R"({"title":"t","html":"h","height":400.5})",
       "invalid type: floating point `400.5`, expected u32 at line 1 column 38"},
      {R"({"title":"t","html":"h","height":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 35"},
      {R"({"title":"t","html":"h","height":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 43"},
      {R"({"title":"t","html":"h","width":1})",
       "unknown field `width`, expected one of `title`, `html`, `css`, `javascript`, `libraries`, `height` at line 1 "
       "column 31"},
      {R"(["t"])", "invalid length 1, expected struct Args with 6 elements at line 1 column 5"},
  });
  Args bare = read_ok<Args>(R"(["t","h"])");
  EXPECT_EQ(bare.title, "t");
  EXPECT_EQ(bare.html, "h");
  EXPECT_TRUE(bare.css.empty() && bare.javascript.empty() && bare.libraries.empty());
  EXPECT_EQ(bare.height, 360u);
  Args libs = read_ok<Args>(R"({"title":"t","html":"h","libraries":["chart",{"dayjs":null},"chart"],"height":5000})");
  EXPECT_EQ(libs.libraries,
            (std::vector<WidgetLibrary>{WidgetLibrary::chart, WidgetLibrary::dayjs, WidgetLibrary::chart}));
  EXPECT_EQ(libs.height, 5000u);
}

}  // namespace
}  // namespace vantro::tool_api
