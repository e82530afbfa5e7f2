// Connections over stdio against our small server: handshake, paged listing, calls, progress,
// cancellation, time-outs, a server that dies mid-call and one that never answers initialize.

#include "vantro/mcp/connection.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <latch>
#include <mutex>
#include <thread>

#include "servers.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/tool_api/ask_user.hpp"

namespace vantro::mcp {
namespace {

using namespace std::chrono_literals;
using codec::JsonDocument;

std::string first_text(const JsonDocument& result) {
  const JsonDocument* content = result.find("content");
  if (content == nullptr || !content->is_array() || content->as_array().empty()) return "";
  const JsonDocument* text = content->as_array()[0].find("text");
  return text != nullptr && text->is_string() ? std::string(text->as_string()) : "";
}

// Waits until the server's stderr shows the text (the server's own pace decides, not a timer).
bool stderr_shows(const McpConnection& connection, std::string_view text) {
  for (int i = 0; i < 1000; ++i) {
    if (connection.stderr_lines()->joined().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A connection whose server's first stderr line is in: a failure quotes the stderr read so far.
std::shared_ptr<McpConnection> connect(std::vector<std::string> args = {}, ConnectContext context = {}) {
  auto connection = vantro::testing::must(connect_server("f", testing::fake_server(std::move(args)), 10s, context));
  EXPECT_TRUE(stderr_shows(*connection, "fake server ready"));
  return connection;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) ++count;
  return count;
}

TEST(McpConnection, ListsEveryPageInOrder) {
  auto connection = connect();
  const auto tools = connection->list_tools();
  VANTRO_ASSERT_OK(tools);
  std::vector<std::string> names;
  for (const auto& tool : *tools) names.emplace_back(tool.find("name")->as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "die", "hang", "progress", "elicit", "env"}));

  auto failing = connect({"--fail-page2"});
  const auto broken = failing->list_tools();
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(),
            "MCP server `f` failed: tools/list failed: page two broke\nserver stderr:\nfake server ready");

  auto silent = connect({"--no-list"});
  const auto unanswered = silent->list_tools({}, 1s);
  ASSERT_FALSE(unanswered.has_value());
  EXPECT_TRUE(unanswered.error().message().starts_with("MCP server `f` failed: tools/list failed: no answer within 1s"))
      << unanswered.error().message();
}

// A listing is bounded as a whole: endless pages of many tools, of huge tools, or of nothing at all.
TEST(McpConnection, EndlessListingsFailNamingTheServer) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tools", "the server lists more than 10000 tools"},
      {"bytes", "the server's tool list exceeds 32 MiB"},
      {"empty", "the server's tool list did not end within 1000 pages"},
  };
  for (const auto& [kind, text] : cases) {
    SCOPED_TRACE(kind);
    auto connection = connect({"--endless-list=" + kind});
    const auto listed = connection->list_tools();
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message(), "MCP server `f` failed: tools/list failed: " + text);
  }
}

TEST(McpConnection, CallsWithAndWithoutArguments) {
  auto connection = connect();
  auto with = connection->call_tool("echo", JsonDocument::object({{"a", 1}}), 10s);
  VANTRO_ASSERT_OK(with);
  EXPECT_EQ(first_text(*with), "{\"a\":1}");
  auto without = connection->call_tool("echo", std::nullopt, 10s);
  VANTRO_ASSERT_OK(without);
  EXPECT_EQ(first_text(*without), "none");
  auto unknown = connection->call_tool("nope", std::nullopt, 10s);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(),
            "MCP server `f` failed: nope: unknown tool nope\nserver stderr:\nfake server ready");
}

TEST(McpConnection, ProgressReachesTheCall) {
  auto connection = connect();
  std::vector<std::string> seen;
  CallOptions options;
  options.progress = [&](const JsonDocument& params) { seen.push_back(codec::to_json(*params.find("progress"))); };
  auto result = connection->call_tool("progress", std::nullopt, 10s, options);
  VANTRO_ASSERT_OK(result);
  EXPECT_EQ(first_text(*result), "done");
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
}

TEST(McpConnection, TimeOutAndCancellationTellTheServer) {
  auto connection = connect();
  auto timed_out = connection->call_tool("hang", std::nullopt, 1500ms);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().message(), "`hang` on MCP server `f` did not answer within 1s");
  EXPECT_TRUE(stderr_shows(*connection, "\"reason\":\"timed out\""));

  std::stop_source stop;
  std::jthread canceller([&] {
    // The second call is in flight once the server has said "hanging" for the second time.
    for (int i = 0; i < 1000 && count_of(connection->stderr_lines()->joined(), "hanging") < 2; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    stop.request_stop();
  });
  CallOptions options;
  options.stop = stop.get_token();
  auto cancelled = connection->call_tool("hang", std::nullopt, 60s, options);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message(), "hang: cancelled");
  EXPECT_TRUE(stderr_shows(*connection, "\"reason\":\"cancelled by the user\""));
  EXPECT_FALSE(connection->is_closed());
}

// A server that stops reading its input cannot hold a call past its time-out or its cancellation.
TEST(McpConnection, ServerThatStopsReadingIsReported) {
  // More than a pipe holds, so the write cannot finish.
  const JsonDocument big = JsonDocument::object({{"pad", std::string(1024 * 1024, 'x')}});
  auto cancelled_connection = connect({"--stop-reading"});
  std::stop_source stop;
  stop.request_stop();
  CallOptions options;
  options.stop = stop.get_token();
  const auto cancelled = cancelled_connection->call_tool("echo", big, 60s, options);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message(), "echo: cancelled");

  auto connection = connect({"--stop-reading"});
  const auto stuck = connection->call_tool("echo", big, 1s);
  ASSERT_FALSE(stuck.has_value());
  EXPECT_EQ(stuck.error().message(),
            "MCP server `f` failed: echo: the server stopped reading its input\nserver stderr:\nfake server ready");
  EXPECT_TRUE(connection->is_closed());

  // Cancelled calls leave their messages queued; once the queue is full the connection is over, so
  // the pool replaces it instead of handing out one that refuses every call.
  auto flooded = connect({"--stop-reading"});
  std::optional<std::string> refused;
  for (int i = 0; i < 200 && !refused; ++i) {
    const auto call = flooded->call_tool("echo", big, 60s, options);
    ASSERT_FALSE(call.has_value());
    if (call.error().message() != "echo: cancelled") refused = call.error().message();
  }
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->starts_with("MCP server `f` failed: echo: the server stopped reading its input")) << *refused;
  EXPECT_TRUE(flooded->is_closed());
}

TEST(McpConnection, ServerThatDiesMidCall) {
  auto connection = connect();
  auto result = connection->call_tool("die", std::nullopt, 10s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(
      result.error().message(),
      "MCP server `f` failed: die: the server process ended (exit 3)\nserver stderr:\nfake server ready\ndying now");
  EXPECT_TRUE(connection->is_closed());
}

// Whichever thread reads the server's output, each call gets its own answer, and a server that ends
// between calls is noticed without another one.
TEST(McpConnection, CallsAtOnceAndAServerEndingBetweenCalls) {
  auto connection = connect();
  std::vector<std::jthread> callers;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int k = 0; k < 50; ++k) {
        const std::string text = std::to_string(t) + "-" + std::to_string(k);
        auto answer = connection->call_tool("echo", JsonDocument::object({{"text", text}}), 30s);
        if (!answer || first_text(*answer) != "{\"text\":\"" + text + "\"}") ++wrong;
      }
    });
  }
  callers.clear();
  EXPECT_EQ(wrong.load(), 0);

  VANTRO_ASSERT_OK(connection->call_tool("bye", std::nullopt, 10s));
  for (int i = 0; i < 1000 && !connection->is_closed(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(connection->is_closed());
}

TEST(McpConnection, StartFailures) {
  const auto never = connect_server("f", testing::fake_server({"--no-init"}), 1s, {});
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error().message(),
            std::string("MCP server `f` is unavailable: `") + testing::fake_server_path() +
                "` did not complete the MCP handshake within 1s\nserver stderr:\nfake server ready");

  // A line that is not UTF-8 neither stops the reader nor reaches a text unchanged.
  const auto garbled = connect_server(
      "f", ResolvedStdio{"sh", {"-c", "printf 'bad \\377 line\\nnext\\n' >&2; exec sleep 30"}, {}, "/"}, 1s, {});
  ASSERT_FALSE(garbled.has_value());
  EXPECT_TRUE(garbled.error().message().ends_with("within 1s\nserver stderr:\nbad \uFFFD line\nnext"))
      << garbled.error().message();

  const auto missing = connect_server("f", ResolvedStdio{"/no/such/server", {}, {}, "/"}, 1s, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "MCP server `f` is unavailable: cannot start `/no/such/server`: No such file or directory");
}

// Servers that flood or hold the pipes: each attempt ends, with a bounded buffer and no stuck close.
TEST(McpConnection, HostileStdioServersCannotHangOrExhaustTheClient) {
  // One line without end.
  const auto endless = connect_server("f", ResolvedStdio{"sh", {"-c", "yes x | tr -d '\\n'"}, {}, "/"}, 600s, {});
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().message(), "MCP server `f` is unavailable: the server sent a message larger than 32 MiB");

  // A flood of requests from a server that never reads our answers.
  const auto requests = connect_server(
      "f", ResolvedStdio{"sh", {"-c", R"(yes '{"jsonrpc":"2.0","id":1,"method":"ping"}')"}, {}, "/"}, 2s, {});
  ASSERT_FALSE(requests.has_value());
  EXPECT_TRUE(requests.error().message().ends_with("did not complete the MCP handshake within 2s"))
      << requests.error().message();

  // A grandchild that left the process group keeps stdout and stderr open after the server is gone.
  const auto orphan = connect_server(
      "f", ResolvedStdio{"sh", {"-c", "setsid sleep 600 & echo \"pid $!\" >&2; exec sleep 600"}, {}, "/"}, 1s, {});
  ASSERT_FALSE(orphan.has_value());
  const std::string text = orphan.error().message();
  const auto at = text.find("\npid ");
  ASSERT_NE(at, std::string::npos) << text;
  ::kill(std::stoi(text.substr(at + 5)), SIGKILL);
}

// An answer the reader refuses fails its own request at once, with the reason, and the connection serves the
// next call; a listing loses only the tool nested too deep to read.
TEST(McpConnection, UnreadableAnswersFailTheirRequestAtOnce) {
  auto connection = connect({"--deep-tool"});
  const auto bad = connection->call_tool("bad-byte", std::nullopt, 300s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(
      bad.error().message().starts_with("MCP server `f` failed: bad-byte: the server's answer cannot be read: "))
      << bad.error().message();
  EXPECT_EQ(first_text(vantro::testing::must(connection->call_tool("echo", std::nullopt, 10s))), "none");
  for (const auto& [tool, reason] : std::vector<std::pair<std::string, std::string>>{
           {"no-result", "the server's answer has neither a result nor an error"},
           {"string-id", "the server's answer names the request with a string id"}}) {
    const auto wrong = connection->call_tool(tool, std::nullopt, 300s);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_TRUE(wrong.error().message().starts_with("MCP server `f` failed: " + tool + ": " + reason))
        << wrong.error().message();
  }

  std::vector<std::string> names;
  for (const auto& tool : vantro::testing::must(connection->list_tools(std::stop_token{}, 300s)))
    names.emplace_back(tool.find("name")->as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "env"}));
}

// A changed tool list told by the server marks the connection's tools outdated until they are listed again; told
// in one batch with the call's answer, both are taken.
TEST(McpConnection, AChangedToolListIsNoticed) {
  auto connection = connect();
  for (const char* tool : {"change-tools", "change-tools-batched"}) {
    EXPECT_FALSE(connection->tools_outdated()) << tool;
    auto changed = connection->call_tool(tool, std::nullopt, 10s);
    VANTRO_ASSERT_OK(changed);
    EXPECT_EQ(first_text(*changed), "changed") << tool;
    EXPECT_TRUE(connection->tools_outdated()) << tool;
    VANTRO_ASSERT_OK(connection->list_tools());
    EXPECT_FALSE(connection->tools_outdated()) << tool;
  }
}

TEST(McpConnection, ChildEnvironmentIsAllowListedPlusTheDefinitionsOwn) {
  ::setenv("VANTRO_MASTER_KEY", "master", 1);
  ::setenv("OPENAI_API_KEY", "sk-test", 1);
  ::setenv("SOME_UNLISTED_VARIABLE", "x", 1);
  ResolvedStdio stdio = testing::fake_server();
  stdio.env = {{"FOO", "bar"}, {"GITHUB_TOKEN", "given on purpose"}};
  auto connection = vantro::testing::must(connect_server("f", stdio, 10s, {}));
  const auto env = [&](const char* name) {
    auto result = connection->call_tool("env", JsonDocument::object({{"name", name}}), 10s);
    return result ? first_text(*result) : result.error().message();
  };
  EXPECT_EQ(env("VANTRO_MASTER_KEY"), "(unset)");
  EXPECT_EQ(env("OPENAI_API_KEY"), "(unset)");
  EXPECT_EQ(env("SOME_UNLISTED_VARIABLE"), "(unset)");
  EXPECT_EQ(env("FOO"), "bar");
  EXPECT_EQ(env("GITHUB_TOKEN"), "given on purpose");
  EXPECT_NE(env("PATH"), "(unset)");
  ::unsetenv("VANTRO_MASTER_KEY");
  ::unsetenv("OPENAI_API_KEY");
  ::unsetenv("SOME_UNLISTED_VARIABLE");
}

const std::string kNoCall =
    "MCP elicitation cannot be matched to one session's tool call on this connection (none or several are in "
    "flight, and the request carries no progress token of one)";

class AnsweringUi final : public tool_api::InteractionHandle {
 public:
  std::expected<tool_api::InteractionDecision, std::string> request(
      const tool_api::InteractionRequest& request) override {
    seen = request;
    return tool_api::InteractionDecision{common::FormAnswer{{{"name", common::FieldValue::Text{"Ada"}}}}};
  }
  std::optional<tool_api::InteractionRequest> seen;
};

TEST(McpConnection, ElicitationGoesToTheCallingToolsSession) {
  auto ui = std::make_shared<AnsweringUi>();
  auto interaction = std::make_shared<InteractionContext>();
  interaction->ui = ui;
  interaction->call_id = "call-1";
  interaction->session_id = common::SessionId::generate();
  interaction->turn_id = common::TurnId::generate();
  // The connection was made without a user interface (as a catalogue refresh makes it).
  auto connection = connect();
  CallOptions options;
  options.interaction = interaction;
  auto result = connection->call_tool("elicit", std::nullopt, 10s, options);
  VANTRO_ASSERT_OK(result);
  EXPECT_EQ(first_text(*result),
            R"({"jsonrpc":"2.0","id":"e1","result":{"action":"accept","content":{"name":"Ada"}}})");
  ASSERT_TRUE(ui->seen.has_value());
  EXPECT_EQ(ui->seen->call_id, "call-1");
  EXPECT_EQ(ui->seen->session_id, *interaction->session_id);

  auto refused = connection->call_tool("elicit", std::nullopt, 10s);
  VANTRO_ASSERT_OK(refused);
  EXPECT_EQ(first_text(*refused),
            std::string(R"({"jsonrpc":"2.0","id":"e1","error":{"code":-32603,"message":")") + kNoCall + R"("}})");
}

std::shared_ptr<InteractionContext> session_context(std::shared_ptr<AnsweringUi> ui, std::string call_id) {
  auto interaction = std::make_shared<InteractionContext>();
  interaction->ui = std::move(ui);
  interaction->call_id = std::move(call_id);
  interaction->session_id = common::SessionId::generate();
  interaction->turn_id = common::TurnId::generate();
  return interaction;
}

// Session C made the connection and keeps a call in flight on it while session B calls a tool that asks
// its user: the question is B's when it carries B's progress token, and nobody's (refused) when it cannot
// be told apart. C's user is never asked for B's call.
TEST(McpConnection, ASharedConnectionPutsAQuestionOnlyToTheSessionItServes) {
  auto ui_b = std::make_shared<AnsweringUi>();
  auto ui_c = std::make_shared<AnsweringUi>();
  auto b = session_context(ui_b, "call-b");
  auto c = session_context(ui_c, "call-c");
  auto connection = connect({}, ConnectContext{std::filesystem::temp_directory_path(), *c, nullptr});

  std::latch held(1);
  std::stop_source stop_c;
  CallOptions c_options;
  c_options.interaction = c;
  c_options.stop = stop_c.get_token();
  c_options.progress = [&](const JsonDocument&) { held.count_down(); };
  std::thread c_call([&] { (void)connection->call_tool("hold", std::nullopt, 30s, c_options); });
  struct Release {
    std::stop_source& stop;
    std::thread& call;
    ~Release() {
      stop.request_stop();
      call.join();
    }
  } release{stop_c, c_call};
  held.wait();

  CallOptions b_options;
  b_options.interaction = b;
  b_options.progress = [](const JsonDocument&) {};
  auto tied = connection->call_tool("elicit", JsonDocument::object({{"tie", JsonDocument(true)}}), 10s, b_options);
  VANTRO_EXPECT_OK(tied);
  if (tied) {
    EXPECT_EQ(first_text(*tied),
              R"({"jsonrpc":"2.0","id":"e1","result":{"action":"accept","content":{"name":"Ada"}}})");
  }
  ASSERT_TRUE(ui_b->seen.has_value());
  EXPECT_EQ(ui_b->seen->call_id, "call-b");
  EXPECT_EQ(ui_b->seen->session_id, *b->session_id);
  EXPECT_FALSE(ui_c->seen.has_value());

  ui_b->seen.reset();
  auto untied = connection->call_tool("elicit", std::nullopt, 10s, b_options);
  VANTRO_EXPECT_OK(untied);
  if (untied) {
    EXPECT_EQ(first_text(*untied),
              std::string(R"({"jsonrpc":"2.0","id":"e1","error":{"code":-32603,"message":")") + kNoCall + R"("}})");
  }
  EXPECT_FALSE(ui_b->seen.has_value());
  EXPECT_FALSE(ui_c->seen.has_value());
}

// Holds every question until 16 wait at once, then answers them all.
class CrowdedUi final : public tool_api::InteractionHandle {
 public:
  std::expected<tool_api::InteractionDecision, std::string> request(const tool_api::InteractionRequest&) override {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait_for(lock, 10s, [&] { return waiting >= 16; });
    return tool_api::InteractionDecision{common::FormAnswer{{{"name", common::FieldValue::Text{"Ada"}}}}};
  }
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
};

// A server that asks more at once than the client answers in parallel gets an error for the rest, never
// silence (it would wait for ever).
TEST(McpConnection, FloodOfServerRequestsIsAnsweredOrRefused) {
  auto interaction = std::make_shared<InteractionContext>();
  interaction->ui = std::make_shared<CrowdedUi>();
  interaction->session_id = common::SessionId::generate();
  interaction->turn_id = common::TurnId::generate();
  auto connection = connect();
  CallOptions options;
  options.interaction = interaction;
  auto result = connection->call_tool("flood", std::nullopt, 30s, options);
  VANTRO_ASSERT_OK(result);
  const auto tally = vantro::testing::must(codec::parse_json(first_text(*result)));
  EXPECT_EQ(tally.find("answered")->as_unsigned(), 40u);
  EXPECT_GE(tally.find("refused")->as_unsigned(), 1u);
  EXPECT_EQ(codec::to_json(*tally.find("error")),
            R"({"code":-32603,"message":"the client is answering too many server requests at once"})");
}

}  // namespace
}  // namespace vantro::mcp
