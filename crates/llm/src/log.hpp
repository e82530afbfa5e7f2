#pragma once
// Where this component's log events go: the "llm" stream's logger when one is registered,
// otherwise the default logger. Each event names its target first.

#include <spdlog/spdlog.h>

#include <string_view>

namespace vantro::llm::detail {

inline std::shared_ptr<spdlog::logger> llm_logger() {
  auto logger = spdlog::get("llm");
  return logger ? logger : spdlog::default_logger();
}

}  // namespace vantro::llm::detail
