#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "vantro/common/atomic_file.hpp"

namespace vantro::credential::detail {

struct FileError {
  std::filesystem::path path;
  std::string message;
};

inline FileError from_common(const common::FileError& e) { return {e.path, e.code.message()}; }

std::expected<bool, FileError> file_exists(const std::filesystem::path& path);
// Creates the folder 0700 (missing parents with the usual mode).
std::expected<void, FileError> ensure_private_dir(const std::filesystem::path& dir);

// An exclusive advisory lock on a file beside the vault, held across processes until destruction.
class LockFile {
 public:
  static std::expected<LockFile, FileError> acquire(const std::filesystem::path& path);
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&&) = delete;
  ~LockFile();

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vantro::credential::detail
