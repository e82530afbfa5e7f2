#include "vantro/file_tools/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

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

}  // namespace

TreeResult collect_tree(const fs::path& root, std::uint64_t limit) {
  TreeListing listing;
  auto stopped = walk(root, limit, true, [&](Child child) {
    (child.dir ? listing.dirs : listing.files).push_back(std::move(child.path));
  });
  if (stopped) return std::visit([](auto v) -> TreeResult { return v; }, *stopped);
  std::sort(listing.dirs.begin(), listing.dirs.end());
  std::sort(listing.files.begin(), listing.files.end());
  return listing;
}

FileListResult list_tree_files(const fs::path& root, std::uint64_t limit) {
  std::vector<fs::path> files;
  auto stopped = walk(root, limit, false, [&](Child child) {
    if (!child.dir) files.push_back(std::move(child.path));
  });
  if (stopped) return std::visit([](auto v) -> FileListResult { return v; }, *stopped);
  std::sort(files.begin(), files.end());
  return files;
}

std::expected<void, std::error_code> remove_path(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec) return std::unexpected(ec);
  // remove_all never follows links: a link inside the tree goes, its target stays.
  if (status.type() == fs::file_type::directory) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  if (ec) return std::unexpected(ec);
  return {};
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
