#include "vantro/config/write_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json_helpers.hpp"
#include "temp_dir.hpp"
#include "vantro/config/codecs.hpp"

namespace vantro::config {
namespace {

using testing::J;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path fixture(const char* name) {
  const char* root = std::getenv("VANTRO_SOURCE_DIR");
  return fs::path(root ? root : ".") / "crates/config/tests/data" / name;
}

TEST(WriteConfig, KeepsEveryOtherLineOfAHandWrittenFile) {
  testing::TempDir tmp;
  auto path = tmp.path() / "config.yaml";
  fs::copy_file(fixture("handwritten_config.yaml"), path);

  SessionConfig session;
  session.auto_title.max_chars = 40;
  session.god_mode = true;
  RoleSettings title;
  title.models = {"light", "session"};
  title.thinking = RoleThinking::Off;
  std::map<std::string, RoleSettings> roles{{"title", title}};

  ConfigChanges changes{{"session", codec::to_document(session)}, {"llm_roles", codec::to_document(roles)}};
  ASSERT_TRUE(write_config_yaml(path, changes).has_value());
  EXPECT_EQ(slurp(path), slurp(fixture("handwritten_config.expected.yaml")));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(WriteConfig, MissingFileAndRemovals) {
  testing::TempDir tmp;
  auto path = tmp.path() / "new/models.yaml";
  ConfigChanges changes{{"auto_detect_env", J("false")}, {"providers", J(R"({"my-llm":{"sdk":"openai_generic"}})")}};
  ASSERT_TRUE(write_config_yaml(path, changes).has_value());
  EXPECT_EQ(slurp(path), "auto_detect_env: false\n\nproviders:\n  my-llm:\n    sdk: openai_generic\n");

  ASSERT_TRUE(write_config_yaml(path, {{"providers", std::nullopt}, {"zzz", std::nullopt}}).has_value());
  EXPECT_EQ(slurp(path), "auto_detect_env: false\n\n");
}

TEST(WriteConfig, AnUnreadableFileIsNeverReplaced) {
  testing::TempDir tmp;
  auto path = tmp.path() / "config.yaml";
  { std::ofstream(path, std::ios::binary) << "# mine\nlog: \xff\n"; }
  auto result = write_config_yaml(path, {{"log", J(R"({"level":"info"})")}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ConfigError::Kind::Io);
  EXPECT_EQ(slurp(path), "# mine\nlog: \xff\n");
}

TEST(WriteConfig, ScalarsThatWouldChangeTypeAreQuoted) {
  testing::TempDir tmp;
  auto path = tmp.path() / "c.yaml";
  auto value = J(R"({"a":"yes","b":"0x10","c":"","d":"x: y","e":"plain text","f":1.0,"g":-3,"h":null,"i":["- x", {"k": [1, {"z": "~"}]}],"j":{},"k":" pad"})");
  ASSERT_TRUE(write_config_yaml(path, {{"v", value}}).has_value());
  EXPECT_EQ(slurp(path),
            "v:\n"
            "  a: \"yes\"\n"
            "  b: \"0x10\"\n"
            "  c: \"\"\n"
            "  d: \"x: y\"\n"
            "  e: plain text\n"
            "  f: 1.0\n"
            "  g: -3\n"
            "  h: null\n"
            "  i:\n"
            "    - \"- x\"\n"
            "    - k:\n"
            "        - 1\n"
            "        - z: \"~\"\n"
            "  j: {}\n"
            "  k: \" pad\"\n");
}

}  // namespace
}  // namespace vantro::config
