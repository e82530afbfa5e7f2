// The native clients against a server that misbehaves: out-of-order events, streams cut, stalled
// or flooded, bad UTF-8 across reads, and error texts that echo the caller's key.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../memory_body.hpp"
#include "native_support.hpp"
#include "vantro/llm/anthropic/client.hpp"
#include "vantro/llm/factory.hpp"
#include "vantro/llm/responses/client.hpp"
#include "vantro/llm/sse_stream.hpp"

namespace vantro::llm {
namespace {

using namespace native_testing;

constexpr std::string_view kKey = "sk-hostile-0123456789abcdef";

Lines anthropic_run(const std::string& sse) {
  auto stream = anthropic::anthropic_event_stream({}, testing::MemoryBody::whole(sse), ToolIdGuard("r", {}));
  return drain(*stream);
}

Lines responses_run(const std::string& sse) {
  auto stream = responses::responses_event_stream({}, testing::MemoryBody::whole(sse), ToolIdGuard("r", {}));
  return drain(*stream);
}

TEST(HostileStream, AnthropicEventsOutOfOrder) {
  const std::string stop = sse_data(R"({"type":"message_stop"})");
  struct Case {
    std::string name;
    std::string sse;
    Lines events;
  };
  const std::vector<Case> cases = {
      {"args for a tool never started",
       sse_data(R"({"type":"content_block_delta","index":4,"delta":{"type":"input_json_delta","partial_json":"{}"}})") +
           stop,
       {"finish Stop"}},
      {"stop for an unknown index", sse_data(R"({"type":"content_block_stop","index":9})") + stop, {"finish Stop"}},
      {"two starts for one index, one id",
       sse_data(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"a"}})") +
           sse_data(
               R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"b"}})") +
           stop,
       {"start 0 tool_call", "tool 0 #0 t a", "tool 0 #1 tool_r_1 b", "end 0 [t a {}] [tool_r_1 b {}]", "finish Stop"}},
      {"usage negative and huge",
       sse_data(R"({"type":"message_delta","usage":{"input_tokens":-5,"output_tokens":1e300}})") + stop,
       {"usage in=0 out=18446744073709551615", "finish Stop"}},
      {"error after content",
       sse_data(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})") +
           sse_data(R"({"type":"error","error":{"message":"boom"}})") + stop,
       {"start 0 text", "delta 0 x", "error Server: boom"}},
  };
  for (const auto& c : cases) EXPECT_EQ(anthropic_run(c.sse), c.events) << c.name;
}

TEST(HostileStream, ResponsesEventsOutOfOrder) {
  const std::string done = sse_data(R"({"type":"response.completed","response":{}})");
  struct Case {
    std::string name;
    std::string sse;
    Lines events;
  };
  const std::vector<Case> cases = {
      {"arguments for an unknown item",
       sse_data(R"({"type":"response.function_call_arguments.delta","item_id":"nope","delta":"{}"})") + done,
       {"finish Stop"}},
      {"one item added twice",
       sse_data(R"({"type":"response.output_item.added","item":{"type":"function_call","id":"fc","call_id":"c",)"
                R"("name":"a"}})") +
           sse_data(R"({"type":"response.output_item.added","item":{"type":"function_call","id":"fc","call_id":"c",)"
                    R"("name":"a"}})") +
           done,
       {"start 0 tool_call", "tool 0 #0 c a", "tool 0 #1 tool_r_1 a", "end 0 [c a {}] [tool_r_1 a {}]",
        "finish ToolCalls"}},
      {"error after completion",
       done + sse_data(R"({"type":"error","message":"late"})"),
       {R"(error Server: {"type":"error","message":"late"})"}},
  };
  for (const auto& c : cases) EXPECT_EQ(responses_run(c.sse), c.events) << c.name;
}

// A loopback server whose answer body is written by `write` (chunked); `write` returns false to
// drop the connection.
class RawServer {
 public:
  using Writer = std::function<bool(httplib::DataSink&)>;
  RawServer(int status, std::string head_body, Writer write) {
    server_.http().Post(".*", [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (!write) {
        res.set_content(head_body, "application/json");
        return;
      }
      res.set_chunked_content_provider("text/event-stream",
                                       [write](std::size_t, httplib::DataSink& sink) { return write(sink); });
    });
    server_.start();
  }
  std::string url() const { return server_.url("/"); }

 private:
  testing::TestServer server_;
};

ClientSettings settings_for(const RawServer& server) {
  ClientSettings settings;
  settings.base_url = server.url();
  settings.api_key = std::string(kKey);
  return settings;
}

ChatRequest hello() {
  ChatRequest request;
  request.model = "m";
  request.messages.push_back(user({text("hi")}));
  return request;
}

// Each protocol through the factory's provider: the items of the answer, or the post's error as
// one item.
Lines through_clients(const RawServer& server, TransportLimits limits, bool anthropic) {
  ClientSpec spec;
  spec.settings = settings_for(server);
  spec.max_output_tokens = 1024;
  const ProviderKind kind = anthropic ? ProviderKind::Anthropic : ProviderKind::OpenAiResponses;
  auto provider = vantro::testing::must(build_provider(kind, std::move(spec), make_curl_transport(limits)));
  auto stream = provider->stream(hello());
  if (!stream) return {"error " + stream.error().display()};
  return drain(**stream);
}

bool starts_with_error(const Lines& items, std::string_view prefix) {
  return !items.empty() && items.back().starts_with(prefix);
}

TEST(HostileStream, CutStalledAndFloodedStreamsFail) {
  const std::string half = "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_d";
  struct Case {
    std::string name;
    RawServer::Writer write;
    std::string error;
  };
  std::vector<Case> cases = {
      {"closed after headers", [](httplib::DataSink&) { return false; }, "error Server: stream error"},
      {"closed mid-event",
       [sent = false, &half](httplib::DataSink& sink) mutable {
         if (std::exchange(sent, true)) return false;
         return sink.write(half.data(), half.size());
       },
       "error Server: stream error"},
      {"stalled mid-event",
       [sent = false, &half](httplib::DataSink& sink) mutable {
         if (!std::exchange(sent, true)) return sink.write(half.data(), half.size());
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         return sink.is_writable();
       },
       "error Network: stream error: timeout"},
      {"an endless line",
       [](httplib::DataSink& sink) {
         static const std::string block(1 << 20, 'x');
         return sink.write(block.data(), block.size());
       },
       "error Server: SSE 解析失败：Parse error: line longer than"},
      {"invalid UTF-8 cut across reads",
       [n = 0](httplib::DataSink& sink) mutable {
         // The first two bytes of a three-byte character, then a byte that cannot continue it.
         static const std::vector<std::string> parts = {"data: {\"x\":\"\xE2", "\x82", "A\"}\n\n"};
         if (n == static_cast<int>(parts.size())) {
           sink.done();
           return true;
         }
         const auto& part = parts[n++];
         return sink.write(part.data(), part.size());
       },
       "error Server: SSE 解析失败：UTF8 error: invalid UTF-8 at byte 12"},
  };
  TransportLimits limits;
  limits.idle = std::chrono::milliseconds(300);
  for (const auto& c : cases) {
    for (bool anthropic : {true, false}) {
      RawServer server(200, "", c.write);
      const Lines items = through_clients(server, limits, anthropic);
      EXPECT_TRUE(starts_with_error(items, c.error))
          << c.name << (anthropic ? " (anthropic): " : " (responses): ") << (items.empty() ? "" : items.back());
    }
  }
}

TEST(HostileStream, ErrorTextsNeverCarryTheKey) {
  const std::string echoed =
      R"({"error":{"type":"authentication_error","message":"invalid x-api-key )" + std::string(kKey) + R"("}})";
  for (bool anthropic : {true, false}) {
    {
      RawServer refused(401, echoed, nullptr);
      const Lines items = through_clients(refused, {}, anthropic);
      ASSERT_FALSE(items.empty());
      EXPECT_EQ(items.back().find(kKey), std::string::npos) << items.back();
    }
    {
      const std::string in_stream = sse_data(R"({"type":"error","error":{"message":"bad key )" + std::string(kKey) +
                                             R"("},"message":"bad key )" + std::string(kKey) + R"("})");
      RawServer streaming(200, "", [sent = false, in_stream](httplib::DataSink& sink) mutable {
        if (std::exchange(sent, true)) {
          sink.done();
          return true;
        }
        return sink.write(in_stream.data(), in_stream.size());
      });
      const Lines items = through_clients(streaming, {}, anthropic);
      ASSERT_FALSE(items.empty());
      EXPECT_EQ(items.back().find(kKey), std::string::npos) << items.back();
    }
  }
}

}  // namespace
}  // namespace vantro::llm
