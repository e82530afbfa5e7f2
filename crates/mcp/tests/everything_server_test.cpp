// MCP tools run through the adapter against the reference "everything" server from npm: text, image
// and resource results, progress, cancellation mid-call, and calls that never reach the server.

#include <gtest/gtest.h>

#include <mutex>

#include "servers.hpp"
#include "vantro/mcp/mcp_tool.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "vantro/tool_api/services.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::mcp {
namespace {

using namespace std::chrono_literals;

class Recorder final : public tool_api::OutputSink {
 public:
  void emit(tool_api::OutputStream stream, std::string_view text) const override {
    std::lock_guard lock(mutex);
    if (stream == tool_api::OutputStream::Progress) lines.emplace_back(text);
    if (on_line) on_line(lines.size());
  }
  mutable std::mutex mutex;
  mutable std::vector<std::string> lines;
  std::function<void(std::size_t)> on_line;
};

struct Everything {
  vantro::testing::TempDir dir;
  std::shared_ptr<McpPool> pool = McpPool::create({});
  std::shared_ptr<common::ServerDef> server = std::make_shared<common::ServerDef>();
  std::shared_ptr<Recorder> output = std::make_shared<Recorder>();
  std::stop_source stop;
  tool_api::ToolContext context;

  Everything() {
    server->id = "everything";
    const ResolvedStdio stdio = testing::everything_server();
    server->transport = common::ServerDef::Stdio{stdio.command, stdio.args, {}, std::nullopt};
    context.workspace_root = dir.path();
    context.cwd = dir.path();
    context.call_id = "call-1";
    context.cancel = stop.get_token();
    context.output = output;
    context.objects = std::make_shared<objects::FsObjectStore>(
        vantro::testing::must(objects::FsObjectStore::create(dir / "objects")));
  }

  McpTool tool(std::string name) {
    auto spec = std::make_shared<ToolSpec>();
    spec->name = std::move(name);
    return McpTool(server, spec, pool);
  }

  tool_api::ToolOutput run(const std::string& name, std::string_view arguments) {
    return vantro::testing::must(tool(name).execute(context, arguments));
  }
};

TEST(McpEverythingServer, ListsAndCallsWithTextImageAndResourceResults) {
  ASSERT_EQ(testing::missing_npm_servers(), "");
  Everything e;
  auto resolved = vantro::testing::must(resolve_server(ResolveContext::standard(e.dir.path(), false), *e.server, {}));
  auto connection = vantro::testing::must(e.pool->get(*e.server, resolved, {}));
  auto listed = vantro::testing::must(connection->list_tools());
  std::vector<std::string> names;
  for (const auto& tool : listed) names.push_back(ToolSpec::from_tool(tool).name);
  EXPECT_NE(std::find(names.begin(), names.end(), "get-tiny-image"), names.end());
  // Listed, but callable only as a task: never offered to the model.
  EXPECT_NE(std::find(names.begin(), names.end(), "simulate-research-query"), names.end());
  std::vector<std::string> offered;
  for (const auto& spec : offered_tool_specs(listed, "everything")) offered.push_back(spec.name);
  EXPECT_EQ(std::find(offered.begin(), offered.end(), "simulate-research-query"), offered.end());
  EXPECT_EQ(offered.size() + 1, names.size());

  const tool_api::ToolOutput echo = e.run("echo", R"({"message":"hi"})");
  EXPECT_EQ(echo.outcome, tool_api::ToolOutcome::Ok);
  EXPECT_EQ(echo.joined_text(), "Echo: hi");
  EXPECT_EQ(e.output->lines.at(0), "MCP everything: echo");

  const tool_api::ToolOutput image = e.run("get-tiny-image", "");
  const auto* file = std::get_if<tool_api::ToolContent::File>(&image.content.at(0).value);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->mime_type, "image/png");
  EXPECT_EQ(file->name, "get-tiny-image-image-2");
  EXPECT_GT(file->bytes, 0u);
  EXPECT_EQ(image.objects.size(), 1u);

  const tool_api::ToolOutput resource = e.run("get-resource-reference", R"({"resourceType":"Text","resourceId":1})");
  EXPECT_NE(resource.joined_text().find("<resource uri=\"demo://resource/dynamic/text/1\">\nResource 1:"),
            std::string::npos)
      << resource.joined_text();
}

// The server adds the tools that depend on what the client announced once the handshake is done, and says so
// with `notifications/tools/list_changed` (one per tool, so how many arrive before a listing is the server's
// affair): the connection hears it and wants a new listing.
TEST(McpEverythingServer, ItsChangedToolListIsHeard) {
  ASSERT_EQ(testing::missing_npm_servers(), "");
  Everything e;
  auto resolved = vantro::testing::must(resolve_server(ResolveContext::standard(e.dir.path(), false), *e.server, {}));
  auto connection = vantro::testing::must(e.pool->get(*e.server, resolved, {}));
  EXPECT_GE(connection->wait_tools_changed(0, 30s), 1u);
  EXPECT_TRUE(e.pool->tools_outdated("everything"));
}

TEST(McpEverythingServer, ProgressAndCancellationMidCall) {
  ASSERT_EQ(testing::missing_npm_servers(), "");
  Everything e;
  const tool_api::ToolOutput done = e.run("trigger-long-running-operation", R"({"duration":0.2,"steps":2})");
  EXPECT_EQ(done.outcome, tool_api::ToolOutcome::Ok);
  ASSERT_EQ(e.output->lines.size(), 3u);
  EXPECT_TRUE(e.output->lines[1].starts_with("1/2")) << e.output->lines[1];

  e.output->lines.clear();
  // The first progress line after the announcement proves the call is running on the server.
  e.output->on_line = [&](std::size_t count) {
    if (count == 2) e.stop.request_stop();
  };
  const tool_api::ToolOutput cancelled = e.run("trigger-long-running-operation", R"({"duration":60,"steps":60})");
  EXPECT_EQ(cancelled.outcome, tool_api::ToolOutcome::Cancelled);
  EXPECT_EQ(
      cancelled.joined_text(),
      "`mcp__everything__trigger-long-running-operation` was interrupted; the server may have carried on with it");

  const tool_api::ToolOutput not_called = e.run("echo", R"({"message":"hi"})");
  EXPECT_EQ(not_called.joined_text(), "`mcp__everything__echo` was not called");
}

// A flood of progress notifications reaches the turn as a few lines, the last one among them.
TEST(McpEverythingServer, ProgressFloodIsCoalesced) {
  Everything e;
  e.server->transport = common::ServerDef::Stdio{testing::fake_server_path(), {}, {}, std::nullopt};
  const tool_api::ToolOutput done = e.run("progress-flood", "");
  EXPECT_EQ(done.outcome, tool_api::ToolOutcome::Ok);
  ASSERT_GE(e.output->lines.size(), 2u);  // the announcement, then progress
  EXPECT_LT(e.output->lines.size(), 500u);
  EXPECT_EQ(e.output->lines.back(), "5000/5000");
}

TEST(McpEverythingServer, ArgumentsAndConfigurationFailures) {
  ASSERT_EQ(testing::missing_npm_servers(), "");
  Everything e;
  const auto bad = e.tool("echo").execute(e.context, "[1]");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid arguments: the arguments must be a JSON object");

  e.server->transport = common::ServerDef::Stdio{"node", {"${env:VANTRO_TEST_NO_SUCH_VARIABLE}"}, {}, std::nullopt};
  const tool_api::ToolOutput unresolved = e.run("echo", "{}");
  EXPECT_EQ(unresolved.outcome, tool_api::ToolOutcome::Failed);
  EXPECT_EQ(unresolved.joined_text(),
            "MCP server `everything` is not configured: `${env:VANTRO_TEST_NO_SUCH_VARIABLE}` cannot be resolved: "
            "environment variable `VANTRO_TEST_NO_SUCH_VARIABLE` is not set. It needs: VANTRO_TEST_NO_SUCH_VARIABLE.");

  e.server->transport = common::ServerDef::Stdio{"node", {"-e", "process.exit(1)"}, {}, std::nullopt};
  e.server->from_project = true;
  const tool_api::ToolOutput untrusted = e.run("echo", "{}");
  EXPECT_EQ(untrusted.outcome, tool_api::ToolOutcome::Failed);
  EXPECT_NE(untrusted.joined_text().find("the project is not trusted yet"), std::string::npos);
}

TEST(McpFilesystemServer, ReadsInsideTheProjectAndReportsRefusals) {
  ASSERT_EQ(testing::missing_npm_servers(), "");
  Everything e;
  e.server->id = "fs";
  e.server->transport = common::ServerDef::Stdio{
      "node", {testing::npm_server("server-filesystem").string(), "${projectDir}"}, {}, std::nullopt};
  e.dir.write("a.txt", "hello\n");
  const tool_api::ToolOutput read = e.run("read_text_file", R"({"path":")" + (e.dir / "a.txt").string() + R"("})");
  EXPECT_EQ(read.outcome, tool_api::ToolOutcome::Ok);
  EXPECT_EQ(read.joined_text(), "hello\n\nstructured content:\n{\n  \"content\": \"hello\\n\"\n}");

  const tool_api::ToolOutput denied = e.run("read_text_file", R"({"path":"/etc/passwd"})");
  EXPECT_EQ(denied.outcome, tool_api::ToolOutcome::Failed);
  EXPECT_NE(denied.joined_text().find("Access denied"), std::string::npos) << denied.joined_text();
}

}  // namespace
}  // namespace vantro::mcp
