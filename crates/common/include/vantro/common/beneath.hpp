#pragma once
// Folders opened beneath a held folder without following any symbolic link: each component of a relative
// path is opened with O_NOFOLLOW from the folder before it, so a link planted on the way (or swapped in
// for a folder while a write runs) makes the walk fail instead of leading somewhere else. Writers keep the
// descriptor they get and act through it (openat, renameat, unlinkat), never through the path again.

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vantro/common/unique_fd.hpp"

namespace vantro::common {

struct BeneathFailure {
  std::string walked;  // the relative path up to and including the component that failed
  std::error_code code;
};

struct BeneathOptions {
  bool create = false;  // make missing folders (mode 0777 less the umask)
};

// The "/"-separated components of `rel` that name something: "" and "." are dropped; ".." is kept.
std::vector<std::string_view> path_components(std::string_view rel);

// The folder `rel` names beneath the open folder `root` ("" names `root` itself, opened again). Fails
// with ELOOP when a component is a symbolic link, ENOTDIR when it is anything else but a folder, EINVAL
// for a ".." component (climbing is the caller's business), ENOENT for a missing one unless `create`.
[[nodiscard]] std::expected<UniqueFd, BeneathFailure> open_beneath(int root, std::string_view rel,
                                                                   const BeneathOptions& options = {});

// `rel` opened with `flags` beneath the open folder `root` as the kernel resolves it, links and ".."
// included, but never to anything outside `root`: a link or a climb that leads out fails with EXDEV, an
// absolute `rel` or link too. For readers that may follow the links a tree holds inside itself; without
// `follow_links`, any link on the way fails with ELOOP.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_beneath_following(int root, std::string_view rel, int flags,
                                                                              bool follow_links = true);

// Where an absolute path leads, walked as the kernel walks it (links followed, ".." taken physically) up
// to the first folder at or below one of the given folders.
struct WalkedPath {
  std::optional<std::string> root;  // the folder it reached, as given
  // Below `root`, what is left to walk (".." and links in it untouched); else the physical path it
  // leads to, with no link on it.
  std::string rest;
};

// A path outside some folders as written may reach one of them through links outside them
// (/proc/self/root, a link in the home folder): a caller that confines its work beneath those folders
// walks only up to there and opens the rest beneath the folder, where a link swapped in cannot lead
// out. `roots` are physical paths; ELOOP after 40 links.
[[nodiscard]] std::expected<WalkedPath, std::error_code> walk_to_folders(const std::vector<std::string>& roots,
                                                                         std::string_view absolute);

// The path the kernel gives for what `fd` holds open (its /proc entry), or nothing when it has none.
[[nodiscard]] std::optional<std::string> opened_path(int fd);

}  // namespace vantro::common
