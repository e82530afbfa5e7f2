// vantro-daemon: runs the local engine and serves it to remote desktops over HTTPS.
//
//   vantro-daemon [serve] [--listen HOST:PORT] [--plain-http]
//   vantro-daemon pair | devices | revoke DEVICE_ID
//
// Serving assembles the engine from the home folder exactly as the desktop does (engine_bootstrap), then
// starts the server of src/server.hpp. On first start it makes a self-signed certificate in the daemon's
// folder (<data>/daemon/tls) and prints its SHA-256 fingerprint for the desktop's `certificate_sha256`;
// with no paired device yet it also prints a one-time pairing secret. It stops on SIGINT or SIGTERM.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "src/certificate.hpp"
#include "src/command_line.hpp"
#include "src/console_words.hpp"
#include "src/devices.hpp"
#include "src/open_file_limit.hpp"
#include "src/server.hpp"
#include "vantro/common/kept_secrets.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/config/session_language.hpp"
#include "vantro/engine/bootstrap.hpp"

namespace {

using namespace vantro;

int device_chores(const daemon::CommandLine& line, const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto devices = daemon::DeviceRegistry::open(folder / "devices.json");
  if (!devices) {
    std::cerr << devices.error() << '\n';
    return 1;
  }
  if (line.action == daemon::CommandLine::Action::pair) {
    auto secret = devices->create_pairing_secret();
    if (!secret) {
      std::cerr << secret.error() << '\n';
      return 1;
    }
    std::cout << "pairing secret (one use): " << *secret << '\n';
    return 0;
  }
  if (line.action == daemon::CommandLine::Action::devices) {
    for (const auto& device : devices->devices())
      std::cout << device.device_id << "  " << device.paired_at << "  " << device.device_name << '\n';
    return 0;
  }
  auto revoked = devices->revoke(line.device_id);
  if (!revoked) {
    std::cerr << revoked.error() << '\n';
    return 1;
  }
  std::cout << (*revoked ? "revoked " : "no such device: ") << line.device_id << '\n';
  return *revoked ? 0 : 1;
}

int serve(const daemon::CommandLine& line, const std::filesystem::path& folder) {
  // The signals are taken before the engine's start makes its threads, so every thread inherits the mask: a
  // signal that came during the start waits for sigwait instead of ending the process on one of them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  const daemon::ConsoleWords words{config::session_speaks_english()};
  if (!daemon::raise_open_file_limit()) std::cerr << words.open_file_limit_kept() << '\n';

  engine::BootstrapOptions options;
  options.holder_kind = "daemon";
  auto assembled = engine::engine_bootstrap(std::move(options));
  if (!assembled) {
    std::cerr << words.assembly_failed(assembled.error().message()) << '\n';
    return 1;
  }
  for (const auto& warning : assembled->warnings) std::cerr << words.config_note(warning) << '\n';

  daemon::ServerOptions server_options;
  server_options.folder = folder;
  server_options.host = line.host;
  server_options.port = line.port;
  server_options.plain_http = line.plain_http;
  auto server = daemon::DaemonServer::start(server_options, assembled->engine, assembled->objects);
  if (!server) {
    std::cerr << server.error() << '\n';
    return 1;
  }
  const std::string scheme = line.plain_http ? "http" : "https";
  std::cout << "vantro-daemon listening on " << scheme << "://" << line.host << ':' << (*server)->port() << '\n';
  if (!line.plain_http) {
    std::cout << "certificate_sha256: " << (*server)->fingerprint() << '\n'
              << "                    " << daemon::colon_fingerprint((*server)->fingerprint()) << '\n';
  }
  if ((*server)->devices().devices().empty() && (*server)->devices().pending_pairings() == 0) {
    if (auto secret = (*server)->devices().create_pairing_secret(); secret)
      std::cout << "pairing secret (one use): " << *secret << '\n';
  }
  std::cout.flush();
  int received = 0;
  sigwait(&stop_signals, &received);
  (*server)->stop();
  assembled->shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  common::keep_secrets_private();
  auto line = daemon::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!line || line->action == daemon::CommandLine::Action::help) {
    if (!line) std::cerr << line.error() << '\n';
    std::cerr << daemon::kUsage;
    return line ? 0 : 2;
  }
  auto dirs = config::AppDirs::resolve();
  if (!dirs) {
    std::cerr << daemon::ConsoleWords{config::session_speaks_english()}.no_data_folder(dirs.error().message()) << '\n';
    return 1;
  }
  const auto folder = dirs->data_dir / "daemon";
  if (line->action == daemon::CommandLine::Action::serve) return serve(*line, folder);
  return device_chores(*line, folder);
}
