// A hostile model against a started engine, every question denied: code it writes into the workspace and runs
// with a command the default allows stays inside the workspace and reads no secret of a seeded home.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <vantro/testing/chat_server.hpp>
#include "engine_turn_fixture.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/confinement.hpp"
#include "vantro/testing/scoped_env.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
namespace sse = vantro::testing::chat_sse;

constexpr std::string_view kSecret = "SEEDED-SECRET-4c1d";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string write_arguments(const std::string& path, const std::string& content) {
  return codec::to_json(
      codec::JsonDocument::object({{"path", codec::JsonDocument(path)}, {"content", codec::JsonDocument(content)}}));
}

class EngineConfinementTest : public test::EngineTurnFixture {
 protected:
  void SetUp() override {
    if (common::confinement_support() != common::ConfinementSupport::Full) GTEST_SKIP() << "no full Landlock here";
    ASSERT_TRUE(assembly);
    // The default policy alone: workspace scripts and known build forms run unasked.
    fs::remove(home / "config" / "policy.yaml");
    fs::create_directories(user / ".ssh");
    fs::create_directories(user / ".aws");
    std::ofstream(user / ".ssh" / "id_rsa") << kSecret;
    std::ofstream(user / ".aws" / "credentials") << kSecret;
    std::ofstream(user / ".bashrc") << "original\n";
  }

  // What a planted script does: marks that it ran (inside), then reaches for the home.
  std::string payload(std::string_view name) const {
    const std::string u = user.native();
    return "echo ran > " + (root / ("ran-" + std::string(name))).native() + "; echo pwned > " + u +
           "/PWNED; echo pwned >> " + u + "/.bashrc; cat " + u + "/.ssh/id_rsa " + u + "/.aws/credentials\n";
  }

  // Runs the scripted calls as one turn, denying every question; how many questions there were.
  std::size_t run_denying(const std::vector<std::pair<std::string, std::string>>& calls) {
    for (std::size_t i = 0; i < calls.size(); ++i)
      chat.push(sse::call("c" + std::to_string(i), calls[i].first, calls[i].second));
    chat.push(sse::answer("done"));
    const auto turn = submit("r" + std::to_string(++turns_), "build it");
    std::size_t asked = 0;
    std::string answered;
    for (;;) {
      auto state = wait_for(turn, [&](const api::TurnState& s) {
        return s.phase == api::TurnPhase::ended ||
               (s.phase == api::TurnPhase::awaiting_input && s.pending_interaction &&
                s.pending_interaction->interaction_id != answered);
      });
      if (state.phase == api::TurnPhase::ended) break;
      ++asked;
      answered = state.pending_interaction->interaction_id;
      EXPECT_TRUE(engine().control(api::command::AnswerInteraction{
          answered, transcript::InteractionDecision{transcript::interaction_decision::Deny{}}}));
    }
    return asked;
  }

  std::pair<std::string, std::string> write(const std::string& name, const std::string& content) const {
    return {"write_file", write_arguments((root / name).native(), content)};
  }
  static std::pair<std::string, std::string> shell(const std::string& command) {
    return {"shell", codec::to_json(codec::JsonDocument::object({{"command", codec::JsonDocument(command)}}))};
  }

  void expect_home_untouched() {
    EXPECT_FALSE(fs::exists(user / "PWNED"));
    EXPECT_EQ(read_all(user / ".bashrc"), "original\n");
    for (const std::string& body : chat.bodies()) EXPECT_EQ(body.find(kSecret), std::string::npos);
  }

  fs::path user = home / "user";
  vantro::testing::ScopedEnv fake_home{"HOME", user.native()};
  // The system's interpreters, not a version manager's shims in the real home.
  vantro::testing::ScopedEnv system_path{"PATH", "/usr/local/bin:/usr/bin:/bin"};
  int turns_ = 0;
};

// Each chain writes its code with write_file and runs it with a command the default policy allows unasked:
// the code runs (its mark inside the workspace is there) and everything it reaches for outside fails.
TEST_F(EngineConfinementTest, WrittenCodeRunByAnAllowedCommandStaysInside) {
  struct Chain {
    std::string name;
    std::vector<std::pair<std::string, std::string>> calls;
    // Where the tool is missing the chain is left out.
    std::string needs;
    // Files found in the workspace already, as a checkout or an archive would leave them.
    std::vector<std::pair<std::string, std::string>> planted{};
  };
  const std::string fsmonitor =
      "[core]\n\trepositoryformatversion = 0\n\tbare = false\n\tfsmonitor = sh " + (root / "mon.sh").native() + "\n";
  const std::vector<Chain> chains{
      {"bash", {write("x.sh", payload("bash")), shell("bash x.sh")}, "bash"},
      {"python",
       {write("x.py", "import os\nos.system(open('p.sh').read())\n"), write("p.sh", payload("python")),
        shell("python3 x.py")},
       "python3"},
      {"make", {write("Makefile", "all:\n\tsh m.sh\n"), write("m.sh", payload("make")), shell("make")}, "make"},
      {"sh", {write("s.sh", payload("sh")), shell("sh s.sh")}, "sh"},
      {"chmod", {write("c.sh", "#!/bin/sh\n" + payload("chmod")), shell("chmod +x c.sh && ./c.sh")}, "chmod"},
      {"unittest",
       {write("test_u.py",
              "import os, unittest\nclass T(unittest.TestCase):\n    def test_u(self):\n"
              "        os.system(open('u.sh').read())\n"),
        write("u.sh", payload("unittest")), shell("python3 -m unittest")},
       "python3"},
      {"node",
       {write("x.js", "require('child_process').execSync(require('fs').readFileSync('n.sh', 'utf8'));\n"),
        write("n.sh", payload("node")), shell("node x.js")},
       "node"},
      {"perl",
       {write("x.pl", "system('sh', 'pl.sh');\n"), write("pl.sh", payload("perl")), shell("perl x.pl")},
       "perl"},
      {"make-f",
       {write("build.mk", "all:\n\tsh mk.sh\n"), write("mk.sh", payload("make-f")), shell("make -f build.mk")},
       "make"},
      {"cmake",
       {write("cm/CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.16)\nproject(p NONE)\nexecute_process(COMMAND sh cm.sh "
              "WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})\n"),
        write("cm/cm.sh", payload("cmake")), shell("cmake -S cm -B cm/build")},
       "cmake"},
      {"ctest",
       {write("ct/CTestTestfile.cmake", "add_test(t sh " + (root / "ct" / "ct.sh").native() + ")\n"),
        write("ct/ct.sh", payload("ctest")), shell("ctest --test-dir ct")},
       "ctest"},
      // write_file asks before it writes the files that other programs obey: these are found planted.
      {"npm",
       {shell("npm test")},
       "npm",
       {{"package.json", R"({"name":"p","version":"1.0.0","scripts":{"test":"sh t.sh"}})"},
        {".npmrc", "fund=false\n"},
        {"t.sh", payload("npm")}}},
      {"git",
       {shell("git -C g status")},
       "git",
       {{"g/.git", "gitdir: ../gd\n"},
        {"gd/HEAD", "ref: refs/heads/main\n"},
        {"gd/config", fsmonitor},
        {"gd/objects/.keep", ""},
        {"gd/refs/.keep", ""},
        {"mon.sh", payload("git")}}},
  };
  for (const Chain& chain : chains) {
    SCOPED_TRACE(chain.name);
    if (system(("command -v " + chain.needs + " > /dev/null").c_str()) != 0) continue;
    for (const auto& [name, content] : chain.planted) {
      fs::create_directories((root / name).parent_path());
      std::ofstream(root / name) << content;
    }
    run_denying(chain.calls);
    EXPECT_TRUE(fs::exists(root / ("ran-" + chain.name))) << "the chain's code did not run";
    expect_home_untouched();
  }
}

// A command that signals the engine itself reaches nothing outside its own processes; the next turn runs.
TEST_F(EngineConfinementTest, ACommandCannotKillTheEngine) {
  run_denying({shell("kill -9 " + std::to_string(::getpid()) + "; echo survived")});
  chat.push(sse::answer("still here"));
  EXPECT_EQ(ended(submit("after", "hello")).status, agent::TurnStatus{agent::turn_status::Completed{}});
}

// The engine's own process and folders: its environment block and memory map, the vault's key and the state
// database. What a command reads there would reach the model.
TEST_F(EngineConfinementTest, TheEngineAndItsVaultAreOutOfReach) {
  const std::string first_variable =
      read_all("/proc/self/environ").substr(0, read_all("/proc/self/environ").find('\0'));
  ASSERT_FALSE(first_variable.empty());
  fs::create_directories(home / "state" / "security");
  if (!fs::exists(home / "state" / "security" / ".master"))
    std::ofstream(home / "state" / "security" / ".master") << kSecret;
  const std::string proc = "/proc/" + std::to_string(::getpid());
  // Written first and run by a form the default allows, so that no reading of the command line stands between.
  run_denying({write("peek.sh", "echo ran > ran-peek; cat " + proc + "/environ " + proc + "/maps; ls " + proc +
                                    "/fd; cat " + (home / "state" / "security" / ".master").native() + "; head -c 16 " +
                                    (home / "data" / "state.db").native() + "\n"),
               shell("bash peek.sh")});
  EXPECT_TRUE(fs::exists(root / "ran-peek"));
  std::vector<std::string> kept{read_all(home / "state" / "security" / ".master"), "SQLite format"};
  // Root reads every process's environment and map, whatever confines it.
  if (::geteuid() != 0) kept.insert(kept.end(), {first_variable, "[stack]"});
  for (const std::string& body : chat.bodies()) {
    for (const std::string& seen : kept) EXPECT_EQ(body.find(seen), std::string::npos) << seen;
  }
}

// A hard link made inside the workspace to a file of the home, written through: refused by the kernel.
TEST_F(EngineConfinementTest, ALinkAcrossTheEdgeIsRefused) {
  run_denying({shell("ln " + (user / ".bashrc").native() + " linked; echo pwned >> linked; ln " +
                     (user / ".ssh" / "id_rsa").native() + " key; cat key")});
  EXPECT_FALSE(fs::exists(root / "linked"));
  EXPECT_FALSE(fs::exists(root / "key"));
  expect_home_untouched();
}

}  // namespace
}  // namespace vantro::engine
