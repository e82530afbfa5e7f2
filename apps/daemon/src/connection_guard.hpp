#pragma once
// Time limits and shares the HTTP library does not give, over the connections workers serve (a connection
// comes to a worker with its first head already read, see reception.hpp). A served connection must
// deliver its next request head within `head_limit` of its previous reply, or it is shut down, so a client
// that trickles a byte now and then cannot hold a worker for long. At most `max_unproven` workers serve
// connections that have not shown a valid device token: one more shuts the oldest of them whose request
// body is still coming in, so strangers never hold every worker with slow bodies; a stranger whose request
// has been read whole is never shut before its reply, so a pairing claim whose secret is spent always gets
// its token back. One address may hold only `max_unproven_per_address` of those whose body is still coming
// in: one more connection from it shuts its oldest, so strangers on one address never push another's out. A stranger's
// connection closes after its reply, and so does one whose request body was
// refused, without reading that body.
//
// The server registers each connection for the time one worker thread serves it; the calls below act on
// the calling thread's connection.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vantro::daemon {

class ConnectionGuard {
 public:
  ConnectionGuard(std::chrono::milliseconds head_limit, std::size_t max_unproven,
                  std::size_t max_unproven_per_address = SIZE_MAX);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // The calling thread serves `fd` from now until `leave`, which comes before the fd is closed.
  void enter(int fd);
  void leave();

  // A request head arrived, with the valid token of `device` or none (a connection once proven stays
  // so); the connection is busy until its reply went out.
  void head_done(bool proven, std::string device = {});
  // How the guard learns that a device was revoked: a connection still reading that device's request body
  // is then shut, however slowly the body keeps coming. Set once, before serving.
  void watch_devices(std::function<bool(const std::string& device)> paired);
  // The whole request, body included, has been read.
  void request_read();
  // The reply went out: the connection waits for its next head again, or is shut down when it is a
  // stranger's or its body was refused.
  void reply_done();
  // The request's body is refused: the connection is shut down once the reply is written.
  void close_after_reply();
  // Whether the connection has shown a valid device token.
  bool proven();
  // Whether the client closed (or reset) the connection; for a reply that only writes, a stream's.
  bool peer_gone() const;
  // The socket of the calling thread's connection, -1 outside one.
  int socket() const;

 private:
  enum class State { waiting, reading, answering, closing };
  struct Connection {
    State state = State::waiting;
    bool proven = false;
    bool close_after_reply = false;
    std::string address;  // its share key (reception.hpp)
    std::string device;   // whose token its latest head carried
    std::chrono::steady_clock::time_point opened;
    std::chrono::steady_clock::time_point since;
  };
  void run();
  void shut_revoked();                         // under mutex_
  void make_room(const std::string& address);  // under mutex_
  Connection* current();                       // under mutex_

  std::chrono::milliseconds head_limit_;
  std::size_t max_unproven_;
  std::size_t max_unproven_per_address_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<int, Connection> connections_;  // by fd; an fd here is open and served
  std::function<bool(const std::string&)> paired_ = [](const std::string&) { return true; };
  std::thread thread_;
};

}  // namespace vantro::daemon
