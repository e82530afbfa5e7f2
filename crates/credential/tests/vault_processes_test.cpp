#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "vantro/credential/secret_vault.hpp"
#include "vantro/testing/checkout.hpp"

namespace vantro::credential {
namespace {

// The writers are started by exec: this program may already run threads (libsecret's, from the tests of
// the system store), and a child forked from it would inherit their locks in whatever state they were.
class VaultProcessesTest : public ::testing::Test {
 protected:
  std::unique_ptr<SecretVault> vault() const {
    return std::make_unique<SecretVault>(vault_file(), MasterKeySources{testing::kKeyA, nullptr, key_file()});
  }
  std::filesystem::path vault_file() const { return dir_.path() / "security" / ".key.enc"; }
  std::filesystem::path key_file() const { return dir_.path() / "security" / ".master"; }

  // `vantro_vault_writer` on this test's vault; `ready` (unless -1) becomes its fd 3 and `go` its fd 4.
  pid_t spawn_writer(std::vector<std::string> args, int ready = -1, int go = -1) const {
    const std::string program = (vantro::testing::program_dir() / "vantro_vault_writer").string();
    std::vector<std::string> words{program, vault_file().string(), key_file().string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> env{"VANTRO_TEST_VAULT_KEY=" + testing::kKeyA};
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    auto argv = pointers(words);
    auto envp = pointers(env);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // Moved above 4 first, so that neither lands on the other's target before it is placed.
    const int high_ready = ready >= 0 ? ::fcntl(ready, F_DUPFD_CLOEXEC, 10) : -1;
    const int high_go = go >= 0 ? ::fcntl(go, F_DUPFD_CLOEXEC, 10) : -1;
    if (high_ready >= 0) ::posix_spawn_file_actions_adddup2(&actions, high_ready, 3);
    if (high_go >= 0) ::posix_spawn_file_actions_adddup2(&actions, high_go, 4);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    for (const int fd : {high_ready, high_go})
      if (fd >= 0) ::close(fd);
    return pid;
  }
  static std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (auto& word : words) out.push_back(word.data());
    out.push_back(nullptr);
    return out;
  }

  testing::TempDir dir_;
};

// True when the process exited with status 0.
bool succeeded(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(VaultProcessesTest, SecretSetInOneProcessIsReadInAnother) {
  ASSERT_TRUE(succeeded(spawn_writer({"set", "openai", "sk-live-0123456789"})));
  EXPECT_EQ(testing::read_bytes(vault_file()).find("sk-live"), std::string::npos);
  EXPECT_EQ(vault()->get("openai"), "sk-live-0123456789");
}

TEST_F(VaultProcessesTest, TwoWritingProcessesKeepAllEntries) {
  int ready[2], go[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  struct Closer {
    int* fds;
    ~Closer() {
      for (int i = 0; i < 4; ++i)
        if (fds[i] >= 0) ::close(fds[i]);
    }
  };
  int fds[4] = {ready[0], ready[1], go[0], go[1]};
  Closer closer{fds};
  // A parent that gives up closes its end of `go`: the writers then read its end of file and fail.
  const pid_t a = spawn_writer({"writer", "a"}, ready[1], go[0]);
  const pid_t b = spawn_writer({"writer", "b"}, ready[1], go[0]);
  // Only the writers hold these now: one that dies before it is ready is an end of file, not a wait.
  for (int* held : {&fds[1], &fds[2]}) ::close(std::exchange(*held, -1));
  // Both have loaded the vault before either writes, so neither table in memory holds the other's entries.
  char byte = 0;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(::write(go[1], "gg", 2), 2);
  ASSERT_TRUE(succeeded(a));
  ASSERT_TRUE(succeeded(b));
  auto reader = vault();
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(reader->get("a" + n), "secret-a" + n);
    EXPECT_EQ(reader->get("b" + n), "secret-b" + n);
  }
}

}  // namespace
}  // namespace vantro::credential
