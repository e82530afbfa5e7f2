// Comparing the files that tools run later before and after a call, and setting one back.
#include "runs_later_guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/beneath.hpp"
#include "vantro/common/runs_later.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::agent {
namespace {

// Deeper than any project's folders; a tree made to be deeper is not walked to its end.
constexpr int kMaxDepth = 64;
// Far past any settings file or hook: a bigger one is compared by its identity, so a call cannot make the
// comparison hold gigabytes.
constexpr off_t kMaxHeldBytes = off_t{16} << 20;

std::string joined(const std::string& rel, std::string_view name) {
  return rel.empty() ? std::string(name) : rel + "/" + std::string(name);
}

std::optional<WatchedFile> read_entry(int dir, const char* name, const struct stat& st) {
  WatchedFile file;
  file.mode = st.st_mode & 07777;
  if (S_ISREG(st.st_mode) && st.st_size > kMaxHeldBytes) {
    file.held = false;
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.inode = st.st_ino;
    file.changed_ns =
        static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
    return file;
  }
  if (S_ISLNK(st.st_mode)) {
    std::array<char, 4096> target{};
    const ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
    if (n < 0) return std::nullopt;
    file.link = true;
    file.bytes.assign(target.data(), static_cast<std::size_t>(n));
    return file;
  }
  const common::UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    file.bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return file;
}

void walk(int dir, const std::string& rel, bool in_git, int depth, std::map<std::string, WatchedFile>& out) {
  const int copy = ::dup(dir);
  if (copy < 0) return;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // In a repository's own folder only its settings and hooks run anything; the objects are many.
    if (in_git && name != "config" && name != "hooks") continue;
    // The listing's own type spares a stat of every entry; only a file of the list is looked at closer.
    unsigned char type = entry->d_type;
    struct stat st {};
    if (type == DT_UNKNOWN) {
      if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    const std::string path = joined(rel, name);
    if (type == DT_DIR) {
      if (name == "node_modules" || depth >= kMaxDepth) continue;
      const common::UniqueFd sub(::openat(dir, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.valid()) walk(sub.get(), path, name == ".git", depth + 1, out);
      continue;
    }
    if ((type != DT_REG && type != DT_LNK) || !common::is_runs_later_path_after_commands(path)) continue;
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (auto file = read_entry(dir, entry->d_name, st)) out.emplace(path, std::move(*file));
  }
  ::closedir(listing);
}

std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

RunsLaterFiles RunsLaterFiles::take(const std::filesystem::path& root) {
  RunsLaterFiles out;
  const common::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.valid()) walk(top.get(), "", false, 0, out.files);
  return out;
}

std::vector<PlantedFile> RunsLaterFiles::planted_since(const RunsLaterFiles& now) const {
  std::vector<PlantedFile> out;
  for (const auto& [path, after] : now.files) {
    const auto it = files.find(path);
    if (it != files.end() && it->second == after) continue;
    out.push_back(PlantedFile{path, it == files.end() ? std::nullopt : std::optional(it->second), after});
  }
  return out;
}

std::optional<std::string> set_planted(const std::filesystem::path& root, const PlantedFile& file, bool keep) {
  const std::optional<WatchedFile>& wanted = keep ? std::optional(file.after) : file.before;
  if (wanted && !wanted->held) return "`" + file.path + "` is too large to be written back";
  const common::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return "cannot open the workspace";
  const std::string name(name_of(file.path));
  auto dir = common::open_beneath(top.get(), parent_of(file.path), {.create = wanted.has_value()});
  if (!dir) return "cannot open the folder of `" + file.path + "`: " + dir.error().code.message();
  // Whatever is there now goes first: a link is replaced, never written through.
  if (::unlinkat(dir->get(), name.c_str(), 0) != 0 && errno != ENOENT)
    return "cannot remove `" + file.path + "`: " + std::error_code(errno, std::generic_category()).message();
  if (!wanted) return std::nullopt;
  if (wanted->link) {
    if (::symlinkat(wanted->bytes.c_str(), dir->get(), name.c_str()) != 0)
      return "cannot link `" + file.path + "`: " + std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  const std::string_view pieces[] = {wanted->bytes};
  if (auto written = common::write_file_atomic_at(dir->get(), name, pieces, root / file.path, {.mode = wanted->mode});
      !written)
    return written.error().message();
  return std::nullopt;
}

}  // namespace vantro::agent
