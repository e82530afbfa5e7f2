#pragma once

#include <functional>
#include <string_view>

namespace vantro::credential {

enum class LogLevel { Info, Warn, Error };

// Where the credential layer's few notices go; the program points this at its logger. Messages never
// hold a secret. Without a sink, notices go to standard error.
using LogSink = std::function<void(LogLevel, std::string_view)>;
void set_log_sink(LogSink sink);

}  // namespace vantro::credential
