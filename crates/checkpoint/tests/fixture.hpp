#pragma once
// A workspace folder, a state database and a checkpoint service over them, with helpers to shape
// the folder and to read the shadow repository through the `git` program.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <vantro/testing/expected.hpp>
#include <vantro/testing/temp_dir.hpp>
#include "vantro/checkpoint/router.hpp"
#include "vantro/checkpoint/service.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/open.hpp"
#include "vantro/store/session.hpp"

namespace vantro::checkpoint::test_support {

using vantro::testing::must;
namespace fs = std::filesystem;

inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class CheckpointTest : public ::testing::Test {
 protected:
  explicit CheckpointTest(std::shared_ptr<const common::Clock> clock = common::system_clock()) {
    fs::create_directories(root());
    db = std::make_shared<state::StateDb>(must(store::open_state_db(tmp.path() / "state.db")), std::move(clock));
    workspace = must(db->workspace_open_path(root(), std::nullopt, std::nullopt)).workspace;
    router = std::make_shared<CheckpointRouter>(tmp.path(), db, rules());
  }

  virtual SnapshotRules rules() const { return SnapshotRules::defaults(); }

  fs::path root() const { return tmp.path() / "ws"; }
  std::string folder() const { return root().string(); }
  fs::path write(const std::string& rel, const std::string& text) const {
    return tmp.write(fs::path("ws") / rel, text);
  }
  std::string read(const std::string& rel) const { return read_file(root() / rel); }

  std::shared_ptr<CheckpointService> service() { return must(router->service_for(workspace.workspace_id, root())); }
  fs::path shadow() const { return router->shadow_repository(workspace.workspace_id); }
  // `git` run against the shadow repository.
  std::string git(const std::string& args) const { return run("git --git-dir='" + shadow().string() + "' " + args); }

  store::SessionRow new_session() {
    return must(db->with([&](auto& conn, auto& clock) {
      return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = workspace.workspace_id});
    }));
  }

  testing::TempDir tmp;
  std::shared_ptr<state::StateDb> db;
  store::WorkspaceRow workspace;
  std::shared_ptr<CheckpointRouter> router;
};

}  // namespace vantro::checkpoint::test_support
