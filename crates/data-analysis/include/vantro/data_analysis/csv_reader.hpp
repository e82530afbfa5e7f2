#pragma once
// A streaming reader of delimited text: quote '"' with doubled quotes inside quoted fields, no escape
// character, no comments, records ending at CR, LF or CR LF (blank lines skipped), records of any
// field count, no trimming, a UTF-8 byte-order mark at the very start skipped. Fields must be UTF-8.
// Memory is one read buffer and one record, whatever the file size; a record (a line, or a quote never
// closed) longer than kMaxRecordBytes fails the read instead of filling memory.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/unique_fd.hpp"

namespace vantro::data_analysis {

inline constexpr std::size_t kMaxRecordBytes = 16 << 20;

class CsvReader {
 public:
  // Fails with "cannot open {path}: {error}"; anything but a regular file is refused.
  [[nodiscard]] static std::expected<CsvReader, std::string> open(const std::filesystem::path& path, char delimiter);
  // Reads from a file descriptor that the reader owns from now on.
  CsvReader(common::UniqueFd fd, char delimiter);

  // The next record's fields, valid until the next call; false at the end of the file. A read error or a
  // field that is not UTF-8 fails with a text naming the record, as does a record over the size limit.
  [[nodiscard]] std::expected<bool, std::string> next(std::vector<std::string_view>& fields);

  // Hands out at most `count` fields of each later record; the rest are read past and only counted, so a
  // record of millions of empty fields costs no more than its bytes.
  void keep_fields(std::size_t count) { keep_fields_ = count == 0 ? 1 : count; }
  // How many fields the last record had, the ones not handed out included.
  std::uint64_t field_count() const { return field_count_; }
  // The bytes the searches for line ends, quotes and CR have read so far: about the bytes read, whatever the line ends.
  std::uint64_t line_search_bytes() const { return line_search_bytes_; }

 private:
  bool fill();
  int peek() { return pos_ < len_ || fill() ? static_cast<unsigned char>(buf_[pos_]) : -1; }
  void scan_unquoted();
  void scan_quoted();
  // A record that lies whole in the read buffer, ends at LF or CR LF and holds no quote and no other CR
  // is handed out as views of the buffer, no byte copied; false, with nothing read, for any other.
  bool next_in_buffer(std::vector<std::string_view>& fields);
  // memchr, its bytes counted.
  const char* find(const char* from, std::size_t size, char c);
  // The offset in the buffer of the next LF at or after the position, or len_ when it holds none.
  std::size_t next_lf();
  // Every field must be UTF-8; the failure names the first that is not.
  std::expected<bool, std::string> checked(std::string_view record, const std::vector<std::string_view>& fields) const;
  // Adds bytes to the record; false, with the reader stopped, when the record would pass the limit.
  bool append(const char* from, const char* to);

  common::UniqueFd fd_;
  char delimiter_;
  // One look-up per byte in the hot loop instead of three comparisons.
  std::array<bool, 256> ends_field_{};
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  // The last LF found, kept until the position passes it or the buffer is filled again: a file whose
  // records end at CR alone would otherwise be searched to the buffer's end once per record.
  std::size_t lf_ = 0;
  bool lf_known_ = false;
  std::uint64_t line_search_bytes_ = 0;
  bool at_start_ = true;
  std::string read_error_;
  std::string record_;
  std::vector<std::size_t> ends_;
  std::uint64_t records_ = 0;
  bool too_long_ = false;
  std::size_t keep_fields_ = static_cast<std::size_t>(-1);
  std::uint64_t field_count_ = 0;
  // The first dropped field that is not UTF-8 (1-based; 0 for none), and the dropped part of a record
  // handed out from the buffer.
  std::uint64_t bad_field_ = 0;
  std::string_view dropped_;
};

}  // namespace vantro::data_analysis
