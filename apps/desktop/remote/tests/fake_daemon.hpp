#pragma once
// A daemon that says what the test tells it to, on plain HTTP loopback (no token): health replies, RPC
// replies per operation with the bodies they were sent, a notice stream that may stall before its head,
// and session streams scripted per connection with the Last-Event-ID each opening carried.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantro/testing/http_server.hpp"

namespace vantro::desktop::remote::test {

inline constexpr const char* kGoodHealth =
    R"({"status":"ok","protocol_version":3,"minimum_client_protocol":3,)"
    R"("schema_id":"vantro-daemon-v3-resumable-upload","capabilities":["engine_rpc","uploads"]})";

struct Scripted {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

class FakeDaemon {
 public:
  FakeDaemon() {
    auto& http = server_.http();
    http.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
      if (gate) gate("health");
      std::lock_guard lock(mutex);
      res.status = health.status;
      res.set_content(health.body, health.content_type);
    });
    http.Get("/api/devices",
             [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
    http.Get("/api/events/notices", [this](const httplib::Request&, httplib::Response& res) {
      int status = 200;
      {
        std::lock_guard lock(mutex);
        status = notices_status;
      }
      if (notices_stall_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(notices_stall_ms.load()));
      res.status = status;
      if (status != 200) return res.set_content("no", "text/plain");
      hold(res, ": open\n\n", nullptr, &release_notices);
    });
    http.Post(R"(/api/rpc/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      if (gate) gate(name);
      std::lock_guard lock(mutex);
      bodies[name] = req.body;
      authorization_seen = authorization_seen || req.has_header("Authorization");
      if (flood > 0) return send_flood(res);
      auto found = rpc.find(name);
      const Scripted reply = found == rpc.end() ? Scripted{404, "<html>no</html>", "text/html"} : found->second;
      res.status = reply.status;
      if (reply.status >= 300 && reply.status < 400) res.set_header("Location", "/elsewhere");
      res.set_content(reply.body, reply.content_type);
    });
    http.Post("/pairings/claim", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_content(pairing_reply, "application/json");
    });
    http.Get(R"(/api/sessions/([^/]+)/events)", [this](const httplib::Request& req, httplib::Response& res) {
      std::optional<std::string> body;
      std::size_t opening = 0;
      {
        std::lock_guard lock(mutex);
        resume_ids.push_back(req.has_header("Last-Event-ID") ? std::optional(req.get_header_value("Last-Event-ID"))
                                                             : std::nullopt);
        opening = resume_ids.size();
      }
      if (session_gate) {
        const int status = session_gate(opening);
        if (status != 200) {
          res.status = status;
          return res.set_content("no", "text/plain");
        }
      }
      {
        std::lock_guard lock(mutex);
        if (!session_scripts.empty()) {
          body = std::move(session_scripts.front());
          session_scripts.pop_front();
        }
      }
      if (body) return res.set_content(*body, "text/event-stream");
      std::string first;
      {
        std::lock_guard lock(mutex);
        first = session_hold_first;
      }
      hold(res, std::move(first), &session_streams);
    });
    http.Post("/api/uploads", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.status = upload_create.status;
      res.set_content(upload_create.body, upload_create.content_type);
    });
    // Before routing, so that a request is recorded before its reply reaches the client.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex);
      paths.push_back(req.method + " " + req.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.start();
  }
  ~FakeDaemon() { stop(); }

  void stop() {
    stopping_ = true;
    server_.stop();
  }
  std::string url() const { return server_.url(""); }
  std::size_t openings() {
    std::lock_guard lock(mutex);
    return resume_ids.size();
  }

  std::mutex mutex;
  Scripted health{200, kGoodHealth};
  int notices_status = 200;
  std::atomic<int> notices_stall_ms = 0;
  // What the notice stream sends once the test sets `release_notices`.
  std::string notices_later;
  std::atomic<bool> release_notices = false;
  std::map<std::string, Scripted> rpc;
  std::map<std::string, std::string> bodies;
  bool authorization_seen = false;
  std::deque<std::string> session_scripts;
  // What a session stream without a script sends before it falls silent.
  std::string session_hold_first = ": open\n\n";
  std::vector<std::optional<std::string>> resume_ids;
  std::string pairing_reply = R"({"token":"t"})";
  Scripted upload_create{404, "<html>no</html>", "text/html"};
  // Every request received, as "<method> <path>".
  std::vector<std::string> paths;
  // Every RPC reply: a 200 body of this many spaces and then null, sent in pieces.
  std::atomic<std::uint64_t> flood = 0;
  // Asked, outside the lock, with the number of a session stream's opening (from 1) before it answers;
  // the status to answer. Set before the first opening.
  std::function<int(std::size_t opening)> session_gate;
  // Session streams held open now.
  std::atomic<int> session_streams = 0;
  // Asked, outside the lock, with "health" or the operation's name before the daemon answers either; it may
  // hold the answer back. Set before the first request.
  std::function<void(const std::string& request)> gate;

 private:
  // Sends `first` and keeps the stream open until the client leaves or the server stops; once `release`
  // is set, sends `notices_later` on it.
  void hold(httplib::Response& res, std::string first, std::atomic<int>* open = nullptr,
            const std::atomic<bool>* release = nullptr) {
    if (open) ++*open;
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, first, release](std::size_t, httplib::DataSink& sink) {
          if (!sink.write(first.data(), first.size())) return false;
          bool later_sent = false;
          while (!stopping_ && sink.is_writable()) {
            if (release && *release && !later_sent) {
              std::string later;
              {
                std::lock_guard lock(mutex);
                later = notices_later;
              }
              if (!sink.write(later.data(), later.size())) return false;
              later_sent = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          sink.done();
          return true;
        },
        [open](bool) {
          if (open) --*open;
        });
  }

  void send_flood(httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [this, left = flood.load()](std::size_t, httplib::DataSink& sink) mutable {
                                       static const std::string spaces(1 << 20, ' ');
                                       while (left > 0 && !stopping_) {
                                         const std::size_t n = std::min<std::uint64_t>(left, spaces.size());
                                         if (!sink.write(spaces.data(), n)) return false;
                                         left -= n;
                                       }
                                       sink.write("null", 4);
                                       sink.done();
                                       return true;
                                     });
  }

  std::atomic<bool> stopping_ = false;
  vantro::testing::TestServer server_;
};

}  // namespace vantro::desktop::remote::test
