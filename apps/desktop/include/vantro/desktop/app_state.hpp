#pragma once
// The desktop's application state, handed to every command: how the engine is reached (decided once at
// start-up), the one engine handle and its hub, the open subscriptions, and the paths the user picked in
// this window (the only ones attachments may be prepared from).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "vantro/engine/engine.hpp"

namespace vantro::desktop {

enum class BackendMode { local, remote, unavailable };

struct BackendInfo {
  BackendMode mode = BackendMode::unavailable;
  std::optional<std::string> url{};
  std::optional<std::string> error{};
};

// {"mode":…,"url":…,"error":…}
std::string backend_info_json(const BackendInfo& info);

// One open subscription: the hub token to give back and which feed it is on.
struct Subscription {
  std::uint64_t token = 0;
  bool notices = false;
};

struct AppState {
  BackendInfo backend;
  std::shared_ptr<engine::EngineApi> engine;
  std::shared_ptr<engine::Hub> hub;

  std::mutex subscriptions_mutex;
  std::map<std::string, Subscription> subscriptions;

  // Paths the user chose in a dialog or that a paste stored, in their display form.
  std::mutex granted_mutex;
  std::set<std::string> granted_paths;

  // The state of an engine that could not be reached: the not-wired engine with its own hub.
  static std::shared_ptr<AppState> unavailable(BackendInfo backend);
  static std::shared_ptr<AppState> local(std::shared_ptr<engine::EngineApi> engine);
};

}  // namespace vantro::desktop
