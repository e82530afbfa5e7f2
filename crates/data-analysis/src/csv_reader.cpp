// The delimited-text reader: a byte state machine over one large read buffer.
#include "vantro/data_analysis/csv_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vantro/common/utf8.hpp"

namespace vantro::data_analysis {
namespace {

// Large reads keep the scan away from system calls; the record buffer is separate and reused.
constexpr std::size_t kBufferBytes = 1 << 20;

bool all_ascii(std::string_view bytes) {
  unsigned char acc = 0;
  for (char c : bytes) acc |= static_cast<unsigned char>(c);
  return acc < 0x80;
}

}  // namespace

std::expected<CsvReader, std::string> CsvReader::open(const std::filesystem::path& path, char delimiter) {
  // Non-blocking, so that a FIFO without a writer cannot hold the call before the check below refuses it.
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  // A device or a pipe may never end (/dev/zero), and it has no size the per-call limit could judge.
  if (!S_ISREG(st.st_mode)) return std::unexpected("cannot open " + path.string() + ": not a regular file");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  return CsvReader(std::move(fd), delimiter);
}

CsvReader::CsvReader(common::UniqueFd fd, char delimiter)
    : fd_(std::move(fd)), delimiter_(delimiter), buf_(new char[kBufferBytes]) {
  ends_field_[static_cast<unsigned char>(delimiter)] = true;
  ends_field_['\n'] = true;
  ends_field_['\r'] = true;
}

bool CsvReader::fill() {
  if (!read_error_.empty() || !fd_.valid()) return false;
  pos_ = 0;
  len_ = 0;
  lf_known_ = false;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buf_.get(), kBufferBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_error_ = std::strerror(errno);
      return false;
    }
    len_ = static_cast<std::size_t>(n);
    break;
  }
  if (at_start_) {
    at_start_ = false;
    if (len_ >= 3 && std::memcmp(buf_.get(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    if (pos_ == len_) return fill();
  }
  return len_ > 0;
}

bool CsvReader::append(const char* from, const char* to) {
  if (record_.size() + static_cast<std::size_t>(to - from) > kMaxRecordBytes) {
    too_long_ = true;
    pos_ = len_;
    return false;
  }
  // The pointer and length form: the iterator pair form goes through replace().
  record_.append(from, static_cast<std::size_t>(to - from));
  return true;
}

void CsvReader::scan_unquoted() {
  for (;;) {
    if (pos_ == len_ && !fill()) return;
    const char* p = buf_.get() + pos_;
    const char* e = buf_.get() + len_;
    const char* q = p;
    while (q < e && !ends_field_[static_cast<unsigned char>(*q)]) ++q;
    if (!append(p, q)) return;
    pos_ = static_cast<std::size_t>(q - buf_.get());
    if (q < e) return;
  }
}

void CsvReader::scan_quoted() {
  ++pos_;  // the opening quote
  for (;;) {
    if (pos_ == len_ && !fill()) return;  // an unclosed quote ends with the file
    const char* p = buf_.get() + pos_;
    const char* e = buf_.get() + len_;
    const void* hit = std::memchr(p, '"', static_cast<std::size_t>(e - p));
    if (hit == nullptr) {
      if (!append(p, e)) return;
      pos_ = len_;
      continue;
    }
    const char* q = static_cast<const char*>(hit);
    if (!append(p, q)) return;
    pos_ = static_cast<std::size_t>(q - buf_.get()) + 1;
    if (peek() == '"') {
      record_.push_back('"');
      ++pos_;
      continue;
    }
    return;
  }
}

std::expected<bool, std::string> CsvReader::next(std::vector<std::string_view>& fields) {
  fields.clear();
  record_.clear();
  ends_.clear();
  field_count_ = 0;
  bad_field_ = 0;
  dropped_ = {};
  for (;;) {
    const int c = peek();
    if (c == -1) {
      if (!read_error_.empty()) return std::unexpected(read_error_);
      return false;
    }
    if (c != '\r' && c != '\n') break;
    ++pos_;
  }
  if (next_in_buffer(fields)) {
    ++records_;
    // Delimiters are ASCII, so the dropped fields with the delimiters between them are UTF-8 exactly when
    // each of them is.
    if (!all_ascii(dropped_) && common::scan_utf8(dropped_).valid != dropped_.size())
      return std::unexpected("invalid UTF-8 in field " + std::to_string(fields.size() + 1) + " or later of record " +
                             std::to_string(records_));
    return checked(std::string_view(fields.front().data(), fields.back().data() + fields.back().size()), fields);
  }
  for (;;) {
    if (peek() == '"') scan_quoted();
    // After a closing quote the rest of the field is taken as it stands, quotes included.
    if (!too_long_) scan_unquoted();
    if (too_long_) break;
    if (++field_count_ <= keep_fields_) {
      ends_.push_back(record_.size());
    } else {
      const std::size_t kept = ends_.empty() ? 0 : ends_.back();
      const std::string_view field = std::string_view(record_).substr(kept);
      if (bad_field_ == 0 && !all_ascii(field) && common::scan_utf8(field).valid != field.size())
        bad_field_ = field_count_;
      record_.resize(kept);
    }
    const int c = peek();
    if (c == -1) break;
    ++pos_;
    if (c == delimiter_) continue;
    if (c == '\r' && peek() == '\n') ++pos_;
    break;
  }
  if (!read_error_.empty()) return std::unexpected(read_error_);
  ++records_;
  if (too_long_) {
    // The rest of the record is not looked for: the reader stops here for good.
    fd_.reset();
    return std::unexpected("record " + std::to_string(records_) + " is longer than " + std::to_string(kMaxRecordBytes) +
                           " bytes");
  }
  if (bad_field_ != 0)
    return std::unexpected("invalid UTF-8 in field " + std::to_string(bad_field_) + " of record " +
                           std::to_string(records_));
  std::size_t start = 0;
  for (std::size_t end : ends_) {
    fields.emplace_back(std::string_view(record_).substr(start, end - start));
    start = end;
  }
  return checked(record_, fields);
}

std::expected<bool, std::string> CsvReader::checked(std::string_view record,
                                                    const std::vector<std::string_view>& fields) const {
  if (all_ascii(record)) return true;
  // Field by field: the end of one and the start of the next must not make a character between them.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (all_ascii(fields[i]) || common::scan_utf8(fields[i]).valid == fields[i].size()) continue;
    return std::unexpected("invalid UTF-8 in field " + std::to_string(i + 1) + " of record " +
                           std::to_string(records_));
  }
  return true;
}

const char* CsvReader::find(const char* from, std::size_t size, char c) {
  const auto* hit = static_cast<const char*>(std::memchr(from, c, size));
  line_search_bytes_ += hit != nullptr ? static_cast<std::size_t>(hit - from) + 1 : size;
  return hit;
}

std::size_t CsvReader::next_lf() {
  if (lf_known_ && (lf_ == len_ || lf_ >= pos_)) return lf_;
  const char* hit = find(buf_.get() + pos_, len_ - pos_, '\n');
  lf_ = hit != nullptr ? static_cast<std::size_t>(hit - buf_.get()) : len_;
  lf_known_ = true;
  return lf_;
}

bool CsvReader::next_in_buffer(std::vector<std::string_view>& fields) {
  const char* p = buf_.get() + pos_;
  if (next_lf() == len_) return false;
  const char* lf = buf_.get() + lf_;
  const char* end = lf > p && lf[-1] == '\r' ? lf - 1 : lf;
  const auto size = static_cast<std::size_t>(end - p);
  // A CR first: before an LF far ahead it ends this record, and the search stops there.
  if (find(p, size, '\r') != nullptr || find(p, size, '"') != nullptr) return false;
  const std::string_view line(p, size);
  for (std::size_t start = 0;;) {
    const std::size_t at = line.find(delimiter_, start);
    const bool kept = ++field_count_ <= keep_fields_;
    if (!kept && dropped_.empty()) dropped_ = line.substr(start);
    if (at == std::string_view::npos) {
      if (kept) fields.emplace_back(line.substr(start));
      break;
    }
    if (kept) fields.emplace_back(line.substr(start, at - start));
    start = at + 1;
  }
  pos_ = static_cast<std::size_t>(lf - buf_.get()) + 1;
  return true;
}

}  // namespace vantro::data_analysis
