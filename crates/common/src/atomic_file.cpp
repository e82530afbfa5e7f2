#include "vantro/common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "vantro/common/unique_fd.hpp"

namespace vantro::common {
namespace {

std::unexpected<FileError> fail(std::string op, const std::filesystem::path& path, int err = errno) {
  return std::unexpected(FileError{std::move(op), path, std::error_code(err, std::generic_category())});
}

// The temporary file of one write; removed unless it was renamed into place.
class PendingFile {
 public:
  PendingFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  PendingFile(PendingFile&& o) noexcept
      : fd_(std::move(o.fd_)), path_(std::move(o.path_)), renamed_(std::exchange(o.renamed_, true)) {}
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile() {
    fd_.reset();
    if (!renamed_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_.get(); }
  int close() { return fd_.close(); }
  const std::filesystem::path& path() const { return path_; }
  void mark_renamed() { renamed_ = true; }

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
  bool renamed_ = false;
};

}  // namespace

std::string FileError::message() const { return operation + " " + path.string() + ": " + code.message(); }

std::string temp_template_beside(const std::filesystem::path& target, std::string_view tag) {
  constexpr std::size_t kNameMax = 255;
  const std::string suffix = '.' + std::string(tag) + "-XXXXXX";
  const std::string whole = target.filename().native();
  std::string_view name = whole;
  const std::size_t room = kNameMax - 1 - std::min(suffix.size(), kNameMax - 1);
  if (name.size() > room) {
    std::size_t cut = room;
    // Back up over continuation bytes so that a multi-byte character is not split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  std::string file = ".";
  file += name;
  file += suffix;
  return (target.parent_path() / file).string();
}

std::expected<void, FileError> sync_directory(const std::filesystem::path& dir) {
  UniqueFd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.valid()) return fail("open", dir);
  if (::fsync(d.get()) != 0) return fail("fsync", dir);
  return {};
}

namespace {

// A complete, durable temporary copy of `bytes` beside `target`, not yet in place.
std::expected<PendingFile, FileError> write_pending(const std::filesystem::path& target, std::string_view bytes,
                                                    mode_t mode) {
  std::string tmpl = temp_template_beside(target, "tmp");
  UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!fd.valid()) return fail("create", tmpl);
  PendingFile tmp(std::move(fd), tmpl);
  if (auto ec = write_all(tmp.fd(), bytes)) return fail("write", tmp.path(), ec.value());
  if (::fchmod(tmp.fd(), mode) != 0) return fail("chmod", tmp.path());
  if (::fsync(tmp.fd()) != 0) return fail("fsync", tmp.path());
  if (tmp.close() != 0) return fail("close", tmp.path());
  return tmp;
}

}  // namespace

std::expected<void, FileError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                 const AtomicWriteOptions& options) {
  mode_t mode = 0644;
  if (options.mode) {
    mode = *options.mode;
  } else {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      return fail("stat", target);
    }
  }
  auto tmp = write_pending(target, bytes, mode);
  if (!tmp) return std::unexpected(tmp.error());
  if (::rename(tmp->path().c_str(), target.c_str()) != 0) return fail("rename", target);
  tmp->mark_renamed();
  return sync_directory(target.parent_path());
}

std::expected<bool, FileError> create_file_exclusive(const std::filesystem::path& target, std::string_view bytes,
                                                     const AtomicWriteOptions& options) {
  auto tmp = write_pending(target, bytes, options.mode.value_or(0644));
  if (!tmp) return std::unexpected(tmp.error());
  // link() never replaces an existing target; the temporary name goes away with `tmp`.
  if (::link(tmp->path().c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return fail("link", target);
  }
  if (auto synced = sync_directory(target.parent_path()); !synced) return std::unexpected(synced.error());
  return true;
}

std::expected<std::optional<std::string>, FileError> read_file_if_exists(const std::filesystem::path& path) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail("open", path);
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return fail("stat", path);
  if (S_ISDIR(st.st_mode)) return fail("read", path, EISDIR);
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>{std::move(out)};
}

}  // namespace vantro::common
