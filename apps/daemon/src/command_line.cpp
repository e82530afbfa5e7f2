#include "command_line.hpp"

#include <charconv>

namespace vantro::daemon {
namespace {

// "HOST:PORT", "[V6]:PORT".
bool parse_listen(const std::string& text, CommandLine& out) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = 0;
  const char* begin = text.data() + colon + 1;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(begin, end, port);
  if (ec != std::errc{} || stop != end || port < 0 || port > 65535) return false;
  out.host = std::move(host);
  out.port = port;
  return true;
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  std::size_t i = 0;
  if (i < args.size() && !args[i].starts_with("-")) {
    const auto& word = args[i++];
    if (word == "serve") {
      line.action = CommandLine::Action::serve;
    } else if (word == "pair") {
      line.action = CommandLine::Action::pair;
    } else if (word == "devices") {
      line.action = CommandLine::Action::devices;
    } else if (word == "revoke" && i < args.size()) {
      line.action = CommandLine::Action::revoke;
      line.device_id = args[i++];
    } else {
      return std::unexpected("unknown command: " + word);
    }
  }
  for (; i < args.size(); ++i) {
    if (args[i] == "--plain-http") {
      line.plain_http = true;
    } else if (args[i] == "--listen" && i + 1 < args.size() && parse_listen(args[i + 1], line)) {
      ++i;
    } else if (args[i] == "--help" || args[i] == "-h") {
      line.action = CommandLine::Action::help;
    } else {
      return std::unexpected("unknown or incomplete argument: " + args[i]);
    }
  }
  return line;
}

}  // namespace vantro::daemon
