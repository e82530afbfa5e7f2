// Copying a stored attachment to its file.
#include "dispatch/attachment_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>

#include "vantro/common/digest.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/common/uuid_v7.hpp"
#include "vantro/objects/object_store.hpp"

namespace vantro::engine::dispatch {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBuffer = 8192;

std::string last_error_text() { return std::error_code(errno, std::generic_category()).message(); }

// Writes through one buffer: a full buffer goes out while copying, the rest when flushed.
class BufferedFile {
 public:
  explicit BufferedFile(common::UniqueFd fd) : fd_(std::move(fd)) {}
  bool append(std::span<const char> bytes) {
    while (!bytes.empty()) {
      const std::size_t take = std::min(bytes.size(), buffer_.size() - used_);
      std::memcpy(buffer_.data() + used_, bytes.data(), take);
      used_ += take;
      bytes = bytes.subspan(take);
      if (used_ == buffer_.size() && !flush()) return false;
    }
    return true;
  }
  bool flush() {
    if (auto failed = common::write_all(fd_.get(), std::string_view(buffer_.data(), used_))) {
      error_ = failed;
      return false;
    }
    used_ = 0;
    return true;
  }
  common::UniqueFd take() { return std::move(fd_); }
  std::string error_text() const { return error_.message(); }

 private:
  std::error_code error_;
  common::UniqueFd fd_;
  std::array<char, kCopyBuffer> buffer_{};
  std::size_t used_ = 0;
};

// The stored bytes hashed as their id names them, so content that is not the object's is never handed on.
class ContentDigest {
 public:
  ContentDigest(objects::ObjectAlgo algo, std::uint64_t size)
      : digest_(algo == objects::ObjectAlgo::GitSha1 ? common::DigestAlgo::Sha1 : common::DigestAlgo::Sha256) {
    if (algo == objects::ObjectAlgo::GitSha1) update(fmt::format("blob {}", size) + '\0');
  }
  void update(std::string_view bytes) { digest_.update(bytes); }
  std::string hex() { return digest_.finish_hex(); }

 private:
  common::Digest digest_;
};

// The attachment folder, held open: every file of one call is made, compared and renamed in this very folder.
struct Folder {
  common::UniqueFd fd;
  std::string temp;  // the temporary file's name in it
  std::string dest;  // the destination's name in it
};

// Whether the two files of the folder hold the same bytes (their sizes are known to be equal).
bool same_bytes(const Folder& folder) {
  common::UniqueFd fa(::openat(folder.fd.get(), folder.temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  common::UniqueFd fb(::openat(folder.fd.get(), folder.dest.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fa.valid() || !fb.valid()) return false;
  std::array<char, kCopyBuffer> x{}, y{};
  for (;;) {
    const ssize_t n = ::read(fa.get(), x.data(), x.size());
    if (n < 0) return false;
    if (n == 0) return ::read(fb.get(), y.data(), 1) == 0;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(n)) {
      const ssize_t m = ::read(fb.get(), y.data() + got, static_cast<std::size_t>(n) - got);
      if (m <= 0) return false;
      got += static_cast<std::size_t>(m);
    }
    if (std::memcmp(x.data(), y.data(), got) != 0) return false;
  }
}

struct Copied {
  std::uint64_t bytes = 0;
  std::string hex;  // the digest of what was read, as the object's algorithm computes it
};

// Steps 3 to 8: the object's bytes into the new temporary file, synced. The failure's text, else the count.
// Reading stops one byte past the recorded size: an object that never ends (a device put in its place) cannot
// fill the disk.
std::expected<Copied, std::string> copy_to_temp(const AttachmentJob& job, const Folder& folder, const fs::path& temp) {
  auto reader = job.store.open(job.object_id);
  if (!reader)
    return std::unexpected(
        fmt::format("附件对象 {} 无法读取：{}", job.object_id.to_string(), reader.error().message()));
  common::UniqueFd fd(
      ::openat(folder.fd.get(), folder.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return std::unexpected(fmt::format("无法创建附件临时文件 {}：{}", temp.string(), last_error_text()));
  BufferedFile out(std::move(fd));
  std::array<char, kCopyBuffer> chunk{};
  Copied copied;
  ContentDigest digest(job.object_id.algo, job.expected_bytes);
  while (copied.bytes <= job.expected_bytes) {
    const auto want = std::min<std::uint64_t>(chunk.size(), job.expected_bytes + 1 - copied.bytes);
    auto got = (*reader)->read(std::span<char>(chunk.data(), static_cast<std::size_t>(want)));
    if (!got) return std::unexpected(fmt::format("无法写入附件 {}：{}", job.dest.string(), got.error().message()));
    if (*got == 0) break;
    if (!out.append(std::span<const char>(chunk.data(), *got)))
      return std::unexpected(fmt::format("无法写入附件 {}：{}", job.dest.string(), out.error_text()));
    digest.update(std::string_view(chunk.data(), *got));
    copied.bytes += *got;
  }
  copied.hex = digest.hex();
  if (!out.flush()) return std::unexpected(fmt::format("无法刷新附件 {}：{}", job.dest.string(), out.error_text()));
  common::UniqueFd file = out.take();
  if (::fsync(file.get()) != 0)
    return std::unexpected(fmt::format("无法同步附件 {}：{}", job.dest.string(), last_error_text()));
  if (file.close() != 0)
    return std::unexpected(fmt::format("无法完成附件 {}：{}", job.dest.string(), last_error_text()));
  return copied;
}

// Steps 9 to 11: the size check, an identical file kept, else the temporary file renamed over the destination.
std::expected<fs::path, std::string> commit_attachment(const AttachmentJob& job, const Folder& folder,
                                                       const fs::path& temp, const Copied& copied) {
  if (copied.bytes != job.expected_bytes)
    return std::unexpected(fmt::format("附件对象 {} 大小不一致：预期 {} 字节，实际读取 {} 字节",
                                       job.object_id.to_string(), job.expected_bytes, copied.bytes));
  if (copied.hex != job.object_id.hex)
    return std::unexpected(fmt::format("附件对象 {} 内容与其 id 不符：读到的内容是 {}:{}", job.object_id.to_string(),
                                       objects::algo_text(job.object_id.algo), copied.hex));
  struct stat st {};
  const bool exists = ::fstatat(folder.fd.get(), folder.dest.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == copied.bytes && same_bytes(folder)) {
    if (::unlinkat(folder.fd.get(), folder.temp.c_str(), 0) != 0)
      return std::unexpected(fmt::format("无法清理重复附件临时文件 {}：{}", temp.string(), last_error_text()));
    return job.dest;
  }
  // A folder cannot be replaced by a file; anything else is replaced in one step by the rename.
  if (exists && S_ISDIR(st.st_mode))
    return std::unexpected(fmt::format("无法替换附件 {}：{}", job.dest.string(),
                                       std::make_error_code(std::errc::is_a_directory).message()));
  if (::renameat(folder.fd.get(), folder.temp.c_str(), folder.fd.get(), folder.dest.c_str()) != 0)
    return std::unexpected(
        fmt::format("无法提交附件 {} → {}：{}", temp.string(), job.dest.string(), last_error_text()));
  return job.dest;
}

}  // namespace

fs::path attachment_temp_path(const fs::path& dir, const fs::path& dest) {
  std::string name = dest.filename().string();
  if (name.empty() || common::first_invalid_utf8(name)) name = "attachment";
  return dir / ("." + name + "." + common::process_uuid_generator().next().to_string() + ".tmp");
}

std::expected<fs::path, std::string> materialize_attachment(const AttachmentJob& job) {
  std::error_code ec;
  fs::create_directories(job.dir, ec);
  if (ec) return std::unexpected(fmt::format("无法创建附件目录 {}：{}", job.dir.string(), ec.message()));
  // A link put where the folder was is refused, never followed.
  common::UniqueFd held(::open(job.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!held.valid())
    return std::unexpected(fmt::format("无法创建附件目录 {}：{}", job.dir.string(), last_error_text()));
  const fs::path temp = attachment_temp_path(job.dir, job.dest);
  const Folder folder{.fd = std::move(held), .temp = temp.filename().string(), .dest = job.dest.filename().string()};
  auto copied = copy_to_temp(job, folder, temp);
  auto done = copied ? commit_attachment(job, folder, temp, *copied) : std::unexpected(std::move(copied.error()));
  if (!done) ::unlinkat(folder.fd.get(), folder.temp.c_str(), 0);
  return done;
}

}  // namespace vantro::engine::dispatch
