#include "config_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::config::detail {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

fs::path parent_of(const fs::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::expected<void, ConfigError> make_parent(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(parent_of(path), ec);
  if (ec) return std::unexpected(ConfigError::io(path, ec));
  return {};
}

std::mutex& process_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::expected<std::optional<std::string>, ConfigError> read_text_file(const fs::path& path) {
  auto text = common::read_file_if_exists(path);
  if (!text && text.error().code == std::errc::invalid_argument)
    return std::unexpected(ConfigError::io(path, "not a regular file"));
  if (!text) return std::unexpected(ConfigError::io(path, text.error().code));
  if (*text && common::first_invalid_utf8(**text)) {
    return std::unexpected(ConfigError::io(path, "stream did not contain valid UTF-8"));
  }
  return std::move(*text);
}

std::expected<common::UniqueFd, std::error_code> lock_folder(const fs::path& folder) {
  // The folder itself carries the lock, so writers in other processes queue as well.
  common::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_error());
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return fd;
}

std::expected<void, ConfigError> update_file_atomically(const fs::path& path, const Transform& transform) {
  if (auto made = make_parent(path); !made) return made;
  std::lock_guard guard(process_lock());
  auto folder = lock_folder(parent_of(path));
  if (!folder) return std::unexpected(ConfigError::io(path, folder.error()));

  auto current = read_text_file(path);
  if (!current) return std::unexpected(current.error());
  auto next = transform(*current);
  if (!next) return std::unexpected(next.error());

  auto written = common::write_file_atomic(path, *next);
  if (!written) return std::unexpected(ConfigError::io(path, written.error().code));
  return {};
}

std::expected<bool, ConfigError> create_config_file(const fs::path& path, std::string_view content) {
  if (auto made = make_parent(path); !made) return std::unexpected(made.error());
  auto created = common::create_file_exclusive(parent_of(path) / path.filename(), content);
  if (!created) return std::unexpected(ConfigError::io(path, created.error().code));
  return *created;
}

}  // namespace vantro::config::detail
