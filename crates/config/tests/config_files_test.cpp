#include "config_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace vantro::config::detail {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, OnlyNotFoundCountsAsAbsent) {
  testing::TempDir tmp;
  auto missing = read_text_file(tmp.path() / "no/such/file.yaml");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // A folder in place of the file is a read failure, not an empty file.
  fs::create_directories(tmp.path() / "dir.yaml");
  auto folder = read_text_file(tmp.path() / "dir.yaml");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, ConfigError::Kind::Io);

  { std::ofstream(tmp.path() / "bad.yaml", std::ios::binary) << "a: \xff\n"; }
  EXPECT_FALSE(read_text_file(tmp.path() / "bad.yaml").has_value());
}

TEST(AtomicFile, FailedReadNeverReplacesTheFile) {
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "config.yaml");
  bool called = false;
  auto result = update_file_atomically(tmp.path() / "config.yaml", [&](const auto&) {
    called = true;
    return std::expected<std::string, ConfigError>("x: 1\n");
  });
  EXPECT_FALSE(result.has_value());
  EXPECT_FALSE(called);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "config.yaml"));
}

TEST(AtomicFile, ReplacesAndLeavesNoTemporaryFile) {
  testing::TempDir tmp;
  auto path = tmp.path() / "sub/config.yaml";
  ASSERT_TRUE(update_file_atomically(path, [](const std::optional<std::string>& cur) {
                EXPECT_FALSE(cur.has_value());
                return std::expected<std::string, ConfigError>("a: 1\n");
              }).has_value());
  ASSERT_TRUE(update_file_atomically(path, [](const std::optional<std::string>& cur) {
                return std::expected<std::string, ConfigError>(cur.value() + "b: 2\n");
              }).has_value());
  EXPECT_EQ(slurp(path), "a: 1\nb: 2\n");
  EXPECT_EQ(entries(tmp.path() / "sub"), 1u);

  // A failing transform leaves the file as it was.
  auto failed = update_file_atomically(path, [](const auto&) -> std::expected<std::string, ConfigError> {
    return std::unexpected(ConfigError::invalid("no"));
  });
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(slurp(path), "a: 1\nb: 2\n");
}

TEST(AtomicFile, ConcurrentWritersLoseNoUpdate) {
  testing::TempDir tmp;
  auto path = tmp.path() / "counter.yaml";
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto r = update_file_atomically(path, [](const std::optional<std::string>& cur) {
          return std::expected<std::string, ConfigError>(cur.value_or("") + "x");
        });
        EXPECT_TRUE(r.has_value());
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(slurp(path).size(), 100u);
  EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(AtomicFile, ExclusiveCreateNeverOverwrites) {
  testing::TempDir tmp;
  auto path = tmp.path() / "models.yaml";
  EXPECT_EQ(create_config_file(path, "first\n").value(), true);
  EXPECT_EQ(create_config_file(path, "second\n").value(), false);
  EXPECT_EQ(slurp(path), "first\n");
  EXPECT_EQ(entries(tmp.path()), 1u);
}

}  // namespace
}  // namespace vantro::config::detail
