#include "vantro/common/paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::common {
namespace fs = std::filesystem;
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// realpath(3): absolute, every link resolved; fails when any component is missing.
bool canonical(const fs::path& p, fs::path& out) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
  if (!real) return false;
  out = real.get();
  return true;
}

}  // namespace

std::string strip_verbatim_prefix(std::string_view text) {
  if (text.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(text.substr(8));
  if (text.starts_with("\\\\?\\")) return std::string(text.substr(4));
  return std::string(text);
}

std::string simplify_verbatim_path(std::string_view text) {
  if (!text.starts_with("\\\\?\\")) return std::string(text);
  std::string_view rest = text.substr(4);
  // A verbatim disk prefix: a drive letter and a colon, then a separator or the end.
  if (rest.size() < 2 || !is_ascii_alpha(rest[0]) || rest[1] != ':' || (rest.size() > 2 && rest[2] != '\\'))
    return std::string(text);
  std::string out{ascii_upper(rest[0]), ':', '\\'};
  rest.remove_prefix(2);
  bool first = true;
  // Inside a verbatim path only "\" separates; empty segments vanish, "." and ".." stay as written.
  while (!rest.empty()) {
    auto sep = rest.find('\\');
    std::string_view part = rest.substr(0, sep);
    if (!part.empty()) {
      if (!first) out.push_back('\\');
      out += part;
      first = false;
    }
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return out;
}

fs::path normalize_path(const fs::path& path) {
  if (path.empty()) return {};
  fs::path input = path;
  if (input.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) input = cwd / input;
  }
  fs::path built;
  bool resolving = true;
  for (const auto& part : input) {
    const auto& s = part.native();
    if (s.empty() || s == ".") continue;
    if (part == input.root_directory() && built.empty()) {
      built = part;
      continue;
    }
    if (s == "..") {
      if (built.has_relative_path()) built = built.parent_path();
      continue;
    }
    built /= part;
    if (resolving) {
      fs::path real;
      if (canonical(built, real)) {
        built = std::move(real);
      } else {
        resolving = false;
      }
    }
  }
  return built;
}

fs::path resolve_physical_path(const fs::path& path) {
  fs::path input = path;
  if (input.is_relative()) {
    std::error_code ec;
    input = fs::current_path(ec) / input;
  }
  fs::path built = "/";
  int missing = 0;  // components appended below the last one that exists
  for (auto it = input.begin(); it != input.end(); ++it) {
    const auto& s = it->native();
    if (s.empty() || s == "." || s == "/") continue;
    if (s == "..") {
      // A missing name is taken back as written; an existing folder's parent is its physical one.
      if (missing > 0) --missing;
      built = built.parent_path();
      continue;
    }
    fs::path next = built / *it;
    if (missing > 0) {
      built = std::move(next);
      ++missing;
      continue;
    }
    struct stat st {};
    const bool last = std::next(it) == input.end();
    fs::path real;
    if (last && ::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      built = std::move(next);
    } else if (canonical(next, real)) {
      built = std::move(real);
    } else {
      built = std::move(next);
      missing = 1;
    }
  }
  return built;
}

std::string absolute_path_string(const fs::path& path) {
  if (path.empty()) return {};
  fs::path real;
  if (!canonical(path, real)) {
    real.clear();
    for (const auto& part : path) {
      if (part.native().empty() || part == ".") continue;
      real /= part;
    }
    if (real.empty()) real = path;
  }
  return strip_verbatim_prefix(utf8_lossy(real.native()));
}

std::optional<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::string(home);
}

std::string expand_home(std::string_view text) {
  if (text != "~" && !text.starts_with("~/")) return std::string(text);
  auto home = home_folder();
  if (!home) return std::string(text);
  if (text == "~") return *home;
  std::string out = std::move(*home);
  if (!out.ends_with('/')) out += '/';
  out += text.substr(2);
  return out;
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string& native = path.native();
  const std::size_t slash = native.rfind('/');
  const std::string_view name = std::string_view(native).substr(slash == std::string::npos ? 0 : slash + 1);
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (common::first_invalid_utf8(ext)) return std::nullopt;
  return std::string(ext);
}

std::optional<std::string> lowercase_extension(const std::filesystem::path& path) {
  auto ext = path_extension(path);
  if (!ext) return ext;
  for (char& c : *ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::optional<std::vector<std::string_view>> plain_relative_parts(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return std::nullopt;
  if (path.size() >= 2 && is_ascii_alpha(path[0]) && path[1] == ':') return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part == ".." || (start == 0 && part == ".")) return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace vantro::common
