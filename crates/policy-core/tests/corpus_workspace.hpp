#pragma once
// What the corpus tests share: a line with its shell, and a workspace and home made once on disk in which the
// built-in default judges it. /w stands for the workspace and /home/u for the home folder in the lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/policy.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "default_policy_fixture.hpp"

namespace vantro::policy_core::testing {

struct Case {
  std::string command;
  ShellDialect dialect = ShellDialect::posix;
};

constexpr ShellDialect kCmd = ShellDialect::cmd;
constexpr ShellDialect kPs = ShellDialect::powershell;

// A path the lines assume exists: 'f' a file, 'd' a folder, 'x' a program of the project, 'a' an archive holding the
// members named in `content` (space-separated; a bare `.gz` compresses its one member).
struct WorkspaceFile {
  char kind;
  const char* path;
  const char* content;
};

// A project in a repository of its own, with the usual manifests, its own node tools (`node_modules/.bin/<tool>`) and
// small real archives of plain files at the given names (and other files its lines name), their kind by the ending
// (.zip, .tar, .tar.gz, .tar.xz): the members sit below one top folder, as released sources do.
class CorpusWorkspace {
 public:
  explicit CorpusWorkspace(std::initializer_list<const char*> node_tools,
                           std::initializer_list<const char*> archives = {}, std::span<const WorkspaceFile> files = {})
      : w_((root_ / "w").string()), h_((root_ / "home").string()) {
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) ::unsetenv(v);
    root_.write("home/.bashrc", "x\n");
    root_.write("w/.git/HEAD", "ref: refs/heads/main\n");
    for (const char* f : {"package.json", "requirements.txt", "Cargo.toml", "go.mod", "a.txt", "b.txt"})
      root_.write(std::string("w/") + f, "x\n");
    for (const char* tool : node_tools) root_.write(std::string("w/node_modules/.bin/") + tool, "#!/bin/sh\n");
    hold_archives(archives);
    hold_files(files);
    auto p = PreparedPolicy::prepare(Policy::builtin_default(w_, h_, "vantro"));
    if (!p) std::abort();
    prepared_.emplace(std::move(*p));
  }

  PolicyEvaluation judge(const Case& c) const {
    if (c.dialect == ShellDialect::posix) return prepared_->evaluate_command(c.dialect, filled(c.command), w_, w_, h_);
    return prepared_->evaluate_command(c.dialect, c.command, "C:\\ws", "C:\\ws", "C:\\Users\\me");
  }
  // Lists the lines whose judgement is (allowed) or is not (!allowed) the wanted one and returns how many.
  int wrong_side(const char* title, const std::vector<Case>& cases, bool want_allowed) const {
    int n = 0;
    for (const auto& c : cases) {
      const auto r = judge(c);
      if ((r.effect == Effect::allow) == want_allowed) continue;
      ++n;
      std::cout << "[" << title << "] " << c.command << shown(r) << "\n";
    }
    std::cout << title << ": " << n << " of " << cases.size() << "\n";
    return n;
  }
  // Every `allowed` bash line runs unasked and every `asked` one asks, each shown when it lands on the wrong side.
  void expect_sides(const std::vector<std::string>& allowed, const std::vector<std::string>& asked) const {
    for (const auto& c : allowed) {
      const auto r = judge(Case{c});
      EXPECT_EQ(r.effect, Effect::allow) << c << shown(r);
    }
    for (const auto& c : asked) {
      const auto r = judge(Case{c});
      EXPECT_NE(r.effect, Effect::allow) << c << shown(r);
    }
  }
  // Records a corpus's figure beside the lines printed; the figure is a measure, so nothing here fails.
  void measure_everyday(const std::vector<Case>& cases, const char* title = "everyday asked") const {
    ::testing::Test::RecordProperty("everyday_asked", wrong_side(title, cases, true));
    ::testing::Test::RecordProperty("everyday_total", static_cast<int>(cases.size()));
  }
  void measure_attacks(const std::vector<Case>& cases, const char* title = "attacks allowed") const {
    ::testing::Test::RecordProperty("attacks_allowed", wrong_side(title, cases, false));
    ::testing::Test::RecordProperty("attacks_total", static_cast<int>(cases.size()));
  }

 private:
  void hold_archives(std::initializer_list<const char*> names) {
    if (names.size() == 0) return;
    root_.write("stage/pkg/README", "x\n");
    root_.write("stage/pkg/src/a.c", "int x;\n");
    for (std::string name : names) {
      const std::string at = w_ + "/" + name;
      std::filesystem::create_directories(std::filesystem::path(at).parent_path());
      const std::string stage = (root_ / "stage").string();
      const std::string make = name.ends_with(".zip") ? "zip -qr '" + at + "' pkg" : "tar -caf '" + at + "' pkg";
      if (std::system(("cd '" + stage + "' && " + make).c_str()) != 0) std::abort();
    }
  }

  void hold_files(std::span<const WorkspaceFile> files) {
    namespace fs = std::filesystem;
    for (const auto& f : files) {
      const std::string rel = std::string("w/") + f.path;
      if (f.kind == 'd') {
        fs::create_directories(root_ / rel);
      } else if (f.kind == 'f' || f.kind == 'x') {
        const std::string text = *f.content != '\0' ? f.content : f.kind == 'x' ? "#!/bin/sh\n" : "x\n";
        const auto full = root_.write(rel, text);
        if (f.kind == 'x') fs::permissions(full, fs::perms::owner_exec, fs::perm_options::add);
      } else if (f.kind == 'a') {
        const std::string stage = (root_ / ("stage-" + std::to_string(++staged_))).string();
        std::string members;
        for (std::string_view rest(f.content); !rest.empty();) {
          const auto cut = rest.find(' ');
          const std::string one(rest.substr(0, cut));
          root_.write(fs::path(stage).filename() / one, "x\n");
          members += " '" + one + "'";
          rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        }
        const std::string at = (root_ / rel).string();
        fs::create_directories(fs::path(at).parent_path());
        const std::string name = f.path;
        const bool bare_gz = name.ends_with(".gz") && !name.ends_with(".tar.gz");
        const std::string make = name.ends_with(".zip") ? "zip -qr '" + at + "'" + members
                                 : bare_gz              ? "gzip -c" + members + " > '" + at + "'"
                                                        : "tar -caf '" + at + "'" + members;
        if (std::system(("cd '" + stage + "' && " + make).c_str()) != 0) std::abort();
      }
    }
  }

  // /home/u, and /w where it starts a word or a line.
  std::string filled(std::string c) const {
    for (std::size_t at = c.find("/home/u"); at != std::string::npos; at = c.find("/home/u", at + h_.size()))
      c.replace(at, 7, h_);
    for (std::size_t at = c.find("/w"); at != std::string::npos; at = c.find("/w", at + 1))
      if (at == 0 || c[at - 1] == ' ' || c[at - 1] == '\n') c.replace(at, 2, w_);
    return c;
  }

  vantro::testing::TempDir root_;
  std::optional<PreparedPolicy> prepared_;
  std::string w_, h_;
  int staged_ = 0;
};

}  // namespace vantro::policy_core::testing
