#pragma once
// One program per home. The first start takes an exclusive flock on "instance.lock" in the data folder and
// listens on the unix socket "instance.sock" beside it; a later start finds the lock taken, hands its
// activation (arguments and working folder) through the socket and exits. The kernel drops the flock with
// the process, so a primary killed with SIGKILL leaves no live lock, only a socket file that the next primary
// replaces. Decided before any engine work, so a second start never opens the home's stores.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vantro::desktop {

// What a second start hands over. Its arguments have no effect on the primary beyond being heard.
struct Activation {
  std::vector<std::string> args;
  std::string cwd;
};

// Held by the primary for the life of the process. Destroying it stops listening, removes the socket file
// and then releases the lock (in that order: a later primary's socket is never removed).
class PrimaryInstance {
 public:
  struct Held;  // the folder, the lock, the listening socket and the starts being heard
  explicit PrimaryInstance(std::unique_ptr<Held> held);
  PrimaryInstance(PrimaryInstance&&) noexcept;
  PrimaryInstance& operator=(PrimaryInstance&&) noexcept;
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;
  ~PrimaryInstance();

  // Hears later starts on the default main context: `activated` runs on its thread once a start's whole
  // activation arrived, and that start is then told so. Calling it again replaces the callback.
  void listen(std::function<void(Activation)> activated);
  // Stops hearing later starts: they wait for the lock, and become the primary once this one is gone.
  void stop_listening();

 private:
  std::unique_ptr<Held> held_;
};

// The activation was handed to the primary, which confirmed it.
struct HandedOver {};

using InstanceClaim = std::variant<PrimaryInstance, HandedOver>;

// Why no claim could be made. `elsewhere`: another process holds the lock but took no activation in time
// (this start must not go on); otherwise the lock itself could not be had (an unwritable home).
struct ClaimError {
  bool elsewhere = false;
  std::string message;
};

// Becomes the primary of `folder` (created when missing), or hands `activation` to the primary there. A
// primary still starting (lock taken, socket not yet listening) or one that dies meanwhile is waited for up
// to `patience`. The error's text names the file and the failure.
[[nodiscard]] std::expected<InstanceClaim, ClaimError> claim_instance(const std::filesystem::path& folder,
                                                                      const Activation& activation,
                                                                      std::chrono::milliseconds patience);

}  // namespace vantro::desktop
