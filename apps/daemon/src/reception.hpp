#pragma once
// Accepted connections wait here, all of them on one thread, until their TLS handshake is done and their
// first request head has arrived; only then does a worker serve them. A silent or trickling stranger thus
// holds no worker, and a device's new connection is never pushed out by strangers while it is still
// shaking hands and so cannot show its token. What strangers can hold here is bounded by shares: each
// remote address (an IPv6 one by its /64) may have `per_address` connections waiting, and one more from it
// shuts that address's oldest, so a flood from one address never cuts another's connection; past
// `max_waiting` in all, the oldest of the address holding the most is shut, so a flood from many addresses
// never cuts a lone connection either. The shares hold from the accept on, for connections the thread has
// not taken up yet too: a flood faster than the handshakes holds few sockets, and another address's new
// connection never waits behind thousands of them. A connection whose head has not come within
// `head_limit` of its accept is shut as well. One whose head came while no worker can take it stays here,
// counted in the shares, until one can: the reception never waits for a worker.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/types.h>

#include "vantro/common/unique_fd.hpp"

namespace vantro::daemon {

// The share key of a connection's peer: its IPv4 address (a mapped one too), or the /64 of an IPv6 one.
std::string address_key(int fd);

// A connection whose head has arrived, for a worker.
struct Arrival {
  int fd = -1;
  SSL* ssl = nullptr;  // the worker frees it; null for plain HTTP
  std::string early;   // what was read past the handshake: the head, and maybe the start of the body
};

struct ReceptionLimits {
  std::chrono::milliseconds head_limit;
  std::size_t max_waiting;
  std::size_t per_address;
};

class Reception {
 public:
  // Takes the arrival and answers true, or answers false and leaves it when no worker can take it now.
  using Serve = std::function<bool(Arrival&)>;

  // `tls` null receives plain HTTP; it outlives the reception.
  Reception(ReceptionLimits limits, SSL_CTX* tls, Serve serve);
  ~Reception();
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  // Takes over an accepted socket; any thread.
  void admit(int fd);
  // Shuts every waiting connection and joins the thread.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting;
  enum class Step { wait, arrived, failed };

  void run();
  void take_admitted();
  Step advance(Waiting& waiting);
  Step read_head(Waiting& waiting);
  int poll_waiting();
  bool hand_on(Waiting& waiting);
  void drop(std::list<Waiting>::iterator it);

  ReceptionLimits limits_;
  SSL_CTX* tls_;
  Serve serve_;
  common::UniqueFd wake_;  // an eventfd that `admit` and `stop` make readable
  std::mutex mutex_;
  struct Admitted {
    int fd;
    std::string address;
  };
  std::vector<Admitted> admitted_;  // under mutex_, in the order of their accept
  bool stopping_ = false;           // under mutex_
  std::list<Waiting> waiting_;      // the thread's own, in the order of their accept
  std::thread thread_;
};

}  // namespace vantro::daemon
