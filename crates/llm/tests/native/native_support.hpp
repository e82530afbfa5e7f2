#pragma once
// Shared pieces of the native-client tests: a loopback server answering one protocol path with a
// recorded stream (whole, or one byte per write), and a transport that keeps the last request.

#include <httplib.h>

#include <mutex>

#include "../bedrock/frames.hpp"
#include "../chat/chat_support.hpp"
#include "../test_server.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::llm::native_testing {

using namespace vantro::llm::chat::testing;
using Lines = std::vector<std::string>;

class StreamServer {
 public:
  // Answers POST `path` (a pattern) with `reply(request path)` as an event stream, one byte per
  // write when `bytewise`.
  StreamServer(const std::string& path, bool bytewise, std::function<std::string(const std::string&)> reply) {
    server_.http().Post(path, [this, bytewise, reply](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        bodies_.push_back(req.body);
        target_ = req.target;
      }
      const std::string body = reply(req.path);
      if (!bytewise) {
        res.set_content(body, "text/event-stream");
        return;
      }
      res.set_chunked_content_provider("text/event-stream", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset < body.size()) {
          sink.write(body.data() + offset, 1);
        } else {
          sink.done();
        }
        return true;
      });
    });
    server_.start();
  }

  std::string url(const std::string& path) const { return server_.url(path); }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::string target() {
    std::lock_guard lock(mutex_);
    return target_;
  }

 private:
  vantro::llm::testing::TestServer server_;
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::string target_;
};

// Forwards to the real transport and keeps the last request, whose header order the server
// cannot show (it files headers by name).
class RecordingTransport final : public Transport {
 public:
  std::expected<ByteStreamPtr, LlmError> post_stream(HttpRequest request, std::stop_token stop) override {
    last = request;
    return inner_->post_stream(std::move(request), std::move(stop));
  }
  std::expected<std::string, LlmError> get(std::string_view url, std::stop_token stop) override {
    return inner_->get(url, std::move(stop));
  }
  HttpRequest last;

 private:
  std::shared_ptr<Transport> inner_ = make_curl_transport();
};

inline std::string sse_data(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

// A short complete answer "ok" in the protocol the request path names (chat completions,
// Responses or Anthropic Messages).
inline std::string complete_answer(const std::string& path) {
  if (path.ends_with("/responses")) {
    return sse_data(R"({"type":"response.output_text.delta","delta":"ok"})") +
           sse_data(R"({"type":"response.completed","response":{}})");
  }
  if (path.ends_with("/messages")) {
    return sse_data(R"({"type":"content_block_start","content_block":{"type":"text"}})") +
           sse_data(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"ok"}})") +
           sse_data(R"({"type":"message_stop"})");
  }
  if (path.ends_with(":streamGenerateContent")) {
    return sse_data(R"({"candidates":[{"content":{"parts":[{"text":"ok"}]},"finishReason":"STOP"}]})");
  }
  if (path.ends_with("/converse-stream")) {
    return bedrock::testing::delta(0, R"({"text":"ok"})") + bedrock::testing::message_stop("end_turn");
  }
  return sse_data(R"({"choices":[{"delta":{"content":"ok"},"finish_reason":"stop"}]})");
}

inline transcript::ContentPart call_part(std::vector<transcript::ToolCall> calls) {
  return transcript::ToolCallPart{std::move(calls)};
}
inline transcript::ContentPart result(std::string id, std::string content) {
  return transcript::ToolResultPart{std::move(id), "read", std::move(content)};
}

}  // namespace vantro::llm::native_testing
