#pragma once
// The storing of a call's start, run by a tool that starts held (Tool::starts_held) once its work is readied
// and before any of it runs: the readying (a command's supervisor and confinement) goes on meanwhile.

#include <functional>
#include <optional>
#include <utility>

namespace vantro::tool_api {

class StartGate {
 public:
  explicit StartGate(std::function<bool()> store) : store_(std::move(store)) {}

  // Stores the start the first time; true when the call may run.
  [[nodiscard]] bool pass() {
    if (!verdict_) verdict_ = std::exchange(store_, nullptr)();
    return *verdict_;
  }
  bool passed() const { return verdict_.has_value(); }

 private:
  std::function<bool()> store_;
  std::optional<bool> verdict_;
};

}  // namespace vantro::tool_api
