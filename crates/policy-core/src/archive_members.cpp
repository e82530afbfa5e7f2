// Listing an archive's members with libarchive, headers only: member data is skipped, not stored.
#include "archive_members.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "vantro/common/archive_reader.hpp"
#include "vantro/policy_core/limits.hpp"

namespace vantro::policy_core {
namespace {

ArchiveMember::Kind kind_of(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return ArchiveMember::Kind::hardlink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return ArchiveMember::Kind::file;
    case AE_IFDIR: return ArchiveMember::Kind::directory;
    case AE_IFLNK: return ArchiveMember::Kind::symlink;
    default: return ArchiveMember::Kind::other;
  }
}

ArchiveMember member_of(archive_entry* entry) {
  ArchiveMember m;
  const char* name = archive_entry_pathname(entry);
  m.name = name != nullptr ? name : "";
  m.kind = kind_of(entry);
  const char* link =
      m.kind == ArchiveMember::Kind::hardlink ? archive_entry_hardlink(entry) : archive_entry_symlink(entry);
  if (link != nullptr) m.link = link;
  return m;
}

// Reads past the member's data, counting what it unpacks to: a skip would unpack a compressed stream
// whole, however large, before the next header.
bool pass_member_data(archive* a, std::uint64_t& unpacked) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return true;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return false;
    unpacked += size;
    if (unpacked > kMaxArchiveUnpackedBytes) return false;
  }
}

}  // namespace

std::optional<std::vector<ArchiveMember>> read_archive_members(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxArchiveBytes)
    return std::nullopt;
  common::ArchiveReader a(archive_read_new());
  if (!a) return std::nullopt;
  archive_read_support_filter_all(a.get());
  archive_read_support_format_all(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), 64 << 10) != ARCHIVE_OK) return std::nullopt;
  std::vector<ArchiveMember> out;
  std::uint64_t unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return out;
    // A damaged header may hide members from this reading that the extracting program still finds.
    if (r != ARCHIVE_OK) return std::nullopt;
    // An mtree list names files on disk that its members are filled from: what it extracts is read elsewhere.
    if (const char* format = archive_format_name(a.get()); format && std::string_view(format) == "mtree")
      return std::nullopt;
    if (out.size() >= kMaxArchiveMembers) return std::nullopt;
    out.push_back(member_of(entry));
    if (!pass_member_data(a.get(), unpacked)) return std::nullopt;
  }
}

}  // namespace vantro::policy_core
