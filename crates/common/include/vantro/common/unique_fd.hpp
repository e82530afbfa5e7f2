#pragma once

#include <unistd.h>

#include <cstdint>
#include <expected>
#include <string_view>
#include <system_error>
#include <utility>

namespace vantro::common {

// Owns one file descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  // Closes now and reports what close(2) said: some file systems report a failed write only here.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_ = -1;
};

// Writes every byte, retrying interrupted and partial writes. A write that makes no progress fails
// with EIO.
std::error_code write_all(int fd, std::string_view bytes);

// Copies what is left of the open file `in` (from its offset to its end) to `out`, by the kernel's
// in-place copy where the two files allow it and by reads and writes otherwise; yields the bytes copied.
// A failure leaves `out` holding part of the content.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> copy_to_end(int in, int out);

}  // namespace vantro::common
