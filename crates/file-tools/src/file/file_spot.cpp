#include "file_spot.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "limits.hpp"
#include "vantro/common/beneath.hpp"
#include "vantro/common/paths.hpp"

namespace vantro::file_tools {
namespace {

namespace fs = std::filesystem;
using common::UniqueFd;

enum class SpotFault { trailing_slash = 1, link_on_path, link_out_of_workspace, climbs_out };

class SpotFaultCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file spot"; }
  std::string message(int fault) const override {
    switch (static_cast<SpotFault>(fault)) {
      case SpotFault::trailing_slash: return "a path that ends in \"/\" names a folder, not a file";
      case SpotFault::link_on_path: return "a symbolic link is on the way";
      case SpotFault::link_out_of_workspace: return "a symbolic link leads out of the workspace";
      case SpotFault::climbs_out: return "the path climbs out of the workspace";
    }
    return "file spot fault";
  }
};

std::error_code fault(SpotFault f) {
  static const SpotFaultCategory category;
  return {static_cast<int>(f), category};
}

std::error_code system_error(int err) { return {err, std::generic_category()}; }

struct Reached {
  UniqueFd dir;
  fs::path folder;
  std::string name;
  bool beneath = false;
};

// The components of `path` below `root`, when it lies strictly below it (compared component by component).
std::optional<std::vector<std::string_view>> below(std::string_view path, std::string_view root) {
  auto parts = common::path_components(path);
  const auto prefix = common::path_components(root);
  if (parts.size() <= prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (parts[i] != prefix[i]) return std::nullopt;
  return std::vector<std::string_view>(parts.begin() + static_cast<std::ptrdiff_t>(prefix.size()), parts.end());
}

// Opens each folder of `parts` but the last from `root`, never through a link; ".." steps back to the
// folder before, which with no link followed is the physical parent too.
std::expected<Reached, SpotError> walk(UniqueFd root, fs::path at, const std::vector<std::string_view>& parts,
                                       bool create) {
  std::vector<UniqueFd> stack;
  stack.push_back(std::move(root));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "..") {
      if (stack.size() == 1) return std::unexpected(SpotError{fault(SpotFault::climbs_out), at});
      stack.pop_back();
      at = at.parent_path();
      continue;
    }
    at /= std::string(parts[i]);
    auto next = common::open_beneath(stack.back().get(), parts[i], {.create = create});
    if (!next) {
      if (next.error().code.value() == ELOOP) return std::unexpected(link_error(at));
      return std::unexpected(SpotError{next.error().code, at, create});
    }
    stack.push_back(std::move(*next));
  }
  if (parts.back() == "..") return std::unexpected(SpotError{system_error(EISDIR), at});
  return Reached{std::move(stack.back()), std::move(at), std::string(parts.back())};
}

// The workspace folder as written and as resolved: a path may lie below either.
std::vector<std::string> workspace_roots(const tool_api::ToolContext& context) {
  std::vector<std::string> roots;
  if (context.workspace_root.empty() || !context.workspace_root.is_absolute()) return roots;
  roots.push_back(context.workspace_root.lexically_normal().string());
  std::error_code ec;
  auto real = fs::canonical(context.workspace_root, ec);
  if (!ec && real.string() != roots.front()) roots.push_back(real.string());
  return roots;
}

// `absolute` with the part up to its last ".." read physically (as the kernel reads a climb) and the rest
// as written: "<ws>/../<ws>/sub/f" names "sub/f" in the workspace, and is walked from there.
std::optional<std::string> settle_climbs(std::string_view absolute) {
  const auto parts = common::path_components(absolute);
  std::size_t last = parts.size();
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parts[i] == "..") last = i;
  if (last == parts.size()) return std::nullopt;
  std::string prefix;
  for (std::size_t i = 0; i <= last; ++i) prefix.append("/").append(parts[i]);
  std::string settled = common::resolve_physical_path(prefix).string();
  for (std::size_t i = last + 1; i < parts.size(); ++i) {
    if (!settled.ends_with('/')) settled += '/';
    settled.append(parts[i]);
  }
  return settled;
}

// The folder of `absolute` walked from the workspace folder, when it lies below it.
std::optional<std::expected<Reached, SpotError>> reach_beneath(const std::vector<std::string>& roots,
                                                               const std::string& absolute, bool create) {
  for (const auto& root : roots) {
    auto rest = below(absolute, root);
    if (!rest) continue;
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(SpotError{system_error(errno), root});
    auto reached = walk(std::move(fd), root, *rest, create);
    if (reached) reached->beneath = true;
    if (reached || reached.error().code != fault(SpotFault::climbs_out)) return reached;
    break;
  }
  return std::nullopt;
}

// A path outside the workspace as written may reach it through links outside it (/proc/self/root, a link
// in the home folder), and the permission decision judged where they led: its folder is walked up to the
// workspace and from there beneath it, never through a link swapped in there.
std::optional<std::expected<Reached, SpotError>> reach_through_links(const std::vector<std::string>& roots,
                                                                     const std::string& absolute, bool create) {
  const fs::path path(absolute);
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto walked = common::walk_to_folders(roots, path.parent_path().native());
  if (!walked || !walked->root) return std::nullopt;
  const std::string rest = walked->rest.empty() ? name : walked->rest + "/" + name;
  return reach_beneath({*walked->root}, *walked->root + "/" + rest, create);
}

// The folder of the absolute path `absolute`: walked from the workspace folder when it lies below it
// (climbing out and back in included, or reaching it through links outside), else along its physical
// form from "/" (refused when `only_beneath`).
std::expected<Reached, SpotError> reach(const std::vector<std::string>& roots, const std::string& absolute, bool create,
                                        bool only_beneath) {
  if (auto reached = reach_beneath(roots, absolute, create)) return std::move(*reached);
  if (const auto settled = settle_climbs(absolute))
    if (auto reached = reach_beneath(roots, *settled, create)) return std::move(*reached);
  if (auto reached = reach_through_links(roots, absolute, create)) return std::move(*reached);
  if (only_beneath) return std::unexpected(SpotError{fault(SpotFault::link_out_of_workspace), absolute});
  const fs::path physical = common::resolve_physical_path(absolute);
  const auto parts = common::path_components(physical.native());
  if (parts.empty()) return std::unexpected(SpotError{system_error(EISDIR), physical});
  UniqueFd fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(SpotError{system_error(errno), "/"});
  return walk(std::move(fd), "/", parts, create);
}

std::expected<std::string, std::error_code> read_link(int dir, const std::string& name) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(system_error(errno));
  if (static_cast<std::size_t>(n) == target.size()) return std::unexpected(system_error(ENAMETOOLONG));
  target.resize(static_cast<std::size_t>(n));
  return target;
}

}  // namespace

bool SpotError::is_trailing_slash() const { return code == fault(SpotFault::trailing_slash); }

std::string SpotError::reason() const {
  if (code == fault(SpotFault::link_on_path))
    return fmt::format("{} is a symbolic link; writes and edits never follow one on the way", at.string());
  if (code == fault(SpotFault::link_out_of_workspace))
    return fmt::format("{} is a symbolic link that leads out of the workspace; write to its target by its own path",
                       at.string());
  return code.message();
}

SpotError link_error(const fs::path& at) { return SpotError{fault(SpotFault::link_on_path), at}; }

namespace {

std::string absolute_text(const tool_api::ToolContext& context, std::string_view text) {
  std::string absolute = common::expand_home(text);
  if (!absolute.starts_with('/')) absolute = context.cwd.string() + "/" + absolute;
  return absolute;
}

}  // namespace

std::expected<FileSpot, SpotError> open_entry_spot(const tool_api::ToolContext& context, std::string_view text,
                                                   bool create_folders) {
  std::string absolute = absolute_text(context, text);
  if (const auto parts = common::path_components(absolute); !parts.empty() && parts.back() == "..")
    absolute = common::resolve_physical_path(absolute).string();
  auto reached = reach(workspace_roots(context), absolute, create_folders, false);
  if (!reached) return std::unexpected(reached.error());
  fs::path file = reached->folder / reached->name;
  return FileSpot{std::move(reached->dir), std::move(reached->name), std::move(file)};
}

std::expected<FileSpot, SpotError> open_file_spot(const tool_api::ToolContext& context, std::string_view text,
                                                  bool create_folders) {
  // "dir/." names the folder as "dir/" does; the walk drops "." and would make a file "dir".
  if (text.ends_with('/') || text == "." || text.ends_with("/."))
    return std::unexpected(SpotError{fault(SpotFault::trailing_slash), {}});
  const std::string absolute = absolute_text(context, text);
  const auto roots = workspace_roots(context);
  auto reached = reach(roots, absolute, create_folders, false);
  if (!reached) return std::unexpected(reached.error());
  const bool beneath = reached->beneath;
  for (int hop = 0;; ++hop) {
    fs::path file = reached->folder / reached->name;
    struct stat st {};
    if (::fstatat(reached->dir.get(), reached->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
      return FileSpot{std::move(reached->dir), std::move(reached->name), std::move(file)};
    // A final link is followed as the kernel would, but from a path in the workspace only to a place in it.
    if (hop == kMaxLinkHops) return std::unexpected(SpotError{system_error(ELOOP), file});
    auto target = read_link(reached->dir.get(), reached->name);
    if (!target) return std::unexpected(SpotError{target.error(), file});
    const std::string next = target->starts_with('/') ? *target : (reached->folder / *target).string();
    reached = reach(roots, next, false, beneath);
    if (!reached) {
      if (reached.error().code == fault(SpotFault::link_out_of_workspace)) reached.error().at = file;
      return std::unexpected(reached.error());
    }
  }
}

}  // namespace vantro::file_tools
