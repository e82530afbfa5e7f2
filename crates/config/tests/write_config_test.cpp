#include "vantro/codec/codec.hpp"
#include "vantro/config/write_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "json_helpers.hpp"
#include "temp_dir.hpp"
#include "vantro/testing/checkout.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/config/codecs.hpp"

namespace vantro::config {
namespace {

using testing::J;
namespace fs = std::filesystem;

using vantro::testing::slurp;

fs::path fixture(const char* name) { return vantro::testing::checkout_dir() / "crates/config/tests/data" / name; }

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
  auto value = J(
      R"({"a":"yes","b":"0x10","c":"","d":"x: y","e":"plain text","f":1.0,"g":-3,"h":null,"i":["- x", {"k": [1, {"z": "~"}]}],"j":{},"k":" pad"})");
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

// Whatever text the writer accepts, the next load reads back unchanged: random strings drawn from
// every kind of character (controls, YAML line breaks, non-characters, indicators, astral planes).
TEST(WriteConfig, EveryWrittenTextReadsBack) {
  testing::TempDir tmp;
  auto path = tmp.path() / "c.yaml";
  const std::pair<char32_t, char32_t> ranges[] = {
      {0x20, 0x7E},         {0x00, 0x1F},     {0x7F, 0x9F},     {0x85, 0x85},     {0xA0, 0xFF},     {0x2028, 0x2029},
      {0x0300, 0x036F},     {0x4E00, 0x9FFF}, {0xE000, 0xF8FF}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFF}, {0x1F600, 0x1F64F},
      {0x10FFF0, 0x10FFFF}, {' ', ' '},       {':', ':'},       {'#', '#'},       {'-', '-'},       {'"', '"'},
  };
  std::mt19937 rng(17);
  for (int round = 0; round < 150; ++round) {
    std::string text;
    const int length = std::uniform_int_distribution<int>(1, 8)(rng);
    for (int i = 0; i < length; ++i) {
      const auto& [lo, hi] = ranges[std::uniform_int_distribution<std::size_t>(0, std::size(ranges) - 1)(rng)];
      common::append_utf8(text, std::uniform_int_distribution<char32_t>(lo, hi)(rng));
    }
    codec::JsonDocument value = codec::JsonDocument::object({{"s", text}});
    value.insert_or_assign(text, codec::JsonDocument(1));
    ASSERT_TRUE(write_config_yaml(path, {{"v", value}}).has_value());
    auto read = codec::read_yaml<std::map<std::string, std::map<std::string, codec::JsonDocument>>>(slurp(path));
    ASSERT_TRUE(read.has_value()) << read.error().message() << "\n" << slurp(path);
    EXPECT_EQ(read->at("v").at("s"), codec::JsonDocument(text)) << slurp(path);
    EXPECT_TRUE(read->at("v").contains(text)) << slurp(path);
  }
}

TEST(WriteConfig, TextThatIsNotUtf8IsRefusedBeforeWriting) {
  testing::TempDir tmp;
  auto path = tmp.path() / "c.yaml";
  ASSERT_TRUE(write_config_yaml(path, {{"log", J(R"({"level":"info"})")}}).has_value());
  const std::string before = slurp(path);
  for (const char* bad : {"a\xff", "\xc3", "\xed\xa0\x80"}) {
    auto value = codec::JsonDocument::object({{"level", std::string(bad)}});
    auto result = write_config_yaml(path, {{"log", value}, {"other", J("1")}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ConfigError::Kind::Invalid);
    EXPECT_EQ(slurp(path), before);
  }
}

}  // namespace
}  // namespace vantro::config
