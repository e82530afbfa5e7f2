#pragma once
// A temporary home with the four engine folders, a workspace and a grants store, and a log that
// keeps its lines.
#include <stdlib.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/permissions/evaluator.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::permissions::testing {

// The arguments of a shell call running `command`.
inline std::string shell(std::string_view command) {
  return R"({"command":)" + codec::to_json(codec::JsonDocument(command)) + "}";
}

struct PolicyHome {
  vantro::testing::TempDir root;
  config::AppDirs dirs;
  std::filesystem::path home, workspace;
  std::shared_ptr<GrantStore> grants;
  common::SessionId session = common::SessionId::generate();
  std::shared_ptr<std::vector<PolicyLogLine>> lines = std::make_shared<std::vector<PolicyLogLine>>();

  PolicyHome() {
    home = root / "home";
    workspace = home / "ws";
    dirs = {home / ".config" / "vantro", home / ".local" / "share" / "vantro", home / ".local" / "state" / "vantro",
            home / ".cache" / "vantro"};
    std::filesystem::create_directories(workspace);
    std::filesystem::create_directories(dirs.config_dir);
    ::setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) ::unsetenv(v);
    grants = std::make_shared<GrantStore>(dirs, "devbox");
  }

  EvaluatorOptions options(ShellBackend backend = ShellBackend::Posix) const {
    EvaluatorOptions o;
    o.shell_backend = backend;
    o.dirs = dirs;
    o.grants = grants;
    o.log = [lines = lines](const PolicyLogLine& l) { lines->push_back(l); };
    return o;
  }

  PolicyRequest call(std::string tool, std::string args, PolicyRisk risk = PolicyRisk::Write) const {
    PolicyRequest r;
    r.tool = std::move(tool);
    r.args = std::move(args);
    r.risk = risk;
    r.cwd = workspace;
    r.workspace = workspace;
    r.session_id = session;
    r.turn_id = common::TurnId::generate();
    return r;
  }
};

}  // namespace vantro::permissions::testing
