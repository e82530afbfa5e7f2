#pragma once
// The daemon's command line: serving (the default) and the device chores that work on its files.

#include <expected>
#include <string>
#include <vector>

namespace vantro::daemon {

struct CommandLine {
  enum class Action { serve, pair, devices, revoke, help };
  Action action = Action::serve;
  std::string host = "127.0.0.1";
  int port = 7843;
  bool plain_http = false;
  std::string device_id;  // for revoke
};

inline constexpr const char* kUsage =
    "usage: vantro-daemon [serve] [--listen HOST:PORT] [--plain-http]\n"
    "       vantro-daemon pair             print a one-time pairing secret\n"
    "       vantro-daemon devices          list the paired devices\n"
    "       vantro-daemon revoke DEVICE_ID revoke a device's token\n";

// The arguments after the program name; a text naming the first one it does not take.
[[nodiscard]] std::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args);

}  // namespace vantro::daemon
