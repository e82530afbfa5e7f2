// The cells the sheets of an .xls declare, read from the compound file's Workbook stream before FreeXL
// opens it: FreeXL makes room for every declared cell of every sheet at once, so a file of a few
// kilobytes whose sheets claim 65,536 rows of 256 columns each takes hundreds of megabytes there.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "vantro/common/unique_fd.hpp"
#include "workbook.hpp"

namespace vantro::data_analysis {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEU;
constexpr std::uint32_t kDimensions = 0x0200;

std::uint32_t u32_at(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t u16_at(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The sectors of a compound file, read on demand.
class CompoundFile {
 public:
  static std::expected<CompoundFile, std::string> open(const std::filesystem::path& path) {
    CompoundFile file;
    file.fd_ = common::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.fd_.valid()) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
    file.size_ = static_cast<std::uint64_t>(::lseek(file.fd_.get(), 0, SEEK_END));
    std::vector<unsigned char> header(512);
    if (!file.read_at(0, header) || std::memcmp(header.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0)
      return std::unexpected(std::string("not a compound file"));
    const unsigned shift = u16_at(header, 0x1E);
    if (shift != 9 && shift != 12) return std::unexpected(std::string("a bad sector size"));
    file.sector_ = 1U << shift;
    file.mini_sector_ = 1U << u16_at(header, 0x20);
    file.mini_cutoff_ = u32_at(header, 0x38);
    if (auto ok = file.load_fat(header); !ok) return std::unexpected(ok.error());
    file.directory_start_ = u32_at(header, 0x30);
    file.mini_fat_start_ = u32_at(header, 0x3C);
    return file;
  }

  // The bytes of the stream named `name` (ASCII), or of the first of the names found.
  std::expected<std::vector<unsigned char>, std::string> stream(std::initializer_list<std::string_view> names) {
    auto directory = chain(directory_start_, fat_);
    if (!directory) return std::unexpected(directory.error());
    if (directory->size() < 128) return std::unexpected(std::string("no directory"));
    const std::uint32_t mini_start = u32_at(*directory, 0x74);
    for (std::size_t at = 0; at + 128 <= directory->size(); at += 128) {
      if ((*directory)[at + 0x42] != 2) continue;  // a stream
      const std::string entry = entry_name(*directory, at);
      for (std::string_view name : names) {
        if (entry != name) continue;
        const std::uint64_t size = u32_at(*directory, at + 0x78);
        const std::uint32_t start = u32_at(*directory, at + 0x74);
        if (size >= mini_cutoff_) return bounded(chain(start, fat_), size);
        return mini_stream(mini_start, start, size);
      }
    }
    return std::unexpected(std::string("no Workbook stream"));
  }

 private:
  bool read_at(std::uint64_t offset, std::vector<unsigned char>& out) const {
    if (offset + out.size() > size_) return false;
    return ::pread(fd_.get(), out.data(), out.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(out.size());
  }

  std::expected<void, std::string> load_fat(const std::vector<unsigned char>& header) {
    std::vector<std::uint32_t> fat_sectors;
    for (std::size_t i = 0; i < 109; ++i) fat_sectors.push_back(u32_at(header, 0x4C + 4 * i));
    std::uint32_t next = u32_at(header, 0x44);
    std::vector<unsigned char> block(sector_);
    // Each further list sector holds sector numbers and, last, the next list sector.
    for (std::uint32_t n = 0; next < kEndOfChain && n < u32_at(header, 0x48); ++n) {
      if (!read_at((static_cast<std::uint64_t>(next) + 1) * sector_, block))
        return std::unexpected(std::string("a damaged sector list"));
      for (std::size_t i = 0; i + 4 < sector_; i += 4) fat_sectors.push_back(u32_at(block, i));
      next = u32_at(block, sector_ - 4);
    }
    const std::uint32_t count = u32_at(header, 0x2C);
    for (std::uint32_t i = 0; i < count && i < fat_sectors.size(); ++i) {
      if (!read_at((static_cast<std::uint64_t>(fat_sectors[i]) + 1) * sector_, block))
        return std::unexpected(std::string("a damaged allocation table"));
      for (std::size_t k = 0; k < sector_; k += 4) fat_.push_back(u32_at(block, k));
    }
    return {};
  }

  // The sectors of a chain, in order; a chain longer than the file has sectors loops.
  std::expected<std::vector<unsigned char>, std::string> chain(std::uint32_t start,
                                                               const std::vector<std::uint32_t>& table) const {
    std::vector<unsigned char> out;
    std::vector<unsigned char> block(sector_);
    const std::uint64_t most = size_ / sector_ + 1;
    for (std::uint64_t n = 0; start < kEndOfChain; ++n) {
      if (n > most || start >= table.size() || !read_at((static_cast<std::uint64_t>(start) + 1) * sector_, block))
        return std::unexpected(std::string("a damaged sector chain"));
      out.insert(out.end(), block.begin(), block.end());
      start = table[start];
    }
    return out;
  }

  static std::expected<std::vector<unsigned char>, std::string> bounded(
      std::expected<std::vector<unsigned char>, std::string> bytes, std::uint64_t size) {
    if (!bytes) return bytes;
    if (bytes->size() < size) return std::unexpected(std::string("a stream shorter than its size"));
    bytes->resize(static_cast<std::size_t>(size));
    return bytes;
  }

  // A small stream lives in mini sectors inside the root's stream, chained by the mini allocation table.
  std::expected<std::vector<unsigned char>, std::string> mini_stream(std::uint32_t root_start, std::uint32_t start,
                                                                     std::uint64_t size) const {
    auto container = chain(root_start, fat_);
    if (!container) return container;
    auto table_bytes = chain(mini_fat_start_, fat_);
    if (!table_bytes) return table_bytes;
    std::vector<unsigned char> out;
    for (std::uint64_t n = 0; start < kEndOfChain && out.size() < size; ++n) {
      const std::uint64_t at = static_cast<std::uint64_t>(start) * mini_sector_;
      if (n > container->size() / mini_sector_ || at + mini_sector_ > container->size() ||
          4 * static_cast<std::uint64_t>(start) + 4 > table_bytes->size())
        return std::unexpected(std::string("a damaged mini sector chain"));
      out.insert(out.end(), container->begin() + static_cast<std::ptrdiff_t>(at),
                 container->begin() + static_cast<std::ptrdiff_t>(at + mini_sector_));
      start = u32_at(*table_bytes, 4 * static_cast<std::size_t>(start));
    }
    return bounded(std::move(out), size);
  }

  static std::string entry_name(const std::vector<unsigned char>& dir, std::size_t at) {
    const std::size_t bytes = std::min<std::size_t>(u16_at(dir, at + 0x40), 64);
    std::string name;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      const std::uint16_t c = u16_at(dir, at + i);
      if (c == 0) break;
      name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return name;
  }

  common::UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::uint32_t sector_ = 512;
  std::uint32_t mini_sector_ = 64;
  std::uint32_t mini_cutoff_ = 4096;
  std::uint32_t directory_start_ = 0;
  std::uint32_t mini_fat_start_ = kEndOfChain;
  std::vector<std::uint32_t> fat_;
};

}  // namespace

std::expected<std::uint64_t, std::string> xls_declared_cells(const std::filesystem::path& path) {
  auto file = CompoundFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto workbook = file->stream({"Workbook", "Book"});
  if (!workbook) return std::unexpected(std::move(workbook.error()));
  const std::vector<unsigned char>& b = *workbook;
  std::uint64_t cells = 0;
  for (std::size_t at = 0; at + 4 <= b.size();) {
    const std::uint16_t id = u16_at(b, at);
    const std::uint16_t length = u16_at(b, at + 2);
    if (at + 4 + length > b.size()) break;
    // The BIFF8 form holds 32-bit row bounds, the BIFF5 form 16-bit ones; the last row and column are past
    // the end.
    if (id == kDimensions && length >= 14) cells += static_cast<std::uint64_t>(u32_at(b, at + 8)) * u16_at(b, at + 14);
    else if (id == kDimensions && length >= 10)
      cells += static_cast<std::uint64_t>(u16_at(b, at + 6)) * u16_at(b, at + 10);
    at += 4 + length;
  }
  return cells;
}

}  // namespace vantro::data_analysis
