#include "atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::config::detail {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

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

// A temporary file beside `path`, unique, with a name ending in "<ext>.tmp".
std::expected<std::pair<Fd, fs::path>, ConfigError> make_temp(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::string suffix = (ext.empty() ? std::string() : "." + ext) + ".tmp";
  std::string pattern = (parent_of(path) / path.stem()).string() + ".XXXXXX" + suffix;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkstemps(buffer.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return std::unexpected(ConfigError::io(path, last_error()));
  // Keep the mode of the file being replaced; a new file gets the usual one.
  struct stat st {};
  ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  return std::pair{Fd(fd), fs::path(buffer.data())};
}

std::expected<fs::path, ConfigError> write_temp(const fs::path& path, std::string_view content) {
  auto temp = make_temp(path);
  if (!temp) return std::unexpected(temp.error());
  auto& [fd, temp_path] = *temp;
  if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0) {
    auto ec = last_error();
    ::unlink(temp_path.c_str());
    return std::unexpected(ConfigError::io(path, ec));
  }
  if (::close(fd.release()) != 0) {
    auto ec = last_error();
    ::unlink(temp_path.c_str());
    return std::unexpected(ConfigError::io(path, ec));
  }
  return temp_path;
}

void sync_folder(const fs::path& path) {
  Fd dir(::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

std::mutex& process_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::expected<std::optional<std::string>, ConfigError> read_file_if_exists(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(ConfigError::io(path, last_error()));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ConfigError::io(path, last_error()));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (common::first_invalid_utf8(text)) {
    return std::unexpected(ConfigError::io(path, "stream did not contain valid UTF-8"));
  }
  return std::optional<std::string>(std::move(text));
}

std::expected<void, ConfigError> update_file_atomically(const fs::path& path,
                                                        const Transform& transform) {
  if (auto made = make_parent(path); !made) return made;
  std::lock_guard guard(process_lock());
  // The folder itself carries the lock, so writers in other processes queue as well.
  Fd folder(::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(ConfigError::io(path, last_error()));
  while (::flock(folder.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(ConfigError::io(path, last_error()));
  }

  auto current = read_file_if_exists(path);
  if (!current) return std::unexpected(current.error());
  auto next = transform(*current);
  if (!next) return std::unexpected(next.error());

  auto written = common::write_file_atomic(path, *next);
  if (!written) return std::unexpected(ConfigError::io(path, written.error().code));
  return {};
}

std::expected<bool, ConfigError> create_file_exclusive(const fs::path& path,
                                                       std::string_view content) {
  if (auto made = make_parent(path); !made) return std::unexpected(made.error());
  auto temp = write_temp(path, content);
  if (!temp) return std::unexpected(temp.error());
  // link() fails on an existing target, so the file is never replaced.
  int rc = ::link(temp->c_str(), path.c_str());
  auto ec = last_error();
  ::unlink(temp->c_str());
  if (rc != 0) {
    if (ec == std::errc::file_exists) return false;
    return std::unexpected(ConfigError::io(path, ec));
  }
  sync_folder(path);
  return true;
}

}  // namespace vantro::config::detail
