// libgit2 set-up, discovery and error text shared by the workspace Git routines.
#include "workspaces/git_library.hpp"

namespace vantro::engine::workspaces {

void ensure_libgit2() { [[maybe_unused]] static const int initialised = git_libgit2_init(); }

std::string git_library_text() {
  const git_error* error = git_error_last();
  return error != nullptr && error->message != nullptr ? error->message : "unknown libgit2 error";
}

GitRepo discover_repository(const std::string& root) {
  ensure_libgit2();
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, root.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr) != 0) return nullptr;
  return GitRepo(raw);
}

}  // namespace vantro::engine::workspaces
