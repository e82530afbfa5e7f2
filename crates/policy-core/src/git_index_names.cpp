// git's index, read for the names of its entries only: what `git ls-files` prints comes from it, not from the
// folders, so a name deleted from disk or never there (`--files0-from=…`) is only found here.
#include "git_index_names.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>

namespace vantro::policy_core {
namespace {

constexpr std::size_t kMaxIndexBytes = std::size_t{64} << 20;
constexpr std::size_t kHashBytes = 20;  // SHA-1; a SHA-256 repository says so in its config

std::uint32_t be32(std::string_view s, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(s[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8) | static_cast<unsigned char>(s[at + 3]);
}

std::optional<std::string> read_small(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxIndexBytes) return std::nullopt;
  }
  return text;
}

IndexNames read_index(std::string_view s, bool keep_names) {
  IndexNames names;
  if (s.size() < 12 + kHashBytes || s.substr(0, 4) != "DIRC") return names;
  const std::uint32_t version = be32(s, 4);
  if (version < 2 || version > 4) return names;
  const std::uint32_t count = be32(s, 8);
  const std::size_t end = s.size() - kHashBytes;
  std::size_t at = 12;
  names.plain = true;
  std::string name;  // version 4 gives each name as what it keeps of the one before and what it adds
  for (std::uint32_t k = 0; k < count; ++k) {
    constexpr std::size_t kFixed = 40 + kHashBytes + 2;
    if (at + kFixed > end) return IndexNames{};
    const std::uint32_t mode = be32(s, at + 24);
    const auto flags = static_cast<std::uint16_t>((static_cast<unsigned char>(s[at + 60]) << 8) |
                                                  static_cast<unsigned char>(s[at + 61]));
    std::size_t fixed = kFixed;
    if (flags & 0x4000) {
      if (version < 3) return IndexNames{};
      fixed += 2;
    }
    std::size_t from = at + fixed;
    std::size_t strip = 0;
    if (version == 4) {
      if (from >= end) return IndexNames{};
      auto c = static_cast<unsigned char>(s[from++]);
      strip = c & 0x7f;
      while (c & 0x80) {
        if (from >= end || strip > name.size()) return IndexNames{};
        c = static_cast<unsigned char>(s[from++]);
        strip = ((strip + 1) << 7) | (c & 0x7f);
      }
      if (strip > name.size()) return IndexNames{};
    }
    const std::size_t nul = s.find('\0', from);
    if (nul == std::string_view::npos || nul >= end) return IndexNames{};
    if (version == 4) {
      name.resize(name.size() - strip);
      name += s.substr(from, nul - from);
    } else {
      name.assign(s.substr(from, nul - from));
    }
    names.plain = names.plain && plain_index_name(name);
    if ((mode & 0170000) != 0100000) names.links = true;
    if (keep_names) names.names.push_back(name);
    at = version == 4 ? nul + 1 : at + (fixed + (nul - from) + 8) / 8 * 8;
  }
  // A split index keeps most entries in another file.
  while (at + 8 <= end) {
    if (s.substr(at, 4) == "link") return IndexNames{};
    at += 8 + be32(s, at + 4);
  }
  return names;
}

}  // namespace

bool plain_index_name(std::string_view name) {
  if (name.empty()) return false;
  char before = '/';
  for (const char c : name) {
    if (c <= ' ' || c > '~' || std::string_view("\"'\\*?[").find(c) != std::string_view::npos) return false;
    if (c == '-' && before == '/') return false;
    before = c;
  }
  return true;
}

IndexNames index_names(const std::string& folder, bool keep_names) {
  // git looks for the repository from the folder up; where there is none it lists nothing.
  for (std::string dir = folder; !dir.empty(); dir.resize(std::min(dir.rfind('/'), dir.size() - 1))) {
    const std::string git = dir + "/.git";
    struct stat st;
    if (::lstat(git.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) return IndexNames{};
    if (const auto config = read_small(git + "/config"); config && config->find("objectformat") != std::string::npos)
      return IndexNames{};
    if (::lstat((git + "/index").c_str(), &st) != 0) return IndexNames{true, false, {}, {}};
    if (!S_ISREG(st.st_mode)) return IndexNames{};
    const auto index = read_small(git + "/index");
    IndexNames names = index ? read_index(*index, keep_names) : IndexNames{};
    if (keep_names) names.top = dir;
    return names;
  }
  return IndexNames{true, false, {}, {}};
}

}  // namespace vantro::policy_core
