#pragma once
// Test fixtures: gzip tarballs built in memory, a SKILL.md reader, and bundle folders.

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vantro/marketplace/inspection.hpp"

namespace vantro::marketplace::test {

struct TarEntry {
  enum class Type { file, dir, symlink, hardlink };
  std::string path;
  std::string content;  // file content, or the link's target
  Type type = Type::file;
  long long declared = -1;  // header size when not the content's
};

// Runs `add` on a writer whose format and filters are set, and returns the bytes it wrote.
template <class Add>
std::string write_archive_to_memory(archive* a, Add&& add) {
  std::string out;
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  add(a);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

inline std::string make_tarball(const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  return write_archive_to_memory(a, [&](archive* w) {
    for (const auto& e : entries) {
      archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, e.path.c_str());
      archive_entry_set_perm(entry, 0644);
      if (e.type == TarEntry::Type::file) {
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, e.declared >= 0 ? e.declared : static_cast<la_int64_t>(e.content.size()));
      } else if (e.type == TarEntry::Type::dir) {
        archive_entry_set_filetype(entry, AE_IFDIR);
      } else if (e.type == TarEntry::Type::symlink) {
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
      } else {
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
      }
      archive_write_header(w, entry);
      if (e.type == TarEntry::Type::file && !e.content.empty())
        archive_write_data(w, e.content.data(), e.content.size());
      archive_entry_free(entry);
    }
  });
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads `name:` and `description:` from the front matter; the folder's name when there is no name.
inline SkillLoader test_skill_loader() {
  return [](const std::filesystem::path& dir) -> std::expected<SkillInfo, std::string> {
    std::ifstream in(dir / "SKILL.md");
    std::string line;
    SkillInfo info{dir.filename().string(), ""};
    if (!std::getline(in, line) || line != "---") return std::unexpected(std::string("SKILL.md has no front matter"));
    while (std::getline(in, line) && line != "---") {
      if (line.starts_with("name: ")) info.name = line.substr(6);
      if (line.starts_with("description: ")) info.description = line.substr(13);
    }
    return info;
  };
}

inline std::string skill_md(const std::string& name, const std::string& description) {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\nBody\n";
}

inline const char* const kMcpJson = R"({"mcpServers":{"srv":{"command":"node","args":["s.js"]}}})";
inline const char* const kPluginJson = R"({"name":"Tool Kit","version":"1.2.0","description":"tools"})";

}  // namespace vantro::marketplace::test
