#include "vantro/file_tools/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "limits.hpp"
#include "file_io.hpp"
#include "vantro/common/beneath.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::file_tools {
namespace {

namespace fs = std::filesystem;

struct Child {
  fs::path path;
  bool dir;
};

std::expected<std::vector<Child>, std::error_code> children(const fs::path& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::vector<Child> out;
  errno = 0;
  while (dirent* ent = ::readdir(handle)) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    bool is_dir = ::fstatat(::dirfd(handle), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    out.push_back({dir / name, is_dir});
    errno = 0;
  }
  int err = errno;
  ::closedir(handle);
  if (err != 0) return std::unexpected(std::error_code(err, std::generic_category()));
  std::sort(out.begin(), out.end(), [](const Child& a, const Child& b) { return a.path < b.path; });
  return out;
}

// Depth-first from the last folder pushed; `count_dirs` decides whether folders count against the limit.
template <class OnEntry>
std::optional<std::variant<TooManyEntries, std::error_code>> walk(const fs::path& root, std::uint64_t limit,
                                                                  bool count_dirs, OnEntry on_entry) {
  std::vector<fs::path> stack{root};
  std::uint64_t counted = 0;
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    auto listed = children(dir);
    if (!listed) return listed.error();
    for (Child& child : *listed) {
      if (!child.dir || count_dirs) {
        if (++counted > limit) return TooManyEntries{counted};
      }
      if (child.dir) stack.push_back(child.path);
      on_entry(std::move(child));
    }
  }
  return std::nullopt;
}

using common::UniqueFd;
using Stop = std::variant<TooManyEntries, std::error_code>;

// The names in the open folder `dir` with whether each is a real folder, sorted.
std::expected<std::vector<std::pair<std::string, bool>>, std::error_code> names_in(int dir) {
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
  if (listing == nullptr) {
    const int failure = errno;
    if (copy >= 0) ::close(copy);
    return std::unexpected(std::error_code(failure, std::generic_category()));
  }
  std::vector<std::pair<std::string, bool>> names;
  errno = 0;
  while (dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    struct stat st {};
    if (entry->d_type == DT_UNKNOWN)
      is_dir = ::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    names.emplace_back(name, is_dir);
    errno = 0;
  }
  const int failure = errno;
  ::closedir(listing);
  if (failure != 0) return std::unexpected(std::error_code(failure, std::generic_category()));
  std::sort(names.begin(), names.end());
  return names;
}

// Appends the entries below the open folder `dir` (at `prefix`) depth first, a folder before its contents.
std::optional<Stop> list_below(int dir, const fs::path& prefix, int depth, std::uint64_t limit, std::uint64_t& counted,
                               TreeListing& listing) {
  if (depth >= kMaxTreeDepth) return std::error_code(ENAMETOOLONG, std::generic_category());
  auto names = names_in(dir);
  if (!names) return names.error();
  for (auto& [name, is_dir] : *names) {
    if (++counted > limit) return TooManyEntries{counted};
    fs::path path = prefix / name;
    listing.entries.push_back({path, is_dir});
    ++(is_dir ? listing.dirs : listing.files);
    if (!is_dir) continue;
    auto below = common::open_beneath(dir, name);
    if (!below) return below.error().code;
    if (auto stopped = list_below(below->get(), path, depth + 1, limit, counted, listing)) return stopped;
  }
  return std::nullopt;
}

int remove_below(int parent, const char* name, int depth) {
  if (depth > kMaxTreeDepth) return ENAMETOOLONG;
  UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno;
  // Listed whole before anything goes, so that the removals do not disturb the listing.
  auto names = names_in(fd.get());
  if (!names) return names.error().value();
  int failure = 0;
  for (const auto& [child, is_dir] : *names) {
    int inner = 0;
    if (::unlinkat(fd.get(), child.c_str(), 0) != 0) {
      inner = errno == EISDIR || errno == EPERM ? remove_below(fd.get(), child.c_str(), depth + 1) : errno;
      if (inner == ENOENT) inner = 0;
    }
    if (inner != 0 && failure == 0) failure = inner;
  }
  if (failure != 0) return failure;
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

FileListResult list_tree_files(const fs::path& root, std::uint64_t limit) {
  std::vector<fs::path> files;
  auto stopped = walk(root, limit, false, [&](Child child) {
    if (!child.dir) files.push_back(std::move(child.path));
  });
  if (stopped) return std::visit([](auto v) -> FileListResult { return v; }, *stopped);
  std::sort(files.begin(), files.end());
  return files;
}

TreeResult collect_tree(int root, std::uint64_t limit) {
  TreeListing listing;
  std::uint64_t counted = 0;
  if (auto stopped = list_below(root, {}, 0, limit, counted, listing))
    return std::visit([](auto v) -> TreeResult { return v; }, *stopped);
  return listing;
}

int remove_tree_at(int parent, const char* name) { return remove_below(parent, name, 0); }

std::error_code remove_entry_at(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0) return {};
  int failure = errno;
  if (failure == EISDIR || failure == EPERM) failure = remove_tree_at(parent, name);
  return {failure, std::generic_category()};
}

bool path_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace vantro::file_tools
