// Streamable HTTP sessions against a loopback MCP server of our own: a server that forgot the session
// (a restart), the headers every request carries, reuse of the TCP connection, the end of a session and a
// question on a call's own event stream.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "test_server.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/mcp/connection.hpp"
#include "vantro/mcp/pool.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/tool_api/ask_user.hpp"

namespace vantro::mcp {
namespace {

using namespace std::chrono_literals;
using codec::JsonDocument;

struct McpHttpServer {
  llm::testing::TestServer server;
  std::mutex mutex;
  int lost_status = 404;  // the answer to a session id the server does not know
  int started = 0;
  std::set<std::string> sessions;
  std::vector<std::string> versions;  // MCP-Protocol-Version of each request after initialize
  std::string answered_version = R"("protocolVersion":"2025-06-18",)";  // the initialize answer's member
  int injected = 0;                                                     // requests that carried X-Injected
  bool announces = false;         // offers the GET stream and tells of a changed tool list on it
  std::vector<std::string> gets;  // "<session id> <protocol version>" of each GET
  std::set<int> client_ports;
  std::vector<std::string> deleted;
  std::condition_variable released;
  bool release = false;
  std::condition_variable arrived;
  int holding = 0;                    // "hang" calls the server is holding
  std::optional<std::string> answer;  // the client's answer to the question of an "ask" call

  McpHttpServer() {
    server.http().Post(
        "/mcp", [this](const httplib::Request& request, httplib::Response& response) { post(request, response); });
    server.http().Delete("/mcp", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      if (request.has_header("X-Injected")) ++injected;
      deleted.push_back(request.get_header_value("Mcp-Session-Id"));
      sessions.erase(request.get_header_value("Mcp-Session-Id"));
      response.status = 204;
    });
    server.http().Get("/mcp", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      gets.push_back(request.get_header_value("Mcp-Session-Id") + " " +
                     request.get_header_value("MCP-Protocol-Version"));
      if (!announces) return void(response.status = 405);
      response.set_chunked_content_provider(
          "text/event-stream", [this, sent = false](size_t, httplib::DataSink& sink) mutable {
            if (!sent) {
              sent = true;
              const std::string event =
                  "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n\n";
              return sink.write(event.data(), event.size());
            }
            // The stream stays open, as a server's does, until the test ends.
            std::unique_lock held(mutex);
            released.wait(held, [&] { return release; });
            return false;
          });
    });
    server.http().set_keep_alive_max_count(1000);
    server.start();
  }

  ~McpHttpServer() {
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
    server.stop();
  }  // before the members its handlers use go

  std::string url() const { return server.url("/mcp"); }

  // What a restart does to the server's memory.
  void forget_sessions() {
    std::lock_guard lock(mutex);
    sessions.clear();
  }

  void ask(const JsonDocument& id, httplib::Response& response);

  void post(const httplib::Request& request, httplib::Response& response) {
    auto message = codec::parse_json(request.body);
    if (!message || !message->is_object()) return void(response.status = 400);
    const JsonDocument* method = message->find("method");
    const bool initialize = method != nullptr && method->is_string() && method->as_string() == "initialize";
    std::unique_lock lock(mutex);
    client_ports.insert(request.remote_port);
    if (request.has_header("X-Injected")) ++injected;
    if (initialize) {
      const std::string id = "s-" + std::to_string(++started);
      sessions.insert(id);
      response.set_header("Mcp-Session-Id", id);
      return response.set_content(R"({"jsonrpc":"2.0","id":)" + codec::to_json(*message->find("id")) +
                                      R"(,"result":{)" + answered_version +
                                      R"("capabilities":{},)"
                                      R"("serverInfo":{"name":"h","version":"1"}}})",
                                  "application/json");
    }
    versions.push_back(request.get_header_value("MCP-Protocol-Version"));
    if (!sessions.contains(request.get_header_value("Mcp-Session-Id"))) return void(response.status = lost_status);
    if (message->find("id") != nullptr && method == nullptr) {
      answer = request.body;
      arrived.notify_all();
    }
    if (message->find("id") == nullptr || method == nullptr) return void(response.status = 202);
    if (request.body.find(R"("name":"ask")") != std::string::npos) return ask(*message->find("id"), response);
    if (request.body.find(R"("name":"hang")") != std::string::npos) {
      ++holding;
      arrived.notify_all();
      released.wait_for(lock, 30s, [&] { return release; });
    }
    response.set_content(R"({"jsonrpc":"2.0","id":)" + codec::to_json(*message->find("id")) +
                             R"(,"result":{"content":[{"type":"text","text":"hi"}]}})",
                         "application/json");
  }
};

// An "ask" call's own event stream puts a question (with no progress token) to the client, waits for the
// answer and ends with it as the call's text.
void McpHttpServer::ask(const JsonDocument& id, httplib::Response& response) {
  response.set_chunked_content_provider(
      "text/event-stream", [this, id = codec::to_json(id), asked = false](size_t, httplib::DataSink& sink) mutable {
        if (!asked) {
          asked = true;
          const std::string question =
              "event: message\ndata: "
              R"({"jsonrpc":"2.0","id":"q1","method":"elicitation/create","params":{"message":"Who?",)"
              R"("requestedSchema":{"type":"object","properties":{"name":{"type":"string"}}}}})"
              "\n\n";
          return sink.write(question.data(), question.size());
        }
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, 10s, [&] { return answer.has_value() || release; });
        const std::string text = codec::to_json(JsonDocument(answer.value_or("no answer")));
        const std::string done = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + id +
                                 R"(,"result":{"content":[{"type":"text","text":)" + text + "}]}}\n\n";
        sink.write(done.data(), done.size());
        sink.done();
        return true;
      });
}

std::expected<std::shared_ptr<McpConnection>, McpError> pooled(McpPool& pool, const McpHttpServer& server) {
  common::ServerDef def;
  def.id = "h";
  return pool.get(def, ResolvedServer{ResolvedHttp{server.url(), {}, false}, "fp", std::nullopt}, {});
}

// A server that restarted no longer knows the session: the call fails, the connection is over, and the
// next call opens a new session instead of failing the same way for ever.
TEST(McpHttpSession, ForgottenSessionEndsAndTheNextCallReconnects) {
  for (const int status : {400, 404}) {
    SCOPED_TRACE(status);
    McpHttpServer server;
    server.lost_status = status;
    auto pool = McpPool::create({});
    auto first = vantro::testing::must(pooled(*pool, server));
    VANTRO_ASSERT_OK(first->call_tool("echo", std::nullopt, 10s));

    server.forget_sessions();
    const auto lost = first->call_tool("echo", std::nullopt, 10s);
    ASSERT_FALSE(lost.has_value());
    EXPECT_NE(lost.error().message().find(std::to_string(status)), std::string::npos) << lost.error().message();
    EXPECT_TRUE(first->is_closed());
    EXPECT_FALSE(pool->snapshot().at(0).alive);

    auto second = vantro::testing::must(pooled(*pool, server));
    EXPECT_NE(first, second);
    VANTRO_EXPECT_OK(second->call_tool("echo", std::nullopt, 10s));
    EXPECT_EQ(server.started, 2);
  }
}

// Every message after the handshake names the agreed protocol version; all of them go over one kept-alive
// TCP connection (no handshake per call against a remote server); closing ends the session on the server.
TEST(McpHttpSession, HeadersOneConnectionAndTheEndOfTheSession) {
  McpHttpServer server;
  {
    auto connection =
        vantro::testing::must(connect_server("h", ResolvedHttp{server.url(), {}, false}, 10s, ConnectContext{}));
    for (int i = 0; i < 5; ++i) VANTRO_ASSERT_OK(connection->call_tool("echo", std::nullopt, 10s));
  }
  std::vector<std::string> deleted;
  for (int i = 0; i < 1000 && deleted.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    std::lock_guard lock(server.mutex);
    deleted = server.deleted;
  }
  std::lock_guard lock(server.mutex);
  EXPECT_EQ(server.versions, std::vector<std::string>(6, "2025-06-18"));  // the notification and five calls
  // Seven messages over at most two connections: the notification after the handshake is not waited
  // for and may overlap the first call.
  EXPECT_LE(server.client_ports.size(), 2u);
  EXPECT_EQ(deleted, std::vector<std::string>{"s-1"});
}

// Only a version of the client's own list is agreed and named in later heads; any other answer (a line break
// that would add headers, an unknown version, none) ends the handshake and nothing more is sent under it.
TEST(McpHttpSession, OnlyASupportedProtocolVersionIsAgreed) {
  struct Case {
    std::string name;
    std::string member;
    std::string error;  // empty: connects
  } cases[] = {
      {"an older supported version", R"("protocolVersion":"2025-03-26",)", ""},
      {"a header smuggled in", R"("protocolVersion":"2025-06-18\r\nX-Injected: yes",)",
       R"(the server speaks MCP protocol version "2025-06-18\r\nX-Injected: yes"; this client supports )"},
      {"an unknown version", R"("protocolVersion":"1999-01-01",)",
       R"(the server speaks MCP protocol version "1999-01-01"; this client supports 2025-11-25, 2025-06-18, )"},
      {"no version", "", "the server's initialize answer names no protocol version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    McpHttpServer server;
    server.answered_version = c.member;
    {
      auto connection = connect_server("h", ResolvedHttp{server.url(), {}, false}, 10s, ConnectContext{});
      if (c.error.empty()) {
        ASSERT_TRUE(connection.has_value()) << connection.error().message();
        VANTRO_ASSERT_OK((*connection)->call_tool("echo", std::nullopt, 10s));
      } else {
        ASSERT_FALSE(connection.has_value());
        EXPECT_NE(connection.error().message().find(c.error), std::string::npos) << connection.error().message();
      }
    }
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.injected, 0);
    if (c.error.empty()) {
      EXPECT_EQ(server.versions, std::vector<std::string>(2, "2025-03-26"));
    } else {
      EXPECT_EQ(server.versions, std::vector<std::string>{});
    }
  }
}

// Once the handshake is done a GET stream is opened with the session's headers; a changed tool list told on
// it marks the connection's tools outdated until they are listed again. Closing ends the held stream at once.
TEST(McpHttpSession, AChangedToolListArrivesOnTheGetStream) {
  McpHttpServer server;
  server.announces = true;
  {
    auto connection =
        vantro::testing::must(connect_server("h", ResolvedHttp{server.url(), {}, false}, 10s, ConnectContext{}));
    EXPECT_EQ(connection->wait_tools_changed(0, 30s), 1u);
    EXPECT_TRUE(connection->tools_outdated());
  }
  std::lock_guard lock(server.mutex);
  EXPECT_EQ(server.gets, std::vector<std::string>{"s-1 2025-06-18"});
}

std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// A call given up stops its HTTP request: no thread and no socket wait for an answer nobody reads.
TEST(McpHttpSession, TimedOutCallLeavesNothingBehind) {
  McpHttpServer server;
  auto connection =
      vantro::testing::must(connect_server("h", ResolvedHttp{server.url(), {}, false}, 10s, ConnectContext{}));
  VANTRO_ASSERT_OK(connection->call_tool("echo", std::nullopt, 10s));
  std::size_t before = thread_count();
  for (int i = 0; i < 100 && before > 0; ++i) {  // the workers of the handshake may still be ending
    std::this_thread::sleep_for(10ms);
    before = std::min(before, thread_count());
  }
  const auto timed_out = connection->call_tool("hang", std::nullopt, 1s);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().message(), "`hang` on MCP server `h` did not answer within 1s");
  std::size_t after = thread_count();
  for (int i = 0; i < 1000 && after > before; ++i) {
    std::this_thread::sleep_for(10ms);
    after = thread_count();
  }
  EXPECT_LE(after, before);
}

class AnsweringUi final : public tool_api::InteractionHandle {
 public:
  std::expected<tool_api::InteractionDecision, std::string> request(
      const tool_api::InteractionRequest& request) override {
    seen = request;
    return tool_api::InteractionDecision{common::FormAnswer{{{"name", common::FieldValue::Text{"Ada"}}}}};
  }
  std::optional<tool_api::InteractionRequest> seen;
};

std::shared_ptr<InteractionContext> session_context(std::shared_ptr<AnsweringUi> ui) {
  auto interaction = std::make_shared<InteractionContext>();
  interaction->ui = std::move(ui);
  interaction->session_id = common::SessionId::generate();
  interaction->turn_id = common::TurnId::generate();
  return interaction;
}

// Two sessions' calls in flight on one connection: the question that arrives on B's own event stream is
// B's, though it carries no progress token, and C's user is not asked.
TEST(McpHttpSession, AQuestionOnACallsOwnStreamGoesToThatCallsSession) {
  McpHttpServer server;
  auto connection =
      vantro::testing::must(connect_server("h", ResolvedHttp{server.url(), {}, false}, 10s, ConnectContext{}));
  auto ui_b = std::make_shared<AnsweringUi>();
  auto ui_c = std::make_shared<AnsweringUi>();
  CallOptions c_options;
  c_options.interaction = session_context(ui_c);
  std::thread c_call([&] { (void)connection->call_tool("hang", std::nullopt, 30s, c_options); });
  struct Release {
    McpHttpServer& server;
    std::thread& call;
    ~Release() {
      {
        std::lock_guard lock(server.mutex);
        server.release = true;
      }
      server.released.notify_all();
      server.arrived.notify_all();
      call.join();
    }
  } release{server, c_call};
  {
    std::unique_lock lock(server.mutex);
    ASSERT_TRUE(server.arrived.wait_for(lock, 10s, [&] { return server.holding == 1; }));
  }

  CallOptions b_options;
  b_options.interaction = session_context(ui_b);
  auto asked = connection->call_tool("ask", std::nullopt, 10s, b_options);
  VANTRO_ASSERT_OK(asked);
  const JsonDocument* content = asked->find("content");
  ASSERT_TRUE(content != nullptr && content->is_array() && !content->as_array().empty());
  EXPECT_EQ(content->as_array()[0].find("text")->as_string(),
            R"({"jsonrpc":"2.0","id":"q1","result":{"action":"accept","content":{"name":"Ada"}}})");
  ASSERT_TRUE(ui_b->seen.has_value());
  EXPECT_EQ(ui_b->seen->session_id, *b_options.interaction->session_id);
  EXPECT_FALSE(ui_c->seen.has_value());
}

}  // namespace
}  // namespace vantro::mcp
