#pragma once

#include <gtest/gtest.h>
#include <vantro/testing/scoped_env.hpp>
#include <vantro/testing/temp_dir.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vantro::credential::testing {

using TempDir = vantro::testing::TempDir;

using ScopedEnv = vantro::testing::ScopedEnv;

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

inline const std::string kKeyA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
inline const std::string kKeyB = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

}  // namespace vantro::credential::testing
