#pragma once
// An HTTP status as the runtime texts show it: the code and its reason phrase ("404 Not Found").

#include <string>

#include "vantro/marketplace/http_client.hpp"

namespace vantro::marketplace::runtimes {

inline std::string status_text(long status) {
  std::string text = std::to_string(status);
  const auto reason = status_reason(status);
  if (!reason.empty()) text.append(" ").append(reason);
  return text;
}

}  // namespace vantro::marketplace::runtimes
