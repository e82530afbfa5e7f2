// The environment a child gets: secrets left out, named variables set, PATH extended at its end.
#include "vantro/common/child_env.hpp"
#include "vantro/common/own_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "vantro/testing/temp_dir.hpp"

namespace vantro::common {
namespace {

TEST(ChildEnv, SecretNames) {
  const std::vector<std::string> extra{"MY_VAULT_ENTRY"};
  add_secret_env_names(std::vector<std::string>{"INSTALLED_ENTRY"});
  struct Case {
    std::string_view name;
    bool secret;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"GITHUB_TOKEN", true},
           {"OPENAI_API_KEY", true},
           {"openai_api_key", true},
           {"VANTRO_MASTER_KEY", true},
           {"AWS_SECRET_ACCESS_KEY", true},
           {"AWS_SESSION_TOKEN", true},
           {"DB_PASSWORD", true},
           {"CLIENT_SECRET", true},
           {"TOKEN", true},
           {"MY_VAULT_ENTRY", true},
           {"INSTALLED_ENTRY", true},
           {"TOKENIZER_PATH", false},
           {"KEYBOARD", false},
           {"MONKEY", false},
           {"PATH", false},
           {"HOME", false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_secret_env_name(c.name, extra), c.secret);
  }
}

TEST(ChildEnv, FiltersSetsAndAppendsPath) {
  const std::vector<std::string> parent{"HOME=/home/u", "GITHUB_TOKEN=ghp", "PATH=/usr/bin:/bin",
                                        "LANG=C",       "NOEQUALS",         "HOOK_NAME=old"};
  ChildEnvOptions options;
  options.set = {{"HOOK_NAME", "new"}, {"VANTRO_SESSION_TOKEN", "passed on purpose"}};
  options.path_additions = {"/rt/node/bin", "/bin", "/rt/py/bin"};
  EXPECT_EQ(
      child_environment(parent, options),
      (std::vector<std::string>{"HOME=/home/u", "LANG=C", "HOOK_NAME=new", "VANTRO_SESSION_TOKEN=passed on purpose",
                                "PATH=/usr/bin:/bin:/rt/node/bin:/rt/py/bin"}));
  // Without additions PATH stays where it was.
  EXPECT_EQ(child_environment(parent, {}),
            (std::vector<std::string>{"HOME=/home/u", "PATH=/usr/bin:/bin", "LANG=C", "HOOK_NAME=old"}));
}

// A switch the program set for itself alone stays out of its children, looks nothing like a secret, and still
// passes when a caller sets it on purpose.
TEST(ChildEnv, NamesTheProgramSetForItselfStayOut) {
  add_own_env_names(std::vector<std::string>{"OWN_GL_SWITCH"});
  const std::vector<std::string> parent{"OWN_GL_SWITCH=disable", "OWN_GL_SWITCH_X=kept", "LANG=C"};
  EXPECT_FALSE(is_secret_env_name("OWN_GL_SWITCH"));
  EXPECT_EQ(child_environment(parent, {}), (std::vector<std::string>{"OWN_GL_SWITCH_X=kept", "LANG=C"}));
  ChildEnvOptions options;
  options.set = {{"OWN_GL_SWITCH", "chosen"}};
  EXPECT_EQ(child_environment(parent, options),
            (std::vector<std::string>{"OWN_GL_SWITCH_X=kept", "LANG=C", "OWN_GL_SWITCH=chosen"}));
}

TEST(ChildEnv, SearchPathAndProgramLookup) {
  const std::vector<std::filesystem::path> dirs{"/rt/a", "/usr/bin", "/rt/a", "", "/rt/b"};
  EXPECT_EQ(append_search_path("/usr/bin:/bin", dirs), "/usr/bin:/bin:/rt/a:/rt/b");
  EXPECT_EQ(append_search_path("", std::vector<std::filesystem::path>{"/rt"}), "/rt");

  vantro::testing::TempDir dir;
  const auto plain = dir.write("a/tool", "#!/bin/sh\n");
  const auto exec = dir.write("b/tool", "#!/bin/sh\n");
  ::chmod(exec.c_str(), 0755);
  std::filesystem::create_directories(dir / "c/tool");
  const std::string path = (dir / "c").string() + ":" + (dir / "a").string() + ":" + (dir / "b").string();
  // A folder and a file without the execute bit are passed over.
  EXPECT_EQ(find_program("tool", path), exec);
  EXPECT_EQ(find_program("missing", path), std::nullopt);
  EXPECT_EQ(find_program("./rel/tool", ""), std::filesystem::path("./rel/tool"));
  EXPECT_EQ(find_program("", path), std::nullopt);
}

}  // namespace
}  // namespace vantro::common
