// The capped output spool: the head written straight to the file, the tail to a ring file that finish puts
// after it.
#include "vantro/shell/output_spool.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "vantro/common/utf8.hpp"

namespace vantro::shell {
namespace {

bool continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code pwrite_all(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? last_error() : std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += static_cast<std::uint64_t>(put);
  }
  return {};
}

}  // namespace

OutputSpool::~OutputSpool() {
  for (const TempFile* file : {&head_, &tail_}) {
    if (file->fd.valid()) ::unlink(file->path.c_str());
  }
}

bool OutputSpool::open(TempFile& file) {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "vantro-shell-XXXXXX").string();
  if (ec) pattern = "/tmp/vantro-shell-XXXXXX";
  file.fd = common::UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!file.fd.valid()) {
    error_ = last_error();
    return false;
  }
  file.path = pattern;
  return true;
}

void OutputSpool::append(std::string_view text) {
  chars_ += common::char_count(text);
  line_breaks_ += static_cast<std::uint64_t>(std::ranges::count(text, '\n'));
  if (!text.empty()) ends_in_break_ = text.back() == '\n';
  if (error_ || text.empty()) return;
  if (!spilled_ && memory_.size() + text.size() <= memory_bytes_) {
    memory_.append(text);
    return;
  }
  spill();
  append_to_files(text);
}

void OutputSpool::spill() {
  if (spilled_) return;
  spilled_ = true;
  std::string held = std::move(memory_);
  memory_.clear();
  if (!held.empty()) append_to_files(held);
}

void OutputSpool::append_to_files(std::string_view text) {
  if (error_) return;
  if (!head_full_) append_head(text);
  if (!text.empty() && !error_) append_tail(text);
}

// Takes from the front of `text` what fits into the head, up to a character boundary.
void OutputSpool::append_head(std::string_view& text) {
  if (!head_.fd.valid() && !open(head_)) return;
  std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(head_bytes_ - head_written_, text.size()));
  while (take > 0 && take < text.size() && continuation(text[take])) --take;
  const std::string_view piece = text.substr(0, take);
  error_ = common::write_all(head_.fd.get(), piece);
  head_written_ += piece.size();
  head_chars_ += common::char_count(piece);
  head_breaks_ += static_cast<std::uint64_t>(std::ranges::count(piece, '\n'));
  text.remove_prefix(take);
  // A character that does not fit whole closes the head a little early.
  if (!text.empty()) head_full_ = true;
}

void OutputSpool::append_tail(std::string_view text) {
  if (tail_bytes_ == 0) return;
  if (!tail_.fd.valid() && !open(tail_)) return;
  // Only the latest tail_bytes_ of a larger piece can stay.
  if (text.size() > tail_bytes_) {
    tail_written_ += text.size() - tail_bytes_;
    text.remove_prefix(text.size() - tail_bytes_);
  }
  while (!text.empty() && !error_) {
    const std::uint64_t at = tail_written_ % tail_bytes_;
    const std::string_view piece = text.substr(0, static_cast<std::size_t>(std::min(tail_bytes_ - at, text.size())));
    error_ = pwrite_all(tail_.fd.get(), piece, at);
    tail_written_ += piece.size();
    text.remove_prefix(piece.size());
  }
}

std::error_code OutputSpool::read_tail(const std::function<std::error_code(std::string_view)>& take) const {
  const bool wrapped = tail_written_ > tail_bytes_;
  const std::uint64_t size = std::min(tail_written_, tail_bytes_);
  const std::uint64_t start = wrapped ? tail_written_ % tail_bytes_ : 0;
  std::string buffer(std::size_t{1} << 16, '\0');
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t at = (start + done) % tail_bytes_;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>({buffer.size(), size - done, tail_bytes_ - at}));
    const ssize_t got = ::pread(tail_.fd.get(), buffer.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? last_error() : std::make_error_code(std::errc::io_error);
    std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    // The oldest byte kept may be inside a character whose start was overwritten.
    while (done == 0 && wrapped && !piece.empty() && continuation(piece.front())) piece.remove_prefix(1);
    done += static_cast<std::uint64_t>(got);
    if (auto ec = take(piece)) return ec;
  }
  return {};
}

std::expected<SpoolResult, std::error_code> OutputSpool::finish() {
  if (error_) return std::unexpected(error_);
  if (!spilled_) return SpoolResult(std::move(memory_));
  if (!head_.fd.valid() && !open(head_)) return std::unexpected(error_);
  if (tail_written_ <= tail_bytes_) {
    if (auto ec = read_tail([this](std::string_view piece) { return common::write_all(head_.fd.get(), piece); })) {
      return std::unexpected(ec);
    }
    return head_.path;
  }
  std::uint64_t tail_chars = 0;
  auto count = [&](std::string_view piece) {
    tail_chars += common::char_count(piece);
    return std::error_code();
  };
  if (auto ec = read_tail(count)) return std::unexpected(ec);
  const std::uint64_t omitted = chars_ - head_chars_ - tail_chars;
  // A reader sees from the first line where the middle was cut and how many lines there were: the cut itself
  // may be a million lines down. The cut's line: this one, the head's lines, the head's last one closed.
  const std::uint64_t lines = line_breaks_ + (ends_in_break_ ? 0 : 1);
  const std::string top = fmt::format("\u2026 {} characters omitted of {} total at line {}; {} lines in all \u2026\n",
                                      omitted, chars_, head_breaks_ + 3, lines);
  const std::string cut = fmt::format(
      "\n\u2026 {} characters omitted of {} total; the start and the end are kept \u2026\n", omitted, chars_);
  TempFile whole;
  if (!open(whole)) return std::unexpected(error_);
  const int out = whole.fd.get();
  auto write = [&]() -> std::error_code {
    if (auto ec = common::write_all(out, top)) return ec;
    std::string buffer(std::size_t{1} << 16, '\0');
    for (std::uint64_t done = 0; done < head_written_;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), head_written_ - done));
      const ssize_t got = ::pread(head_.fd.get(), buffer.data(), want, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      if (auto ec = common::write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return ec;
      done += static_cast<std::uint64_t>(got);
    }
    if (auto ec = common::write_all(out, cut)) return ec;
    return read_tail([out](std::string_view piece) { return common::write_all(out, piece); });
  };
  if (auto ec = write()) {
    ::unlink(whole.path.c_str());
    return std::unexpected(ec);
  }
  ::unlink(head_.path.c_str());
  head_ = std::move(whole);
  return head_.path;
}

}  // namespace vantro::shell
