// Unpacking repository archives with libarchive; the path rules are ours, entry by entry.
#include "vantro/marketplace/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "vantro/common/archive_reader.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/marketplace/file_ops.hpp"
#include "member_file.hpp"

namespace vantro::marketplace {

namespace fs = std::filesystem;

namespace {

bool has_git_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == ".git") return true;
    start = end + 1;
  }
  return false;
}

std::expected<void, MarketplaceError> write_file(archive* a, const fs::path& destination, const std::string& rest) {
  auto opened = detail::open_member_file(destination, rest, 0644);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const common::UniqueFd fd = std::move(*opened);
  const fs::path target = destination / rest;
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return fail_message("invalid tar entry: " + common::archive_error_text(a));
    if (::lseek(fd.get(), offset, SEEK_SET) < 0)
      return std::unexpected(MarketplaceError::io(target, std::error_code(errno, std::generic_category())));
    if (auto written = common::write_all(fd.get(), std::string_view(static_cast<const char*>(block), size)))
      return std::unexpected(MarketplaceError::io(target, written));
  }
}

// Adds the member's declared size to `total`; false once the sum passes the limit.
bool within_total(std::uint64_t& total, archive_entry* entry, const TarballLimits& limits) {
  const auto declared = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
  total = declared > limits.max_total_bytes - std::min(total, limits.max_total_bytes) ? limits.max_total_bytes + 1
                                                                                      : total + declared;
  return total <= limits.max_total_bytes;
}

}  // namespace

std::expected<void, MarketplaceError> extract_github_tarball(std::string_view bytes, const fs::path& destination,
                                                             const TarballLimits& limits) {
  common::ArchiveReader reader(archive_read_new());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail_message("invalid tar entry: " + common::archive_error_text(reader.get()));
  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) return {};
    if (entries >= limits.max_entries) return fail_message("archive contains too many entries");
    ++entries;
    if (r < ARCHIVE_WARN) return fail_message("invalid tar entry: " + common::archive_error_text(reader.get()));
    // Every member counts, skipped ones too: the stream is decoded through them to reach the next header.
    if (!within_total(total, entry, limits)) return fail_message("expanded archive exceeds 256 MiB");
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) continue;
    // Hard links arrive as regular entries that name another member; they are not content of their own.
    if (archive_entry_hardlink(entry) != nullptr) continue;
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) return fail_message("invalid tar path: unreadable name");
    const std::string rest = detail::below_top_folder(raw);
    if (rest.empty()) continue;
    if (auto safe = check_relative_path(rest); !safe) return std::unexpected(safe.error());
    if (has_git_component(rest)) continue;
    if (type == AE_IFDIR) {
      if (auto made = detail::make_member_folder(destination, rest); !made) return made;
      continue;
    }
    if (auto written = write_file(reader.get(), destination, rest); !written) return written;
  }
}

}  // namespace vantro::marketplace
