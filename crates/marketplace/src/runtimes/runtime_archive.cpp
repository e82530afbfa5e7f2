// Unpacking runtime archives with libarchive; the name, link and size rules are ours, member by member.

#include "vantro/marketplace/runtimes/runtime_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "vantro/common/archive_reader.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/escape.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/marketplace/file_ops.hpp"
#include "member_file.hpp"

namespace vantro::marketplace::runtimes {
namespace {

namespace fs = std::filesystem;

enum class Format { tar_gz, tar_xz, zip };

using Reader = common::ArchiveReader;

std::optional<Format> format_of(std::string_view name, bool allow_xz) {
  if (name.size() >= 7 && name.ends_with(".tar.gz")) return Format::tar_gz;
  if (allow_xz && name.size() >= 7 && name.ends_with(".tar.xz")) return Format::tar_xz;
  if (name.size() >= 4 && name.ends_with(".zip")) return Format::zip;
  return std::nullopt;
}

std::expected<Reader, MarketplaceError> open_archive(const fs::path& path, Format format) {
  Reader reader(archive_read_new());
  if (format == Format::zip) {
    archive_read_support_format_zip_seekable(reader.get());
  } else {
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_format_tar(reader.get());
  }
  std::error_code exists_ec;
  if (!fs::is_regular_file(path, exists_ec))
    return std::unexpected(
        MarketplaceError::io(path, exists_ec ? exists_ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  if (archive_read_open_filename(reader.get(), path.c_str(), 32'768) != ARCHIVE_OK) {
    const std::string what = format == Format::zip ? "invalid zip archive: " : "invalid tar entry: ";
    return fail_message(what + common::archive_error_text(reader.get()));
  }
  return reader;
}

// A member's name with "./" prefixes dropped and '\' read as '/'.
std::string normalised(std::string_view raw) {
  std::string name(raw);
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string_view view = name;
  while (view.starts_with("./")) view.remove_prefix(2);
  return std::string(view);
}

// Whether a link stored at `member` (a name below the archive root) with `target` stays inside the tree.
bool link_stays_inside(std::string_view member, std::string_view target) {
  if (target.starts_with('/') || target.starts_with('\\')) return false;
  std::vector<std::string_view> parts;
  auto walk = [&](std::string_view path, bool drop_last) {
    std::size_t start = 0;
    std::vector<std::string_view> pieces;
    while (start <= path.size()) {
      const auto end = std::min(path.find_first_of("/\\", start), path.size());
      pieces.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    if (drop_last && !pieces.empty()) pieces.pop_back();
    for (auto piece : pieces) {
      if (piece.empty() || piece == ".") continue;
      if (piece.size() >= 2 && piece[1] == ':') return false;  // a drive
      if (piece == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else {
        parts.push_back(piece);
      }
    }
    return true;
  };
  return walk(member, true) && walk(target, false);
}

// Whether a link kept at `rest` (below the top folder) resolves inside the tree however other links in it
// resolve: relative, climbing (never past the top) only before its first name, so no ".." follows a name that
// could itself be a link.
bool tree_link_target(std::string_view rest, std::string_view target) {
  if (target.empty() || target.starts_with('/') || target.starts_with('\\')) return false;
  std::size_t depth = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/'));
  bool named = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    const auto end = std::min(target.find_first_of("/\\", start), target.size());
    const std::string_view piece = target.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece.size() >= 2 && piece[1] == ':') return false;  // a drive
    if (piece != "..") {
      named = true;
    } else if (named || depth == 0) {
      return false;
    } else {
      --depth;
    }
  }
  return named;
}

class Unpacker {
 public:
  Unpacker(archive* reader, Format format, const RuntimeArchiveLimits& limits)
      : reader_(reader), format_(format), limits_(limits) {}

  // The next member, counted against the entry limit; nullptr at the end.
  std::expected<archive_entry*, MarketplaceError> next() {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader_, &entry);
    if (r == ARCHIVE_EOF) return nullptr;
    if (++entries_ > limits_.max_entries) return fail_message("runtime archive contains too many entries");
    if (r < ARCHIVE_WARN) return entry_error();
    return entry;
  }

  // Passing over a member: a zip is read through its directory, so the member is never inflated; a compressed
  // tar stream has to be decoded to reach the next header, so those bytes count as if written.
  std::expected<void, MarketplaceError> skip(archive_entry* entry) {
    if (format_ == Format::zip || !archive_entry_size_is_set(entry)) return {};
    return count(static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))));
  }

  // Writes the current member's content to `target`, within the per-file and total limits.
  std::expected<void, MarketplaceError> write(const fs::path& root, const std::string& rest, unsigned mode) {
    auto opened = detail::open_member_file(root, rest, mode);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const common::UniqueFd fd = std::move(*opened);
    const fs::path target = root / rest;
    // A member of a name written before takes its own mode too, not the earlier one's.
    if (::fchmod(fd.get(), mode) != 0)
      return std::unexpected(MarketplaceError::io(target, std::error_code(errno, std::generic_category())));
    std::uint64_t written = 0;
    char buffer[65'536];
    for (;;) {
      const la_ssize_t n = archive_read_data(reader_, buffer, sizeof buffer);
      if (n == 0) return {};
      if (n < 0) return entry_error();
      const auto size = static_cast<std::uint64_t>(n);
      written += size;
      if (written > limits_.max_file_bytes)
        return fail_message("runtime binary " + target.string() + " exceeds the extraction limit");
      if (auto within = count(size); !within) return within;
      if (auto failed = common::write_all(fd.get(), std::string_view(buffer, size)))
        return std::unexpected(MarketplaceError::io(target, failed));
    }
  }

 private:
  std::unexpected<MarketplaceError> entry_error() const {
    return fail_message((format_ == Format::zip ? "invalid zip entry: " : "invalid tar entry: ") +
                        common::archive_error_text(reader_));
  }

  std::expected<void, MarketplaceError> count(std::uint64_t bytes) {
    total_ = bytes > limits_.max_total_bytes - std::min(total_, limits_.max_total_bytes) ? limits_.max_total_bytes + 1
                                                                                         : total_ + bytes;
    if (total_ > limits_.max_total_bytes)
      return fail_message("expanded runtime archive exceeds " + std::to_string(limits_.max_total_bytes) + " bytes");
    return {};
  }

  archive* reader_;
  Format format_;
  const RuntimeArchiveLimits& limits_;
  std::uint64_t entries_ = 0;
  std::uint64_t total_ = 0;
};

// What a member is after the name and link rules: skipped, or a file (or a link within the tree) to write at a
// name below the top folder.
struct Member {
  bool skip = true;
  std::string rest;
  std::string link_target;  // a symbolic link's, when the member is one
  unsigned mode = 0644;     // a file's: the archive's run bit kept
};

std::expected<Member, MarketplaceError> judge(archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  if (raw == nullptr) return fail_message("invalid tar path: unreadable name");
  const std::string name = normalised(raw);
  if (name.ends_with('/')) return Member{};  // a folder; folders come with their files
  if (auto safe = check_relative_path(name); !safe) return std::unexpected(safe.error());
  // "top//etc/x" is a fine name whose rest is absolute: the rest is what lands below the target.
  const std::string rest = detail::below_top_folder(name);
  if (!rest.empty())
    if (auto safe = check_relative_path(rest); !safe) return std::unexpected(safe.error());
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || *target == '\0') return fail_message("symlink entry without a target");
    if (!link_stays_inside(name, target) || (!rest.empty() && !tree_link_target(rest, target)))
      return fail_message("archive link " + name + " points outside the runtime folder");
    // Kept as links (npm, npx, python3 are links in the Linux trees); nothing is ever written through one.
    if (rest.empty()) return Member{};
    return Member{false, rest, normalised(target)};
  }
  if (const char* hard = archive_entry_hardlink(entry)) {
    if (!link_stays_inside("", normalised(hard)))
      return fail_message("archive link " + name + " points outside the runtime folder");
    return Member{};
  }
  if (type != AE_IFREG || rest.empty()) return Member{};
  return Member{false, rest, {}, (archive_entry_perm(entry) & 0111) != 0 ? 0755u : 0644u};
}

bool oversized(archive_entry* entry, const RuntimeArchiveLimits& limits) {
  return archive_entry_size_is_set(entry) &&
         static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_file_bytes;
}

// The index of the expected executable a file name is (a trailing ".exe" ignored); none for any other name.
std::optional<std::size_t> wanted_binary(std::string_view leaf, std::span<const std::string> expected) {
  if (leaf.empty() || common::first_invalid_utf8(leaf)) return std::nullopt;
  std::string_view stem = leaf;
  while (stem.ends_with(".exe")) stem.remove_suffix(4);
  const auto found = std::find(expected.begin(), expected.end(), stem);
  if (found == expected.end()) return std::nullopt;
  return static_cast<std::size_t>(found - expected.begin());
}

}  // namespace

std::vector<std::string> expected_binaries(std::string_view runtime_id) {
  if (runtime_id == "whisper-cpp") return {"whisper-cli"};
  if (runtime_id == "ffmpeg") return {"ffmpeg", "ffprobe"};
  return {};
}

bool is_library_file(std::string_view name) {
  const std::string lower = common::ascii_lower(name);
  return lower.ends_with(".dll") || lower.ends_with(".dylib") || lower.ends_with(".so") ||
         lower.find(".so.") != std::string::npos;
}

std::expected<void, MarketplaceError> extract_runtime_archive(const fs::path& archive_path, std::string_view file_name,
                                                              const fs::path& destination,
                                                              const RuntimeArchiveLimits& limits) {
  const auto format = format_of(file_name, true);
  if (!format) return fail_message("unsupported runtime archive " + common::quote_escaped(file_name));
  auto reader = open_archive(archive_path, *format);
  if (!reader) return std::unexpected(std::move(reader.error()));
  Unpacker unpacker(reader->get(), *format, limits);
  for (;;) {
    auto entry = unpacker.next();
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (*entry == nullptr) return {};
    auto member = judge(*entry);
    if (!member) return std::unexpected(std::move(member.error()));
    if (member->skip) {
      if (auto passed = unpacker.skip(*entry); !passed) return passed;
      continue;
    }
    if (!member->link_target.empty()) {
      if (auto linked = detail::make_member_link(destination, member->rest, member->link_target); !linked)
        return linked;
      continue;
    }
    if (auto written = unpacker.write(destination, member->rest, member->mode); !written) return written;
  }
}

std::expected<void, MarketplaceError> install_runtime_binaries(const fs::path& archive_path, std::string_view file_name,
                                                               const fs::path& destination,
                                                               std::span<const std::string> expected,
                                                               const RuntimeArchiveLimits& limits) {
  const fs::path bin = destination / "bin";
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec) return std::unexpected(MarketplaceError::io(bin, ec));
  // Linux builds come as xz tars as often as not.
  const auto format = format_of(file_name, true);
  if (!format) return fail_message("unsupported runtime archive " + common::quote_escaped(file_name));
  auto reader = open_archive(archive_path, *format);
  if (!reader) return std::unexpected(std::move(reader.error()));
  Unpacker unpacker(reader->get(), *format, limits);
  std::vector<bool> found(expected.size(), false);
  for (;;) {
    auto entry = unpacker.next();
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (*entry == nullptr) break;
    auto member = judge(*entry);
    if (!member) return std::unexpected(std::move(member.error()));
    // Links are not programs of their own here: only regular files are flattened into bin.
    if (!member->link_target.empty()) member->skip = true;
    const std::string leaf = member->skip ? std::string() : member->rest.substr(member->rest.rfind('/') + 1);
    const auto wanted = wanted_binary(leaf, expected);
    const bool keep = !member->skip && !oversized(*entry, limits) && !common::first_invalid_utf8(leaf) &&
                      (wanted || is_library_file(leaf));
    if (!keep) {
      if (auto passed = unpacker.skip(*entry); !passed) return passed;
      continue;
    }
    // A program lands under its own name, without a suffix, and runs; a library is read, not run.
    const std::string name = wanted ? expected[*wanted] : leaf;
    if (auto written = unpacker.write(bin, name, wanted ? 0755 : 0644); !written) return written;
    if (wanted) found[*wanted] = true;
  }
  std::string missing;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (found[i]) continue;
    if (!missing.empty()) missing += ", ";
    missing += expected[i];
  }
  if (!missing.empty()) return fail_message("runtime archive is missing expected binaries: " + missing);
  return {};
}

}  // namespace vantro::marketplace::runtimes
