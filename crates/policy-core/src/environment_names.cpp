// The names a command's environment holds, read once.
#include "vantro/policy_core/environment_names.hpp"

#include <mutex>

#include "vantro/common/child_env.hpp"

namespace vantro::policy_core {
namespace {

struct Held {
  std::mutex mutex;
  std::shared_ptr<const EnvironmentNames> names;
};

Held& held() {
  static Held h;
  return h;
}

EnvironmentNames read_names() {
  EnvironmentNames names;
  for (const std::string& entry : common::child_environment(common::ChildEnvOptions{}))
    names.push_back(entry.substr(0, entry.find('=')));
  // A confined child is given its own temporary folder.
  names.emplace_back("TMPDIR");
  return names;
}

}  // namespace

std::shared_ptr<const EnvironmentNames> environment_names() {
  Held& h = held();
  const std::lock_guard lock(h.mutex);
  if (!h.names) h.names = std::make_shared<const EnvironmentNames>(read_names());
  return h.names;
}

void set_environment_names(EnvironmentNames names) {
  Held& h = held();
  auto fixed = std::make_shared<const EnvironmentNames>(std::move(names));
  const std::lock_guard lock(h.mutex);
  h.names = std::move(fixed);
}

}  // namespace vantro::policy_core
