#pragma once
// A loopback chat-completions server for the loop benches: answers request n with `answer(n)` and keeps the
// span from the arrival of each request's head to the end of its answer, so that a bench can take the server's
// time (reading the body included) out of what it measures. Also the trivial sink and policy the loop needs when
// nothing is to be seen or asked.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vantro/agent/loop_services.hpp"

namespace vantro::bench {

class TimedChatServer {
 public:
  using Clock = std::chrono::steady_clock;
  using Span = std::pair<Clock::time_point, Clock::time_point>;

  // When a request's head arrived, when its body had been read, when its answer ended.
  struct Timing {
    Clock::time_point head, body, end;
  };

  explicit TimedChatServer(std::function<std::string(int)> answer) : answer_(std::move(answer)) {
    // A content reader: the handler runs once the head is in, before the body is read.
    server_.Post("/v1/chat/completions",
                 [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
                   const auto head = Clock::now();
                   read([](const char*, std::size_t) { return true; });
                   const auto body_read = Clock::now();
                   const std::string body = answer_(count_++);
                   res.set_chunked_content_provider(
                       "text/event-stream", [this, body, head, body_read](std::size_t, httplib::DataSink& sink) {
                         sink.write(body.data(), body.size());
                         sink.done();
                         std::lock_guard lock(mutex_);
                         timings_.push_back({head, body_read, Clock::now()});
                         return true;
                       });
                 });
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TimedChatServer() {
    server_.stop();
    thread_.join();
  }
  TimedChatServer(const TimedChatServer&) = delete;
  TimedChatServer& operator=(const TimedChatServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  std::vector<Timing> take_timings() {
    std::lock_guard lock(mutex_);
    return std::exchange(timings_, {});
  }
  std::vector<Span> take() {
    std::vector<Span> spans;
    for (const Timing& t : take_timings()) spans.emplace_back(t.head, t.end);
    return spans;
  }
  // The server's share of the time since the last take, in milliseconds.
  double take_ms() {
    double ms = 0;
    for (const auto& [from, to] : take()) ms += std::chrono::duration<double, std::milli>(to - from).count();
    return ms;
  }

 private:
  std::function<std::string(int)> answer_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> count_{0};
  std::mutex mutex_;
  std::vector<Timing> timings_;
};

class NullSink : public agent::EventSink {
 public:
  void emit(agent::StreamEvent) override {}
};

class AllowAll : public agent::PolicyEvaluator {
 public:
  agent::PolicyVerdict evaluate(const agent::PolicyRequest&, std::stop_token) override {
    return agent::policy_verdict::Allow{};
  }
  agent::FirstVerdict evaluate_at_once(const agent::PolicyRequest&) override {
    return agent::PolicyVerdict{agent::policy_verdict::Allow{}};
  }
  void grant(const agent::PolicyRequest&, transcript::GrantScope) override {}
};

}  // namespace vantro::bench
