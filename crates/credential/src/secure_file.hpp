#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <vector>

namespace vantro::credential::detail {

struct FileError {
  std::filesystem::path path;
  std::string message;
};

// The file's bytes; nothing when it (or a folder on its path) does not exist. Any other failure is an
// error, never "absent".
std::expected<std::optional<std::vector<std::uint8_t>>, FileError> read_file(const std::filesystem::path& path);
std::expected<bool, FileError> file_exists(const std::filesystem::path& path);
// Creates the folder 0700 (missing parents with the usual mode).
std::expected<void, FileError> ensure_private_dir(const std::filesystem::path& dir);
// Writes `bytes` to `temp`, created 0600, fsyncs it, renames it over `target` and fsyncs the folder.
// Errors name `temp` for the write and `target` for the rename.
std::expected<void, FileError> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                            std::span<const std::uint8_t> bytes);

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
