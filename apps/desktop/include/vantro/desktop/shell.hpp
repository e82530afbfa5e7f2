#pragma once
// What the command table needs from the window it serves: a worker to run slow commands on, the page's
// channels, the main window's few operations, the system opener and the file dialog. The GTK window
// implements it; tests use a recording stand-in. Every member may be called from any thread unless it
// says otherwise.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantro::desktop {

enum class Appearance { light, dark, system };

struct PickFileFilter {
  std::string name;
  std::vector<std::string> extensions{};
};
struct PickFilesRequest {
  bool multiple = false;
  bool directory = false;
  std::vector<PickFileFilter> filters{};
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs `work` off the window thread (a small pool); the work answers its invocation itself.
  virtual void spawn(std::function<void()> work) = 0;
  // The same for work that may take minutes (downloads, installs, uploads, Git remotes, model calls): it
  // runs beside the other work, which never waits behind it.
  virtual void spawn_long(std::function<void()> work) { spawn(std::move(work)); }
  // Sends one compact JSON message to the page's channel `channel`; a channel the page closed drops it.
  virtual void push(std::uint64_t channel, std::string text) = 0;
  // Window operations on the main window; "找不到主窗口" when there is none.
  virtual std::expected<void, std::string> start_dragging() = 0;
  virtual std::expected<void, std::string> toggle_maximize() = 0;
  // Applies the appearance to the main window; no window is not a failure.
  virtual std::expected<void, std::string> apply_appearance(Appearance appearance) = 0;
  // Hands an already checked URL to the system's default handler (never through a shell).
  virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
  // Shows a file to the user in the system's file manager (never through a shell).
  virtual std::expected<void, std::string> show_file(const std::filesystem::path& path) = 0;
  // Shows the native file dialog; `done` gets the chosen paths (empty when cancelled), on any thread.
  virtual void pick(const PickFilesRequest& request, std::function<void(std::vector<std::filesystem::path>)> done) = 0;
};

}  // namespace vantro::desktop
