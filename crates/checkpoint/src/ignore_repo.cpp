#include "ignore_repo.hpp"

#include <git2.h>

#include <system_error>
#include <utility>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/digest.hpp"

namespace vantro::checkpoint::detail {
namespace fs = std::filesystem;
namespace {

std::string git_message() {
  const git_error* e = git_error_last();
  return e && e->message ? e->message : "libgit2 error";
}

CheckpointError file_error(const common::FileError& e) { return CheckpointError::io(e.code.value(), e.path.string()); }

constexpr std::string_view kHead = "ref: refs/heads/main\n";

// What libgit2 needs to open a folder as a bare repository, then the exclude file. Writers of the same
// rules write the same bytes, each whole, so openers racing here all see them complete. Nothing is synced: it
// holds only what the rules say, and what a power cut takes of it fails the next opening's check, which makes it
// again.
std::expected<void, CheckpointError> make_repo(const fs::path& dir, std::string_view exclude) {
  for (const char* sub : {"objects", "refs", "info"}) {
    std::error_code ec;
    fs::create_directories(dir / sub, ec);
    if (ec) return std::unexpected(CheckpointError::io(ec.value(), (dir / sub).string()));
  }
  const common::AtomicWriteOptions options{.mode = std::nullopt, .durable = false};
  if (auto head = common::write_file_atomic(dir / "HEAD", kHead, options); !head)
    return std::unexpected(file_error(head.error()));
  if (auto written = common::write_file_atomic(dir / "info" / "exclude", exclude, options); !written)
    return std::unexpected(file_error(written.error()));
  return {};
}

// A cut may leave either file empty or without its name, whatever order they were written in; a folder that is
// missing fails the opening.
bool made(const fs::path& dir, std::string_view exclude) {
  auto head = common::read_file_if_exists(dir / "HEAD");
  auto held = common::read_file_if_exists(dir / "info" / "exclude");
  return head && *head == kHead && held && *held == exclude;
}

std::expected<void, CheckpointError> open_at(const fs::path& dir, const std::string& folder, git_repository** out) {
  if (git_repository_open_bare(out, dir.c_str()) != 0) return std::unexpected(CheckpointError::git(git_message()));
  if (git_repository_set_workdir(*out, folder.c_str(), 0) != 0) {
    git_repository_free(std::exchange(*out, nullptr));
    return std::unexpected(CheckpointError::git(git_message()));
  }
  return {};
}

}  // namespace

std::string exclude_text(const SnapshotRules& rules) {
  std::string exclude("# 由 vantro 生成：checkpoint.exclude。不要手改。\n");
  for (const auto& p : rules.exclude) exclude.append(p).push_back('\n');
  return exclude;
}

std::expected<void, CheckpointError> open_ignore_repo(const fs::path& shadow, const std::string& folder,
                                                      std::string_view exclude, git_repository** out) {
  const fs::path dir = shadow / "vantro-ignore" / common::sha256_hex(exclude).substr(0, 32);
  if (made(dir, exclude) && open_at(dir, folder, out)) return {};
  // Not made yet, or damaged since: made again.
  if (auto remade = make_repo(dir, exclude); !remade) return remade;
  return open_at(dir, folder, out);
}

std::expected<void, CheckpointError> reopen_ignore_repo(const std::string& folder, git_repository** repo) {
  git_repository* fresh = nullptr;
  if (auto opened = open_at(git_repository_path(*repo), folder, &fresh); !opened) return opened;
  git_repository_free(std::exchange(*repo, fresh));
  return {};
}

}  // namespace vantro::checkpoint::detail
