#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "test_support.hpp"
#include "vantro/credential/secret_vault.hpp"

namespace vantro::credential {
namespace {

// Runs `body` in a child process; true when it exited with status 0.
pid_t spawn(const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 0 : 1);
  return pid;
}

bool succeeded(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class VaultProcessesTest : public ::testing::Test {
 protected:
  std::unique_ptr<SecretVault> vault() const {
    return std::make_unique<SecretVault>(
        dir_.path() / "security" / ".key.enc",
        MasterKeySources{testing::kKeyA, nullptr, dir_.path() / "security" / ".master"});
  }
  testing::TempDir dir_;
};

TEST_F(VaultProcessesTest, SecretSetInOneProcessIsReadInAnother) {
  ASSERT_TRUE(succeeded(spawn([&] { return vault()->set("openai", "sk-live-0123456789").has_value(); })));
  EXPECT_EQ(testing::read_bytes(dir_.path() / "security" / ".key.enc").find("sk-live"), std::string::npos);
  EXPECT_EQ(vault()->get("openai"), "sk-live-0123456789");
}

TEST_F(VaultProcessesTest, TwoWritingProcessesKeepAllEntries) {
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  auto writer = [&](const std::string& prefix) {
    return [&, prefix] {
      ::close(go[1]);  // so that a parent that gives up leaves us at end of file
      auto v = vault();
      char byte = 0;
      if (!v->open() || ::write(ready[1], "r", 1) != 1 || ::read(go[0], &byte, 1) != 1) return false;
      for (int i = 0; i < 100; ++i)
        if (!v->set(prefix + std::to_string(i), "secret-" + prefix + std::to_string(i))) return false;
      return true;
    };
  };
  struct Closer {
    int* fds;
    ~Closer() {
      for (int i = 0; i < 4; ++i) ::close(fds[i]);
    }
  };
  int fds[4] = {ready[0], ready[1], go[0], go[1]};
  Closer closer{fds};
  const pid_t a = spawn(writer("a"));
  const pid_t b = spawn(writer("b"));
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
