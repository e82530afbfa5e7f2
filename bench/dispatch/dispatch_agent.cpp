// The engine as a one-message agent program, for dispatch_bench (or any harness with a chat-completions
// provider): from an empty home folder it configures one provider at the given base URL, opens a workspace,
// submits one message through the engine interface and exits when the turn ends (0 when it completed).
//
//   dispatch_agent --base-url URL [--home DIR] [--max-rounds N] [--message TEXT]
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "vantro/common/kept_secrets.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/engine/hub.hpp"

namespace {

using namespace vantro;
namespace fs = std::filesystem;

struct Args {
  std::string base_url;
  std::optional<fs::path> home;
  std::optional<unsigned> max_rounds;
  std::string message = "Run the commands you are given, one at a time.";
};

std::optional<Args> parse(int argc, char** argv) {
  Args args;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--base-url") args.base_url = value;
    else if (flag == "--home") args.home = value;
    else if (flag == "--max-rounds") args.max_rounds = static_cast<unsigned>(std::stoul(value));
    else if (flag == "--message") args.message = value;
    else return std::nullopt;
  }
  if (args.base_url.empty() || argc % 2 == 0) return std::nullopt;
  return args;
}

// One provider and nothing that would call it besides the turn (no model titles).
void configure(const fs::path& config_dir, const Args& args) {
  fs::create_directories(config_dir);
  std::ofstream(config_dir / "models.yaml")
      << "providers:\n  loop:\n    sdk: openai_chat\n    base_url: " << args.base_url
      << "\n    models:\n      m1: {tier: main}\n";
  std::ofstream config(config_dir / "config.yaml");
  config << "session:\n  auto_title: {enabled: false}\n";
  if (args.max_rounds) config << "limits:\n  max_rounds: " << *args.max_rounds << "\n";
}

int run(const fs::path& home, const Args& args) {
  configure(home / "config", args);
  const fs::path workspace = home / "ws";
  fs::create_directories(workspace);
  engine::BootstrapOptions options;
  options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
  options.object_gc = false;
  auto started = engine::engine_bootstrap(std::move(options));
  if (!started) {
    std::cerr << "start: " << started.error().message() << "\n";
    return 2;
  }
  engine::EngineApi& engine = *started->engine;
  auto opened = engine.session_open({.workspace = engine::api::workspace_selector::Path{workspace.string()}});
  if (!opened) {
    std::cerr << "session_open: " << opened.error().message.fallback << "\n";
    return 2;
  }
  const std::string session = opened->session.session_id.to_string();
  auto feed = engine.hub()->subscribe_session(session).receiver;
  auto ack = engine.submit(engine::api::Submission{
      "dispatch_agent", session, "1", {transcript::message_part::Text{args.message}}, engine::api::Delivery::queue});
  if (!ack) {
    std::cerr << "submit: " << ack.error().message.fallback << "\n";
    return 2;
  }
  std::optional<agent::TurnStatus> status;
  while (!status) {
    auto got = feed.recv({});
    if (got.status == common::RecvStatus::closed) return 2;
    if (!got.item) continue;
    if (const auto* end = std::get_if<agent::payload::TurnEnd>(&got.item->event->event.payload)) status = end->status;
  }
  const int code = *status == agent::TurnStatus{agent::turn_status::Completed{}} ? 0 : 1;
  // A home of the caller's is left as it is: the program ends without closing or freeing what the kernel
  // takes back. A temporary one is removed after the engine is gone.
  if (!args.home) return code;
  feed = {};
  engine::exit_after(std::move(*started), code);
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse(argc, argv);
  if (!args) {
    std::cerr << "usage: dispatch_agent --base-url URL [--home DIR] [--max-rounds N] [--message TEXT]\n";
    return 2;
  }
  // The provider is on loopback; a key is still looked up.
  ::setenv("VANTRO_LOOP_API_KEY", "loop-key", 0);
  common::keep_secrets_private();
  if (args->home) return run(*args->home, *args);
  std::string pattern = (fs::temp_directory_path() / "vantro-dispatch-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 2;
  const int code = run(pattern, *args);
  std::error_code ec;
  fs::remove_all(pattern, ec);
  return code;
}
