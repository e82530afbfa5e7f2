#pragma once
// A scripted model provider on loopback: a cpp-httplib server answering POST /v1/chat/completions with
// the chat-completions wire protocol, one scripted reply per request in order. A reply is a stream of
// server-sent events, an HTTP failure, or a stream that stops after its first events and stays open
// until the client goes away (to cancel a turn mid-stream). Request bodies are kept for inspection.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantro::testing {

// One "data:" event of a chat-completions stream and the usual pieces of an answer.
namespace chat_sse {
inline std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}
inline std::string event(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }
inline std::string text(std::string_view content) {
  return event(R"({"choices":[{"index":0,"delta":{"content":")" + escape(content) + R"("}}]})");
}
inline std::string tool_call(int index, std::string_view id, std::string_view name, std::string_view args) {
  return event(R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":)" + std::to_string(index) + R"(,"id":")" +
               std::string(id) + R"(","type":"function","function":{"name":")" + std::string(name) +
               R"(","arguments":")" + escape(args) + R"("}}]}}]})");
}
inline std::string finish(std::string_view reason) {
  return event(R"({"choices":[{"index":0,"delta":{},"finish_reason":")" + std::string(reason) + R"("}]})");
}
inline std::string usage(int input, int output) {
  return event(R"({"choices":[],"usage":{"prompt_tokens":)" + std::to_string(input) + R"(,"completion_tokens":)" +
               std::to_string(output) + "}}");
}
inline std::string done() { return "data: [DONE]\n\n"; }
// A whole answer: its text, its usage, stop.
inline std::string answer(std::string_view content, int input = 100, int output = 10) {
  return text(content) + finish("stop") + usage(input, output) + done();
}
// A whole answer with one tool call.
inline std::string call(std::string_view id, std::string_view name, std::string_view args, int input = 100,
                        int output = 10) {
  return tool_call(0, id, name, args) + finish("tool_calls") + usage(input, output) + done();
}
}  // namespace chat_sse

class ScriptedChatServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    bool hold_open = false;  // send `body`, then keep the stream open until the client leaves
    std::string rest{};      // of a held stream: sent when release() lets it go on, then it ends
  };

  ScriptedChatServer() {
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        bodies_.push_back(req.body);
        if (replies_.empty()) {
          reply = Reply{500, R"({"error":{"message":"no reply scripted"}})"};
        } else {
          reply = std::move(replies_.front());
          replies_.pop_front();
        }
      }
      res.status = reply.status;
      if (reply.status != 200) {
        res.set_content(reply.body, "application/json");
        return;
      }
      if (!reply.hold_open) {
        res.set_content(reply.body, "text/event-stream");
        return;
      }
      res.set_chunked_content_provider(
          "text/event-stream", [this, body = reply.body, rest = reply.rest](std::size_t, httplib::DataSink& sink) {
            if (!sink.write(body.data(), body.size())) return false;
            held_.store(true);
            holds_.fetch_add(1);
            // The client's cancel closes the connection; the server's stop and release() end the wait too.
            while (!stopping_.load() && sink.is_writable() && released_.load() == 0)
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (released_.load() > 0) {
              released_.fetch_sub(1);
              if (!sink.write(rest.data(), rest.size())) return false;
            }
            sink.done();
            return true;
          });
    });
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ScriptedChatServer() {
    stopping_.store(true);
    server_.stop();
    thread_.join();
  }
  ScriptedChatServer(const ScriptedChatServer&) = delete;
  ScriptedChatServer& operator=(const ScriptedChatServer&) = delete;

  void push(Reply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  void push(std::string sse_body) { push(Reply{200, std::move(sse_body)}); }

  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  // True once a held stream has sent its first part.
  bool holding() const { return held_.load(); }
  // How many held streams have sent their first part.
  int holds() const { return holds_.load(); }
  // Lets the held stream go on with its rest.
  void release() { released_.fetch_add(1); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<std::string> bodies_;
  std::atomic<bool> held_{false};
  std::atomic<int> holds_{0};
  std::atomic<int> released_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace vantro::testing
