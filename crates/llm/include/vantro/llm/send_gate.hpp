#pragma once
// What must hold before a request's body leaves, such as the caller's log being on the disk: the wait runs in
// the transport once the body is built and the head sent, so that the two overlap.

#include <functional>
#include <memory>
#include <utility>

namespace vantro::llm {

class SendGate {
 public:
  // `wait` answers whether the request may go; it runs at most once, on the thread that sends.
  explicit SendGate(std::function<bool()> wait) : wait_(std::move(wait)) {}

  // Runs the wait on the first call; every later call (a retry's) answers what it answered.
  bool pass() {
    if (wait_) open_ = std::exchange(wait_, nullptr)();
    return open_;
  }
  // Whether the wait ran and said yes.
  bool passed() const { return !wait_ && open_; }
  // Whether the wait ran and said no.
  bool refused() const { return !wait_ && !open_; }

 private:
  std::function<bool()> wait_;
  bool open_ = false;
};
using SendGatePtr = std::shared_ptr<SendGate>;

// No gate lets the request go at once.
inline bool pass_gate(const SendGatePtr& gate) { return !gate || gate->pass(); }

}  // namespace vantro::llm
