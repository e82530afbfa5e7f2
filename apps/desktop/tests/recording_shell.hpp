#pragma once
// A stand-in for the window: work runs at once on the caller's thread, channel messages and window actions
// are recorded.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vantro/desktop/shell.hpp"

namespace vantro::desktop {

class RecordingShell : public Shell {
 public:
  void spawn(std::function<void()> work) override { work(); }
  void push(std::uint64_t channel, std::string text) override {
    {
      std::lock_guard lock(mutex);
      pushed[channel].push_back(std::move(text));
    }
    arrived.notify_all();
  }
  // The channel's messages once it has at least `count` (subscriptions push from threads of their own).
  std::vector<std::string> wait_pushed(std::uint64_t channel, std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return pushed[channel].size() >= count; });
    return pushed[channel];
  }
  std::expected<void, std::string> start_dragging() override { return record("drag"); }
  std::expected<void, std::string> toggle_maximize() override { return record("maximize"); }
  std::expected<void, std::string> apply_appearance(Appearance appearance) override {
    return record("appearance " + std::to_string(static_cast<int>(appearance)));
  }
  std::expected<void, std::string> open_uri(const std::string& uri) override { return record("open " + uri); }
  std::expected<void, std::string> show_file(const std::filesystem::path& path) override {
    return record("show " + path.string());
  }
  void pick(const PickFilesRequest&, std::function<void(std::vector<std::filesystem::path>)> done) override {
    record("pick");
    done(picked);
  }

  std::expected<void, std::string> record(std::string action) {
    std::lock_guard lock(mutex);
    actions.push_back(std::move(action));
    return {};
  }

  std::mutex mutex;
  std::condition_variable arrived;
  std::map<std::uint64_t, std::vector<std::string>> pushed;
  std::vector<std::string> actions;
  std::vector<std::filesystem::path> picked;
};

}  // namespace vantro::desktop
