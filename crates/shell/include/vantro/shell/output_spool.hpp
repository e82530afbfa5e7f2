#pragma once
// The stored output of one shell command: the decoded text of both streams in the order it arrived, on disk
// so that its size costs no memory, and capped so that a command printing gigabytes fills neither the disk
// nor the object store. Once the text outgrows the head and the tail together, only its first and its
// latest bytes are kept, each cut on a character boundary, and the finished file says between them how many
// characters were left out. Output that stays small never reaches the disk.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "vantro/common/unique_fd.hpp"
#include "vantro/shell/limits.hpp"

namespace vantro::shell {

// The finished output: the text itself while it stayed in memory, else the completed file.
using SpoolResult = std::variant<std::string, std::filesystem::path>;

class OutputSpool {
 public:
  // Both sizes more than 0. Up to `memory_bytes` (never more than the head) are held in memory before
  // the first file is made.
  explicit OutputSpool(std::uint64_t head_bytes = kSpoolHeadBytes, std::uint64_t tail_bytes = kSpoolTailBytes,
                       std::uint64_t memory_bytes = kSpoolMemoryBytes)
      : head_bytes_(head_bytes), tail_bytes_(tail_bytes), memory_bytes_(std::min(memory_bytes, head_bytes)) {}
  OutputSpool(const OutputSpool&) = delete;
  OutputSpool& operator=(const OutputSpool&) = delete;
  // Removes its files; the object store keeps its own copy.
  ~OutputSpool();

  // Appends valid UTF-8. The first failure to create or write a file is kept and reported by finish; what
  // comes after it is only counted.
  void append(std::string_view text);
  // Characters appended, kept or not.
  std::uint64_t chars() const { return chars_; }
  bool empty() const { return chars_ == 0; }

  // Gives the text held in memory, or completes the file (the head then the tail; when something was left
  // out, first "… N characters omitted of T total at line C; L lines in all …\n", C the line of the cut and
  // L the lines of the whole output, and between them "\n… N characters omitted of T total; the start and
  // the end are kept …\n") and gives its path; or the first failure to create, write or read back a file.
  // Call once, after the last append.
  [[nodiscard]] std::expected<SpoolResult, std::error_code> finish();

 private:
  struct TempFile {
    common::UniqueFd fd;
    std::filesystem::path path;
  };
  bool open(TempFile& file);
  // Moves what memory holds to the files, once it would outgrow its share.
  void spill();
  void append_to_files(std::string_view text);
  void append_head(std::string_view& text);
  void append_tail(std::string_view text);
  // Hands over the tail ring in order, oldest byte first, from a character boundary.
  std::error_code read_tail(const std::function<std::error_code(std::string_view)>& take) const;

  std::uint64_t head_bytes_;
  std::uint64_t tail_bytes_;
  std::uint64_t memory_bytes_;
  std::string memory_;
  bool spilled_ = false;
  TempFile head_;
  // The latest tail_bytes_ bytes after the head, written round and round.
  TempFile tail_;
  std::uint64_t head_written_ = 0;
  std::uint64_t head_chars_ = 0;
  bool head_full_ = false;
  std::uint64_t head_breaks_ = 0;
  std::uint64_t tail_written_ = 0;
  std::uint64_t chars_ = 0;
  std::uint64_t line_breaks_ = 0;
  bool ends_in_break_ = false;
  std::error_code error_;
};

}  // namespace vantro::shell
