#pragma once

#include <string_view>

#include "vantro/credential/log_sink.hpp"

namespace vantro::credential::detail {

void log(LogLevel level, std::string_view message);

}  // namespace vantro::credential::detail
