#include "vantro/tool_api/read_path.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "vantro/common/beneath.hpp"
#include "vantro/common/paths.hpp"
#include "vantro/common/sensitive_names.hpp"

namespace vantro::tool_api {
namespace {

namespace fs = std::filesystem;
using Parts = std::vector<std::string_view>;

enum class ReadFault { left_workspace = 1, secret, unnamed };

class ReadFaultCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "read path"; }
  std::string message(int fault) const override {
    switch (static_cast<ReadFault>(fault)) {
      case ReadFault::left_workspace: return "a symbolic link or \"..\" on the way leads out of the workspace";
      case ReadFault::secret: return "a symbolic link on the way leads to a store of secrets";
      case ReadFault::unnamed: return "a symbolic link on the way leads to a file whose path the system cannot give";
    }
    return "read path fault";
  }
};

std::error_code fault(ReadFault f) {
  static const ReadFaultCategory category;
  return {static_cast<int>(f), category};
}

// The components of `path` after those of `root`, when `path` lies at or below it.
std::optional<Parts> rest_below(std::string_view path, std::string_view root) {
  auto parts = common::path_components(path);
  const auto prefix = common::path_components(root);
  if (parts.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (parts[i] != prefix[i]) return std::nullopt;
  return Parts(parts.begin() + static_cast<std::ptrdiff_t>(prefix.size()), parts.end());
}

std::string joined(const Parts& parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out.append(p);
  }
  return out;
}

bool names_secret(const Parts& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (common::is_sensitive_dir_name(parts[i])) return true;
    if (i + 1 == parts.size() && common::is_sensitive_file_name(parts[i])) return true;
  }
  return false;
}

// Whether `folder`, as written or as resolved now, lies at or below one of `roots` or holds one.
bool overlaps(const std::vector<std::string>& roots, const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  const std::string forms[] = {folder.lexically_normal().string(),
                               ec ? folder.lexically_normal().string() : real.string()};
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
    return std::any_of(std::begin(forms), std::end(forms),
                       [&](const std::string& form) { return rest_below(form, root) || rest_below(root, form); });
  });
}

// The folders a path argument is read beneath: the workspace and, when it lies apart from it (a session's
// worktree), the call's working folder, each as written and as resolved. A working folder inside the
// workspace (a job's) adds nothing: swapped for a link, what it resolves to would become a root of its own;
// one that holds the workspace would confine nothing the workspace does not.
std::vector<std::string> confining_roots(const ToolContext& context) {
  std::vector<std::string> roots;
  auto add = [&](const fs::path& folder) {
    if (folder.empty() || !folder.is_absolute()) return;
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    for (std::string root : {folder.lexically_normal().string(), ec ? std::string() : real.string()})
      if (!root.empty() && std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  };
  add(context.workspace_root);
  if (roots.empty() || !overlaps(roots, context.cwd)) add(context.cwd);
  return roots;
}

struct Placed {
  std::string root;
  std::string rest;  // as written below the root, ".." kept for the kernel to take physically
};

// Where the argument lies beneath a confining folder, judged on its lexical form.
std::optional<Placed> place_beneath(const std::vector<std::string>& roots, const std::string& absolute) {
  const std::string lexical = fs::path(absolute).lexically_normal().string();
  for (const auto& root : roots) {
    if (!rest_below(lexical, root)) continue;
    if (auto raw = rest_below(absolute, root)) return Placed{root, joined(*raw)};
    return Placed{root, joined(*rest_below(lexical, root))};
  }
  return std::nullopt;
}

int open_flags(ReadKind kind) {
  return O_RDONLY | O_NONBLOCK | O_CLOEXEC | (kind == ReadKind::folder ? O_DIRECTORY : 0);
}

// Whether `rel` beneath the folder `dir` reaches the file `fd` holds with no link on the way.
bool reached_without_links(int dir, const std::string& rel, int fd) {
  auto again = common::open_beneath_following(dir, rel, O_PATH, false);
  struct stat a {
  }, b{};
  return again && ::fstat(again->get(), &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// What was opened, judged against what the argument names below `base` ("" for a whole path): reached
// through a link, a store of secrets is refused, since the permission decision saw only the name. One
// the kernel cannot name (its path is longer than a page, or it was removed meanwhile) is read only when
// the argument reached it with no link on the way (`dir` and `rel` again), and so named it itself.
std::optional<ReadRefusal> judge_opened(int fd, const std::string& base, const std::string& named,
                                        const fs::path& shown, int dir, const std::string& rel) {
  auto real = common::opened_path(fd);
  if (!real) {
    if (reached_without_links(dir, rel, fd)) return std::nullopt;
    return ReadRefusal{fault(ReadFault::unnamed), shown, {}};
  }
  auto real_parts = rest_below(*real, base).value_or(common::path_components(*real));
  const std::string lexical = fs::path("/" + named).lexically_normal().string();
  if (real_parts == common::path_components(lexical) || !names_secret(real_parts)) return std::nullopt;
  return ReadRefusal{fault(ReadFault::secret), shown, *real};
}

std::expected<common::UniqueFd, ReadRefusal> open_root(const std::string& root) {
  common::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(ReadRefusal{{errno, std::generic_category()}, root, {}});
  return fd;
}

// An absolute link inside the confining folder is refused by the kernel's walk beneath it: what it leads
// to now is opened instead when that lies beneath one of the folders, along its physical path with no
// link followed (one swapped in meanwhile fails the open).
std::optional<common::UniqueFd> open_physically_beneath(const std::vector<std::string>& roots,
                                                        const std::string& absolute, ReadKind kind) {
  std::error_code ec;
  const fs::path physical = fs::canonical(absolute, ec);
  if (ec) return std::nullopt;
  for (const auto& root : roots) {
    auto rest = rest_below(physical.native(), root);
    if (!rest) continue;
    auto dir = open_root(root);
    if (!dir) return std::nullopt;
    auto fd = common::open_beneath_following(dir->get(), joined(*rest), open_flags(kind), false);
    if (fd) return std::move(*fd);
  }
  return std::nullopt;
}

std::expected<common::UniqueFd, ReadRefusal> open_placed(const std::vector<std::string>& roots, const Placed& placed,
                                                         const std::string& absolute, ReadKind kind,
                                                         const fs::path& shown) {
  auto root = open_root(placed.root);
  if (!root) return std::unexpected(std::move(root.error()));
  auto opened = common::open_beneath_following(root->get(), placed.rest, open_flags(kind));
  if (!opened && opened.error().value() == EXDEV) {
    if (auto physical = open_physically_beneath(roots, absolute, kind)) opened = std::move(*physical);
  }
  if (!opened) {
    if (opened.error().value() == EXDEV)
      return std::unexpected(ReadRefusal{fault(ReadFault::left_workspace), shown, {}});
    return std::unexpected(ReadRefusal{opened.error(), shown, {}});
  }
  // The folder as the kernel holds it, so that links on its own path do not count as followed.
  const std::string base = common::opened_path(root->get()).value_or(placed.root);
  if (auto refused = judge_opened(opened->get(), base, placed.rest, shown, root->get(), placed.rest))
    return std::unexpected(*refused);
  return std::move(*opened);
}

// The path the walk ended at has no link on it: one swapped in since fails the open.
std::expected<common::UniqueFd, ReadRefusal> open_outside(const std::string& physical, const std::string& absolute,
                                                          ReadKind kind, const fs::path& shown) {
  common::UniqueFd fd(::open(physical.c_str(), open_flags(kind) | O_NOFOLLOW));
  if (!fd.valid()) return std::unexpected(ReadRefusal{{errno, std::generic_category()}, shown, {}});
  auto top = open_root("/");
  if (!top) return std::unexpected(std::move(top.error()));
  if (auto refused = judge_opened(fd.get(), "", absolute, shown, top->get(), physical.substr(1)))
    return std::unexpected(*refused);
  return fd;
}

}  // namespace

bool ReadRefusal::left_workspace() const { return code == fault(ReadFault::left_workspace); }
bool ReadRefusal::reached_secret() const { return code == fault(ReadFault::secret); }

std::string ReadRefusal::reason() const {
  if (left_workspace())
    return "a symbolic link or \"..\" on the way leads out of the workspace; read the target by its own path";
  if (reached_secret()) return fmt::format("a symbolic link on the way leads to {}, which holds secrets", led_to);
  if (code == fault(ReadFault::unnamed))
    return "a symbolic link on the way leads to a file whose path the system cannot give, so it cannot be judged";
  return code.message();
}

std::expected<OpenedForRead, ReadRefusal> open_for_reading(const ToolContext& context, std::string_view text,
                                                           ReadKind kind) {
  fs::path shown = resolve_tool_path(context, text);
  // The system would read the path only up to a NUL: another file than the one judged.
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(ReadRefusal{{EINVAL, std::generic_category()}, shown, {}});
  std::string absolute = common::expand_home(text);
  if (!absolute.starts_with('/')) absolute = (context.cwd / absolute).string();
  const auto roots = confining_roots(context);
  auto fd = [&] {
    if (auto placed = place_beneath(roots, absolute)) return open_placed(roots, *placed, absolute, kind, shown);
    // Outside the workspace as written, it may still reach it through links outside, and the permission
    // decision judged where they led.
    auto walked = common::walk_to_folders(roots, absolute);
    if (!walked)
      return std::expected<common::UniqueFd, ReadRefusal>(std::unexpected(ReadRefusal{walked.error(), shown, {}}));
    if (walked->root) return open_placed(roots, Placed{*walked->root, walked->rest}, absolute, kind, shown);
    return open_outside(walked->rest, absolute, kind, shown);
  }();
  if (!fd) return std::unexpected(std::move(fd.error()));
  return OpenedForRead{std::move(*fd), std::move(shown)};
}

}  // namespace vantro::tool_api
