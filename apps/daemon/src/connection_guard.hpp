#pragma once
// Time limits the HTTP library does not give: a connection must deliver a complete request head (TLS
// handshake included) within `head_limit` of being accepted or of its previous reply, or it is shut down;
// a slow client that trickles a byte now and then cannot hold a worker for long. It also closes a
// connection whose request body was refused, without reading that body.
//
// The library hands no socket to the daemon, so the guard finds the server's connections itself: every
// socket of this process whose local port is the server's, told apart by the peer's address and port.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
struct Request;
}

namespace vantro::daemon {

class ConnectionGuard {
 public:
  ConnectionGuard(int port, std::chrono::milliseconds head_limit);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // A request head arrived: the connection is busy until its reply went out.
  void head_done(const httplib::Request& req);
  // The reply went out: the connection waits for its next head again, or is shut down when its body was
  // refused.
  void reply_done(const httplib::Request& req);
  // The request's body is refused: the connection is shut down once the reply is written.
  void close_after_reply(const httplib::Request& req);

 private:
  enum class State { waiting, busy, closing };
  struct Connection {
    int fd = -1;
    State state = State::waiting;
    std::chrono::steady_clock::time_point since;
  };
  void run();
  void scan();  // under mutex_
  Connection* find(const httplib::Request& req);

  int port_;
  std::chrono::milliseconds head_limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, Connection> connections_;  // by "peer-address peer-port"
  std::thread thread_;
};

}  // namespace vantro::daemon
