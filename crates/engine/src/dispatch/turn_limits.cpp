#include "turn_limits.hpp"

#include <memory>

#include "vantro/engine/config_service.hpp"
#include "vantro/engine/dispatcher.hpp"
#include "vantro/engine/router.hpp"

namespace vantro::engine {

void apply_turn_limits(agent::RunServices& services, const config::AppConfig& config) {
  services.max_result_chars = config.tools.max_result_chars;
  services.timeout_secs = config.tools.timeout_secs;
  services.task_wait_secs = config.limits.task_wait_secs;
  services.max_rounds = config.limits.max_rounds;
  services.max_depth = config.limits.max_depth;
  services.compact_ratio = config.context.compact_ratio;
  services.tail_turns = config.context.tail_turns;
  services.overflow_retries = config.context.overflow_retries;
}

std::shared_ptr<const agent::RunServices> Dispatcher::turn_services() const {
  const auto snapshot = router_ ? router_->config() : nullptr;
  if (!snapshot) return services_;
  auto services = std::make_shared<agent::RunServices>(*services_);
  apply_turn_limits(*services, snapshot->config);
  return services;
}

std::shared_ptr<const agent::RunServices> Dispatcher::turn_services(const SessionLockGuard& lock) const {
  auto services = std::make_shared<agent::RunServices>(*turn_services());
  services->store = services->store.fenced(lock.fence());
  return services;
}

}  // namespace vantro::engine
