#pragma once
// The desktop's application state, handed to every command: how the engine is reached (decided once at
// start-up), the one engine handle and its hub, the open subscriptions, and the paths the user picked or dropped in
// this window (the only ones attachments may be prepared from).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "vantro/desktop/updater_settings.hpp"
#include "vantro/engine/engine.hpp"

namespace vantro::desktop::remote {
class RemoteEngine;
}

namespace vantro::desktop {

enum class BackendMode { local, remote, unavailable };

struct BackendInfo {
  BackendMode mode = BackendMode::unavailable;
  std::optional<std::string> url{};
  std::optional<std::string> error{};
  // The language the user's session names (LC_ALL, LC_MESSAGES, LANG), for the page's first choice.
  std::optional<std::string> locale{};
};

// {"mode":…,"url":…,"error":…}, then "locale" when known.
std::string backend_info_json(const BackendInfo& info);

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
std::optional<std::string> system_locale();

// One open subscription: the thread that forwards its feeds to the page, and in remote mode the session
// whose daemon stream it holds.
struct Subscription {
  std::shared_ptr<std::jthread> forwarder;
  std::optional<std::string> remote_session{};
};

struct AppState {
  BackendInfo backend;
  std::shared_ptr<engine::EngineApi> engine;
  std::shared_ptr<engine::Hub> hub;
  // In remote mode the same object as `engine`, for what only the remote client has.
  std::shared_ptr<remote::RemoteEngine> remote;

  std::mutex subscriptions_mutex;
  std::map<std::string, Subscription> subscriptions;

  // Paths the user chose in a dialog, dropped on the window or that a paste stored, in their display form.
  std::mutex granted_mutex;
  std::set<std::string> granted_paths;

  // The self-updater's settings (the build's; tests point them elsewhere) and its one install at a time.
  UpdaterSettings updater = build_updater_settings();
  std::atomic<bool> update_installing = false;

  // The state of an engine that could not be reached: the not-wired engine with its own hub.
  static std::shared_ptr<AppState> unavailable(BackendInfo backend);
  static std::shared_ptr<AppState> local(std::shared_ptr<engine::EngineApi> engine);
  static std::shared_ptr<AppState> connected(std::shared_ptr<remote::RemoteEngine> engine);
};

// The backend as it is now: in remote mode the daemon's address and its last transport error.
BackendInfo current_backend(const AppState& state);

// Lets attachments be prepared from `path` (a display form) from now on.
void grant_path(AppState& state, const std::string& path);
// Whether the user handed `path` over (chosen, dropped or pasted).
bool is_granted(AppState& state, const std::string& path);

}  // namespace vantro::desktop
