// A program that keeps its secrets: they leave its environment and its children's, and it still reads them.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "vantro/common/child_env.hpp"
#include "vantro/common/kept_secrets.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::common {
namespace {

TEST(KeptSecrets, TakenNames) {
  for (const char* name :
       {"VANTRO_MASTER_KEY", "VANTRO_OPENAI_API_KEY", "OPENAI_API_KEY", "EXA_API_KEY", "PARALLEL_API_KEY",
        "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "GITHUB_TOKEN", "GH_TOKEN"})
    EXPECT_TRUE(is_kept_secret_name(name)) << name;
  for (const char* name : {"PATH", "HOME", "AWS_REGION", "AWS_ACCESS_KEY_ID", "_API_KEY", "github_token", "API_KEYS"})
    EXPECT_FALSE(is_kept_secret_name(name)) << name;
}

// In a child of the test, so that the test program keeps its own environment and stays dumpable.
TEST(KeptSecrets, TheProgramStillReadsWhatItsEnvironmentNoLongerHolds) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("OPENAI_API_KEY", "sk-kept", 1);
    ::setenv("GITHUB_TOKEN", "ghp-kept", 1);
    ::setenv("VANTRO_PLAIN", "stays", 1);
    keep_secrets_private();
    int fault = 0;
    if (::prctl(PR_GET_DUMPABLE) != 0) fault |= 1;
    if (::getenv("OPENAI_API_KEY") != nullptr || ::getenv("GITHUB_TOKEN") != nullptr) fault |= 2;
    if (kept_env("OPENAI_API_KEY") != "sk-kept" || env_text("GITHUB_TOKEN") != "ghp-kept") fault |= 4;
    if (kept_env("VANTRO_PLAIN") != "stays" || kept_env("ANTHROPIC_API_KEY")) fault |= 8;
    for (const std::string& entry : child_environment(ChildEnvOptions{}))
      if (entry.find("kept") != std::string::npos) fault |= 16;
    // A value set after the start is the one read.
    ::setenv("OPENAI_API_KEY", "sk-later", 1);
    if (kept_env("OPENAI_API_KEY") != "sk-later") fault |= 32;
    ::_exit(fault);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "fault bits";
}

}  // namespace
}  // namespace vantro::common
