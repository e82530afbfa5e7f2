// Blocks of whole lines: the matcher finds the first candidate line of a block in one pass; lines are only
// split out around matches, where line numbers are counted and context is gathered.
#include "limits.hpp"
#include "file_search.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <deque>

#include "vantro/common/ascii.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::code_grep::detail {
namespace {

constexpr std::size_t kInitialBuffer = 64 * 1024;

#if defined(__x86_64__)
// Thirty-two bytes at a time: the count runs over every byte of a file with no match reported past a block.
__attribute__((target("avx2"))) std::size_t count_newlines_avx2(std::string_view text, std::size_t& i) {
  std::size_t total = 0;
  const __m256i newline = _mm256_set1_epi8('\n');
  while (i + 32 <= text.size()) {
    // Byte counters, added up before any can pass 255.
    __m256i counts = _mm256_setzero_si256();
    for (int round = 0; round < 255 && i + 32 <= text.size(); ++round, i += 32) {
      __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i));
      counts = _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(bytes, newline));
    }
    __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    total += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0)) +
             static_cast<std::size_t>(_mm256_extract_epi64(sums, 1)) +
             static_cast<std::size_t>(_mm256_extract_epi64(sums, 2)) +
             static_cast<std::size_t>(_mm256_extract_epi64(sums, 3));
  }
  return total;
}
#endif

std::size_t count_newlines(std::string_view text) {
  std::size_t total = 0, i = 0;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) total += count_newlines_avx2(text, i);
#endif
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  while (i + 16 <= text.size()) {
    __m128i counts = _mm_setzero_si128();
    for (int round = 0; round < 255 && i + 16 <= text.size(); ++round, i += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, newline));
    }
    __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    total += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < text.size(); ++i) total += text[i] == '\n';
  return total;
}

// Collects the matches of one file across its blocks.
class Collector {
 public:
  Collector(const FileSearch& search, const std::string& path, std::vector<SearchHit>& out)
      : search_(search), path_(path), out_(out), first_(out.size()) {}

  bool done() const { return done_; }

  // `block` holds whole lines (the last may lack its "\n" when `final`).
  void scan(std::string_view block, bool final) {
    std::size_t pos = 0;
    while (pos < block.size() && !done_) {
      if (after_left_ > 0) {
        pos = examine_line(block, pos);
        continue;
      }
      std::size_t hit = search_.matcher.find_candidate(block.substr(pos));
      if (hit == std::string_view::npos) break;
      std::size_t at = pos + hit;
      pos = examine_line(block, line_start(block, pos, at));
    }
    if (!final && !done_) carry_over(block);
    counted_ = 0;
  }

 private:
  static std::size_t line_start(std::string_view block, std::size_t floor, std::size_t at) {
    const void* nl = at > floor ? ::memrchr(block.data() + floor, '\n', at - floor) : nullptr;
    return nl == nullptr ? floor : static_cast<const char*>(nl) - block.data() + 1;
  }

  // Lines are counted only up to a line that is reported: most lines of most files never need a number.
  void count_to(std::string_view block, std::size_t start) {
    line_ += count_newlines(block.substr(counted_, start - counted_));
    counted_ = start;
  }

  // Judges the line starting at `start`; returns where the next line starts.
  std::size_t examine_line(std::string_view block, std::size_t start) {
    std::size_t end = block.find('\n', start);
    std::size_t next = end == std::string_view::npos ? block.size() : end + 1;
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    if (auto column = search_.matcher.match_line(line)) {
      count_to(block, start);
      record(block, start, line, *column);
    } else if (after_left_ > 0) {
      count_to(block, start);
      out_[out_.size() - 1].after.push_back({line_, line_text(line)});
      last_emitted_ = line_;
      --after_left_;
    }
    return next;
  }

  void record(std::string_view block, std::size_t start, std::string_view line, std::size_t column) {
    if (search_.cancel != nullptr && search_.cancel->load(std::memory_order_relaxed)) {
      done_ = true;
      return;
    }
    SearchHit hit;
    hit.path = path_;
    hit.text = line_text(line);
    hit.line_number = line_;
    hit.column = column;
    hit.before = before_context(block, start);
    out_.push_back(std::move(hit));
    last_emitted_ = line_;
    after_left_ = search_.context_lines;
    if (out_.size() - first_ >= search_.quota) done_ = true;
  }

  // Lines after the last emitted one, at most context_lines of them, from this block and the saved tail.
  std::vector<ContextLine> before_context(std::string_view block, std::size_t start) {
    std::vector<ContextLine> lines;
    std::size_t want = std::min<std::uint64_t>(search_.context_lines, line_ - 1 - last_emitted_);
    std::uint64_t number = line_;
    while (lines.size() < want && start > 0) {
      std::size_t prev = line_start(block, 0, start - 1);
      lines.push_back({--number, line_text(block.substr(prev, start - 1 - prev))});
      start = prev;
    }
    for (auto it = tail_.rbegin(); it != tail_.rend() && lines.size() < want; ++it) {
      if (it->line_number < number) {
        lines.push_back(*it);
        number = it->line_number;
      }
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
  }

  // At a block's end: count the lines not yet counted and keep the last ones for before-context.
  void carry_over(std::string_view block) {
    count_to(block, block.size());
    if (search_.context_lines == 0) return;
    std::uint64_t number = line_;
    std::size_t end = block.size();
    std::deque<ContextLine> fresh;
    while (fresh.size() < search_.context_lines && end > 0) {
      std::size_t start = line_start(block, 0, end - 1);
      fresh.push_front({--number, line_text(block.substr(start, end - 1 - start))});
      end = start;
    }
    while (!fresh.empty() && fresh.size() < search_.context_lines && !tail_.empty()) {
      fresh.push_front(tail_.back());
      tail_.pop_back();
    }
    tail_.assign(fresh.begin(), fresh.end());
  }

  const FileSearch& search_;
  const std::string& path_;
  std::vector<SearchHit>& out_;
  std::size_t first_;
  // The number of the line that starts at offset counted_ of the block being scanned.
  std::uint64_t line_ = 1;
  std::size_t counted_ = 0;
  std::uint64_t last_emitted_ = 0;
  std::size_t after_left_ = 0;
  std::vector<ContextLine> tail_;
  bool done_ = false;
};

// Reads until the buffer is full or the file ends; false on a read error.
bool fill(int fd, std::string& buffer, std::size_t& filled, bool& eof) {
  while (filled < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      eof = true;
      return true;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

// Reading stops at the first NUL byte: what follows is binary data.
bool cut_at_nul(std::string& buffer, std::size_t from, std::size_t& filled) {
  const void* nul = ::memchr(buffer.data() + from, '\0', filled - from);
  if (nul == nullptr) return false;
  filled = static_cast<std::size_t>(static_cast<const char*>(nul) - buffer.data());
  return true;
}

// Transcodes as it reads and hands over whole lines, so the file is never held whole; a line longer than the
// cap makes the file unreadable, as in UTF-8 files.
bool search_utf16(int fd, std::string head, bool big_endian, Collector& collector) {
  std::string raw = head.substr(2);
  std::string text;
  char chunk[65536];
  bool eof = false;
  while (true) {
    // An even number of bytes, holding back a high surrogate whose low half may come with the next read.
    std::size_t usable = eof ? raw.size() : raw.size() & ~std::size_t{1};
    if (!eof && usable >= 2) {
      auto a = static_cast<unsigned char>(raw[usable - 2]), b = static_cast<unsigned char>(raw[usable - 1]);
      unsigned unit = big_endian ? (a << 8 | b) : (b << 8 | a);
      if (unit >= 0xD800 && unit <= 0xDBFF) usable -= 2;
    }
    text += utf16_to_utf8(std::string_view(raw).substr(0, usable), big_endian);
    raw.erase(0, usable);
    if (auto nul = text.find('\0'); nul != std::string::npos) {
      text.resize(nul);
      eof = true;
    }
    if (eof) {
      collector.scan(text, true);
      return true;
    }
    if (std::size_t last = text.rfind('\n'); last != std::string::npos) {
      collector.scan(std::string_view(text).substr(0, last + 1), false);
      if (collector.done()) return true;
      text.erase(0, last + 1);
    } else if (text.size() > kMaxLineBytes) {
      return false;
    }
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) eof = true;
    raw.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string line_text(std::string_view line) {
  line = common::trim_end_chars(line, "\r\n");
  if (!common::first_invalid_utf8(line)) return std::string(line);
  return common::utf8_lossy(line);
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) -> char32_t {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        common::append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    common::append_utf8(out, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
  }
  return out;
}

common::UniqueFd open_search_file(int root_fd, const std::string& path, std::string_view relative) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  if (root_fd < 0) return common::UniqueFd(::open(path.c_str(), kFlags & ~O_NOFOLLOW));
  if (relative.empty()) {
    // The held root itself: its /proc entry opens that very file again, whatever its path names by now.
    const std::string proc = "/proc/self/fd/" + std::to_string(root_fd);
    return common::UniqueFd(::open(proc.c_str(), kFlags & ~O_NOFOLLOW));
  }
  open_how how{};
  how.flags = kFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string rel(relative);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return common::UniqueFd(static_cast<int>(fd));
  }
  return {};
}

bool search_file(const FileSearch& search, const std::string& path, int fd, std::vector<SearchHit>& out,
                 std::string& buffer) {
  if (fd < 0) return false;
  Collector collector(search, path, out);
  if (buffer.size() < kInitialBuffer) buffer.resize(kInitialBuffer);
  std::size_t filled = 0;
  bool eof = false;
  if (!fill(fd, buffer, filled, eof)) return false;
  std::string_view head(buffer.data(), filled);
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
    return search_utf16(fd, std::string(head), head.starts_with("\xFE\xFF"), collector);
  }
  std::size_t skip = head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::size_t checked = 0;
  while (true) {
    if (cut_at_nul(buffer, checked, filled)) eof = true;
    checked = filled;
    std::string_view data(buffer.data() + skip, filled - skip);
    if (eof) {
      collector.scan(data, true);
      return true;
    }
    std::size_t last = data.rfind('\n');
    if (last == std::string_view::npos) {
      // One line fills the buffer: grow it, within the cap.
      if (buffer.size() >= kMaxLineBytes) return false;
      buffer.resize(buffer.size() * 2);
    } else {
      collector.scan(data.substr(0, last + 1), false);
      if (collector.done()) return true;
      std::size_t used = skip + last + 1;
      std::memmove(buffer.data(), buffer.data() + used, filled - used);
      filled -= used;
      checked = filled;
      skip = 0;
    }
    if (!fill(fd, buffer, filled, eof)) return false;
  }
}

}  // namespace vantro::code_grep::detail
