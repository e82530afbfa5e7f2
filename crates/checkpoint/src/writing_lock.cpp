#include "writing_lock.hpp"

#include <map>

namespace vantro::checkpoint::detail {

std::shared_ptr<std::mutex> writing_lock_for(const std::string& folder) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  std::lock_guard lock(registry_mutex);
  for (auto it = registry.begin(); it != registry.end();) it = it->second.expired() ? registry.erase(it) : ++it;
  auto& slot = registry[folder];
  auto held = slot.lock();
  if (!held) {
    held = std::make_shared<std::mutex>();
    slot = held;
  }
  return held;
}

}  // namespace vantro::checkpoint::detail
