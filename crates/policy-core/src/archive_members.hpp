#pragma once
// The members an archive on disk holds, read before it is extracted, so that what the extraction writes
// and the links it makes are judged as the paths they are.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantro::policy_core {

struct ArchiveMember {
  enum class Kind : std::uint8_t { file, directory, symlink, hardlink, other };
  std::string name;  // as the archive holds it
  Kind kind = Kind::file;
  std::string link;  // the target of a symbolic or hard link
};

// Any format and compression the archivers read. None when the file cannot be read as an archive, or holds
// more than the analysis reads (kMaxArchiveMembers members, kMaxArchiveBytes on disk or unpacked).
std::optional<std::vector<ArchiveMember>> read_archive_members(const std::string& path);

}  // namespace vantro::policy_core
