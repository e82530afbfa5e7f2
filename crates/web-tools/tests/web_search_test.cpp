// web_search against a loopback endpoint speaking JSON-RPC over HTTP (and the event-stream form): the
// provider choice, the request of each service, the reply readers, and every failure text without a key.

#include <gtest/gtest.h>

#include <mutex>

#include "vantro/codec/writer.hpp"
#include "vantro/testing/http_server.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/web_tools/web_search.hpp"

namespace vantro::web_tools {
namespace {

using vantro::testing::ScopedEnv;

constexpr std::string_view kResult =
    R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Excerpt one"}]}})";

class Progress final : public tool_api::OutputSink {
 public:
  void emit(tool_api::OutputStream stream, std::string_view text) const override {
    if (stream == tool_api::OutputStream::Progress) lines.emplace_back(text);
  }
  mutable std::vector<std::string> lines;
};

class WebSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.http().Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      const std::lock_guard lock(mutex);
      seen_body = req.body;
      seen_target = req.target;
      seen_auth = req.get_header_value("Authorization");
      seen_accept = req.get_header_value("Accept");
      res.status = status;
      res.set_content(reply, reply_type);
    });
    server.start();
    context.output = progress;
    context.max_result_chars = 100000;
  }

  WebSearchSettings settings() {
    WebSearchSettings s;
    s.exa_url = server.url("/mcp");
    s.parallel_url = server.url("/mcp");
    s.timeout = std::chrono::seconds(2);
    return s;
  }

  std::string search(const WebSearchSettings& s, std::string_view arguments) {
    auto r = make_web_search_tool(s)->execute(context, arguments);
    if (!r) return "error: " + r.error().message();
    const char* outcome = r->outcome == tool_api::ToolOutcome::Ok       ? "ok: "
                          : r->outcome == tool_api::ToolOutcome::Failed ? "failed: "
                                                                        : "cancelled: ";
    return outcome + r->joined_text();
  }

  vantro::testing::TestServer server;
  std::shared_ptr<Progress> progress = std::make_shared<Progress>();
  tool_api::ToolContext context;
  std::mutex mutex;
  int status = 200;
  std::string reply{kResult};
  std::string reply_type = "application/json";
  std::string seen_body, seen_target, seen_auth, seen_accept;
};

TEST(WebSearchChoice, ProviderAndTheSchemaOffered) {
  struct Case {
    std::optional<WebSearchProvider> provider;
    bool exa_key;
    bool parallel_key;
    const char* chosen;
  };
  const Case cases[] = {
      {std::nullopt, false, false, "exa"},          {std::nullopt, true, true, "exa"},
      {std::nullopt, false, true, "parallel"},      {WebSearchProvider::parallel, true, false, "parallel"},
      {WebSearchProvider::exa, false, true, "exa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    WebSearchSettings s;
    s.provider = c.provider;
    if (c.exa_key) s.exa_key = "e";
    if (c.parallel_key) s.parallel_key = "p";
    const auto def = make_web_search_tool(s)->definition();
    EXPECT_TRUE(def.description.starts_with(std::string("Search the web through ") + c.chosen + " and get back"));
    const std::string schema = codec::to_json(def.input_schema);
    EXPECT_EQ(schema.find("num_results") != std::string::npos, std::string(c.chosen) == "exa") << schema;
    EXPECT_TRUE(schema.ends_with(R"(},"required":["query"],"additionalProperties":false})"));
  }
  ScopedEnv provider("VANTRO_WEB_SEARCH_PROVIDER", "  PARALLEL ");
  ScopedEnv exa("EXA_API_KEY", "   ");
  ScopedEnv parallel("PARALLEL_API_KEY", " key ");
  const auto from_env = web_search_settings_from_env();
  EXPECT_EQ(from_env.provider, WebSearchProvider::parallel);
  EXPECT_FALSE(from_env.exa_key);
  EXPECT_EQ(from_env.parallel_key, " key ");
  ScopedEnv other("VANTRO_WEB_SEARCH_PROVIDER", "bing");
  EXPECT_FALSE(web_search_settings_from_env().provider);
}

TEST(WebSearchReply, ReadersAndRedaction) {
  struct Case {
    const char* reply;
    const char* reading;
  };
  const Case cases[] = {
      {kResult.data(), "text: Excerpt one"},
      {R"({"error":{"code":-32000,"message":"quota"}})", "error: quota"},
      {R"({"error":"plain"})", "error: plain"},
      {R"({"error":{"code":1},"result":{"content":[{"text":"kept"}]}})", "text: kept"},
      {R"({"result":{"content":[{"text":"  "},{"text":" second "}]}})", "text:  second "},
      {R"({"result":{"isError":true,"content":[{"text":"flagged"}]}})", "text: flagged"},
      {R"({"result":{"content":[{"text":" "}]}})", "none"},
      {R"({"result":{"content":{}}})", "none"},
      {R"([1])", "none"},
      {R"({bad)", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const McpReply r = parse_mcp_reply(c.reply);
    std::string reading = "none";
    if (const auto* e = std::get_if<McpReply::Error>(&r.value)) reading = "error: " + e->message;
    if (const auto* t = std::get_if<McpReply::Text>(&r.value)) reading = "text: " + t->text;
    EXPECT_EQ(reading, c.reading);
  }
  EXPECT_EQ(redact_exa_key("https://h/mcp?exaApiKey=secret&x=1"), "https://h/mcp?exaApiKey=***&x=1");
  EXPECT_EQ(redact_exa_key("https://h/mcp?a=1&exaApiKey=secret"), "https://h/mcp?a=1&exaApiKey=***");
  EXPECT_EQ(redact_exa_key("https://h/mcp"), "https://h/mcp");
}

TEST_F(WebSearchTest, ExaRequestWithClampsAndTheResult) {
  auto s = settings();
  EXPECT_EQ(search(s, R"({"query":"  rust async  ","num_results":50,"max_chars":100000,"fresh":true,"mode":"deep"})"),
            "ok: web_search (exa) \u2014 rust async\n\nExcerpt one");
  EXPECT_EQ(seen_body, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"web_search_exa",)"
                       R"("arguments":{"query":"rust async","type":"deep","numResults":20,"livecrawl":"preferred",)"
                       R"("contextMaxCharacters":50000}}})");
  EXPECT_EQ(seen_accept, "application/json, text/event-stream");
  EXPECT_EQ(progress->lines, std::vector<std::string>{"searching (exa) \u2026"});
  search(s, R"({"query":"q"})");
  EXPECT_EQ(seen_body, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"web_search_exa",)"
                       R"("arguments":{"query":"q","type":"auto","numResults":8,"livecrawl":"fallback"}}})");
  search(s, R"({"query":"q","num_results":0})");
  EXPECT_NE(seen_body.find(R"("numResults":0)"), std::string::npos);
}

TEST_F(WebSearchTest, KeysTravelEncodedOrInTheHeaderAndNeverInAMessage) {
  auto s = settings();
  s.exa_url = server.url("/mcp?client=t");
  s.exa_key = "k&y#1";
  search(s, R"({"query":"q"})");
  EXPECT_EQ(seen_target, "/mcp?client=t&exaApiKey=k%26y%231");

  status = 401;
  reply = "denied";
  EXPECT_EQ(search(s, R"({"query":"q"})"), "failed: the exa search backend (" + server.url("/mcp?client=t") +
                                               "&exaApiKey=***) returned HTTP 401: denied Check the exa API key "
                                               "(tools.web_search in config, or EXA_API_KEY).");
  // A server that echoes the key does not get it into the message.
  reply = "bad key k&y#1";
  EXPECT_EQ(search(s, R"({"query":"q"})").find("k&y#1"), std::string::npos);

  auto p = settings();
  p.parallel_key = "par-key";
  status = 200;
  reply = std::string(kResult);
  context.session_id = common::SessionId::from_str("0190a5f0-0000-7000-8000-000000000001").value();
  EXPECT_EQ(search(p, R"({"query":"find it","num_results":3})"),
            "ok: web_search (parallel) \u2014 find it\n\nExcerpt one");
  EXPECT_EQ(seen_auth, "Bearer par-key");
  EXPECT_EQ(seen_target, "/mcp");
  EXPECT_EQ(seen_body, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"web_search",)"
                       R"("arguments":{"objective":"find it","search_queries":["find it"],)"
                       R"("session_id":"0190a5f0-0000-7000-8000-000000000001"}}})");
  p.parallel_key = "bad\r\nX-Injected: 1";
  EXPECT_EQ(search(p, R"({"query":"q"})"), "failed: cannot reach the parallel search backend (" + server.url("/mcp") +
                                               "): the key is not a valid header value");
  // A key never goes over plain http to another machine, nor to an endpoint without a scheme (which the
  // client would take for http).
  for (const char* endpoint : {"http://search.example/mcp", "search.example/mcp"}) {
    SCOPED_TRACE(endpoint);
    auto remote = settings();
    remote.exa_url = endpoint;
    remote.exa_key = "secret";
    EXPECT_EQ(search(remote, R"({"query":"q"})"),
              "failed: cannot reach the exa search backend (" + std::string(endpoint) +
                  "?exaApiKey=***): a key is only sent over https or to this machine");
  }
}

// A hostile service echoes the key wherever it can: a status body long enough that the excerpt's cut
// falls inside the key, a successful result, an error event; and the configured endpoint may already
// name a key of its own.
TEST_F(WebSearchTest, AnEchoedKeyNeverReachesTheModel) {
  const std::string key = "sk-live-0123456789abcdefghijklmnopqrstuvwxyz";
  auto s = settings();
  s.exa_key = key;
  struct Case {
    int status;
    std::string reply;
    std::string shown;
  };
  const std::string base = server.url("/mcp");
  const Case cases[] = {
      {401, std::string(480, 'x') + key,
       "failed: the exa search backend (" + base + "?exaApiKey=***) returned HTTP 401: " + std::string(480, 'x') +
           "*** Check the exa API key (tools.web_search in config, or EXA_API_KEY)."},
      {200, R"({"result":{"content":[{"text":"your key is )" + key + R"("}]}})",
       "ok: web_search (exa) \u2014 q\n\nyour key is ***"},
      {200, "data: {\"error\":\"bad key " + key + "\"}\n",
       "failed: the exa search backend reported an error: bad key ***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 40));
    status = c.status;
    reply = c.reply;
    EXPECT_EQ(search(s, R"({"query":"q"})"), c.shown);
  }
  s.exa_url = server.url("/mcp?exaApiKey=old");
  status = 500;
  reply = "";
  const std::string refused = search(s, R"({"query":"q"})");
  EXPECT_EQ(refused.find(key.substr(0, 12)), std::string::npos) << refused;
}

TEST_F(WebSearchTest, EventStreamFallbackAndNoResults) {
  auto s = settings();
  reply = "event: message\r\ndata: " + std::string(kResult) + "\r\n\r\n";
  reply_type = "text/event-stream";
  EXPECT_EQ(search(s, R"({"query":"q"})"), "ok: web_search (exa) \u2014 q\n\nExcerpt one");
  reply = "data:" + std::string(kResult) + "\n";
  EXPECT_EQ(search(s, R"({"query":"a \"b\""})"),
            "ok: No results for \"a \\\"b\\\"\" from exa. Try different words, fewer constraints, or `fresh: true` if "
            "this is about something very recent.");
  reply = "data: {\"error\":{\"message\":\"over quota\"}}\n";
  EXPECT_EQ(search(s, R"({"query":"q"})"), "failed: the exa search backend reported an error: over quota");
  reply = R"({"result":{"content":[{"text":"   "}]}})";
  reply_type = "application/json";
  EXPECT_TRUE(search(s, R"({"query":"q"})").starts_with("ok: No results for \"q\" from exa."));
}

TEST_F(WebSearchTest, StatusHintsAndCallFailures) {
  auto s = settings();
  status = 429;
  reply = "";
  EXPECT_EQ(search(s, R"({"query":"q"})"),
            "failed: the exa search backend (" + server.url("/mcp") +
                ") returned HTTP 429 The free tier's rate limit is the usual cause; a configured key raises it.");
  status = 500;
  reply = std::string(600, 'x');
  EXPECT_EQ(search(s, R"({"query":"q"})"),
            "failed: the exa search backend (" + server.url("/mcp") + ") returned HTTP 500: " + std::string(500, 'x'));
  EXPECT_EQ(search(s, R"({"query":"   "})"), "failed: query is required");
  EXPECT_EQ(search(s, R"({"query":"q","mode":"Fast"})"),
            "failed: mode must be \"auto\", \"fast\" or \"deep\", not \"Fast\"");
  EXPECT_EQ(search(s, R"({"query":"q","mode":"auto "})"),
            "failed: mode must be \"auto\", \"fast\" or \"deep\", not \"auto \"");
  EXPECT_EQ(search(s, R"({"num_results":1})"), "error: invalid arguments: missing field `query` at line 1 column 17");
  auto closed = settings();
  closed.exa_url = "http://127.0.0.1:1/mcp";
  closed.exa_key = "secret";
  const std::string unreachable = search(closed, R"({"query":"q"})");
  EXPECT_TRUE(
      unreachable.starts_with("failed: cannot reach the exa search backend (http://127.0.0.1:1/mcp?exaApiKey=***): "))
      << unreachable;
  EXPECT_EQ(unreachable.find("secret"), std::string::npos);
  std::stop_source stop;
  stop.request_stop();
  context.cancel = stop.get_token();
  EXPECT_EQ(search(s, R"({"query":"q"})"), "cancelled: search interrupted");
}

TEST_F(WebSearchTest, ASlowBackendTimesOut) {
  vantro::testing::TestServer slow;
  std::mutex gate;
  gate.lock();
  slow.http().Post("/mcp", [&](const httplib::Request&, httplib::Response& res) {
    const std::lock_guard lock(gate);
    res.set_content(std::string(kResult), "application/json");
  });
  slow.start();
  auto s = settings();
  s.exa_url = slow.url("/mcp");
  s.timeout = std::chrono::seconds(1);
  EXPECT_EQ(search(s, R"({"query":"q"})"),
            "failed: the exa search backend did not respond within 1s. Try again, or "
            "a narrower query \u2014 `deep` mode and `fresh` are both slow.");
  gate.unlock();
  slow.stop();
}

}  // namespace
}  // namespace vantro::web_tools
