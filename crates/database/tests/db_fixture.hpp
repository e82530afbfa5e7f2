#pragma once
// The db tool over a fixed list of managed connections, with an object store and a progress sink.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "silent_server.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "vantro/database/connection_source.hpp"
#include "vantro/tool_api/tool.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::database::test_support {

class FixedSource final : public ManagedConnectionSource {
 public:
  std::deque<ManagedConnection> connections;  // stable addresses for the tests

  bool is_available() const override { return true; }
  std::expected<std::vector<ManagedConnection>, tool_api::ToolError> list_connections(
      const common::SessionId&, ManagedResourceKind kind) const override {
    std::vector<ManagedConnection> out;
    for (const auto& c : connections) {
      if (c.kind == kind) {
        out.push_back(c);
        out.back().secret.reset();
      }
    }
    return out;
  }
  std::expected<ManagedConnection, tool_api::ToolError> connection(const common::SessionId&,
                                                                   const common::ResourceId& id) const override {
    for (const auto& c : connections) {
      if (c.resource_id == id) return c;
    }
    return std::unexpected(
        tool_api::ToolError::failed("managed resource " + id.to_string() + " is not authorized for this workspace"));
  }
};

class ProgressSink final : public tool_api::OutputSink {
 public:
  std::function<void()> on_progress;
  void emit(tool_api::OutputStream stream, std::string_view text) const override {
    std::lock_guard lock(mutex_);
    if (stream == tool_api::OutputStream::Progress) lines.emplace_back(text);
    if (on_progress) on_progress();
  }
  mutable std::vector<std::string> lines;

 private:
  mutable std::mutex mutex_;
};

inline ManagedConnection connection(std::string provider, std::string config_json,
                                    std::vector<std::string> capabilities = {"sample", "schema"}) {
  ManagedConnection c;
  c.resource_id = common::ResourceId::generate();
  c.label = provider + " fixture";
  c.provider = std::move(provider);
  auto config = codec::parse_json(config_json);
  if (!config) ADD_FAILURE() << config.error().message();
  c.config = config ? std::move(*config) : codec::JsonDocument::object();
  c.capabilities = std::move(capabilities);
  return c;
}

class DbToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = objects::FsObjectStore::create(dir.path() / "objects");
    ASSERT_TRUE(store.has_value()) << store.error().message();
    context.objects = std::make_shared<objects::FsObjectStore>(std::move(*store));
    context.cwd = dir.path();
    context.workspace_root = dir.path();
    context.session_id = common::SessionId::generate();
    context.output = sink;
    context.cancel = stop.get_token();
    tool = make_db_tool(source);
  }

  const ManagedConnection& add(ManagedConnection c) {
    source->connections.push_back(std::move(c));
    return source->connections.back();
  }

  tool_api::ToolResult call(const std::string& args) const { return tool->execute(context, args); }

  // Calls the tool on a thread while `meanwhile` runs here (a server taking the call's connection, say);
  // gives what `meanwhile` returned and the call's result.
  std::pair<bool, tool_api::ToolResult> call_while(const std::string& args,
                                                   const std::function<bool()>& meanwhile) const {
    tool_api::ToolResult result = std::unexpected(tool_api::ToolError::failed("not run"));
    std::thread worker([&] { result = call(args); });
    const bool done = meanwhile();
    worker.join();
    return {done, std::move(result)};
  }

  // Cancels the call of `args`, its statement relayed to the server at `upstream`, while the connection that
  // stops the statement on the server is held: the call must return first, and the statement must end once
  // that connection is let through. `running(n)` waits until n copies of the statement run on the server.
  struct HeldStopTexts {
    const char* never_sent;
    const char* waited_on;
  };
  void expect_cancel_before_the_server_stops_it(test_support::SilentServer& relay, unsigned upstream,
                                                const std::string& args,
                                                const std::function<bool(const char*)>& running, HeldStopTexts texts) {
    tool_api::ToolResult cancelled = std::unexpected(tool_api::ToolError::failed("not run"));
    std::thread worker([&] { cancelled = call(args); });
    const bool through = relay.accept_client() && relay.forward_client(upstream);
    EXPECT_TRUE(through && running("1"));
    stop.request_stop();
    worker.join();
    ASSERT_TRUE(through) << "the statement's connection never reached the server";
    ASSERT_TRUE(cancelled) << cancelled.error().message();
    EXPECT_EQ(cancelled->outcome, transcript::ToolOutcome::Cancelled);

    ASSERT_TRUE(relay.accept_client()) << texts.never_sent;
    EXPECT_TRUE(relay.client_still_open()) << texts.waited_on;
    ASSERT_TRUE(relay.forward_client(upstream));
    EXPECT_TRUE(running("0")) << "the statement still runs on the server";
  }

  // The call's arguments for a query on `c`.
  static std::string query_args(const ManagedConnection& c, std::string_view sql, std::string_view extra = "") {
    std::string text = R"({"operation":"query","connection_id":")" + c.resource_id.to_string() + R"(","sql":)" +
                       codec::to_json(codec::JsonDocument(sql));
    if (!extra.empty()) text += "," + std::string(extra);
    return text + "}";
  }
  static std::string op_args(const ManagedConnection& c, std::string_view operation, std::string_view extra = "") {
    std::string text =
        R"({"operation":")" + std::string(operation) + R"(","connection_id":")" + c.resource_id.to_string() + "\"";
    if (!extra.empty()) text += "," + std::string(extra);
    return text + "}";
  }

  vantro::testing::TempDir dir;
  std::shared_ptr<FixedSource> source = std::make_shared<FixedSource>();
  std::shared_ptr<ProgressSink> sink = std::make_shared<ProgressSink>();
  std::stop_source stop;
  tool_api::ToolContext context;
  std::shared_ptr<const tool_api::Tool> tool;
};

// The model text of a result, or the error's text.
inline std::string text_of(const tool_api::ToolResult& r) { return r ? r->joined_text() : r.error().message(); }

// A query's column names as its table display gives them, with its first row's cells as compact JSON
// ("[]" when it has none); the error's text alone when it failed.
struct ColumnsAndRow {
  std::vector<std::string> columns;
  std::string first_row;
  friend bool operator==(const ColumnsAndRow&, const ColumnsAndRow&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ColumnsAndRow& c) {
    out << "[";
    for (const std::string& name : c.columns) out << name << " ";
    return out << "] " << c.first_row;
  }
};
inline ColumnsAndRow columns_and_row(const tool_api::ToolResult& r) {
  if (!r) return {{}, r.error().message()};
  const auto& table = std::get<transcript::tool_display::Table>(r->displays.at(0));
  codec::JsonDocument row = codec::JsonDocument::array();
  if (!table.rows.empty()) {
    for (const codec::JsonDocument& cell : table.rows[0]) row.push_back(cell);
  }
  return {table.columns, codec::to_json(row)};
}

}  // namespace vantro::database::test_support
