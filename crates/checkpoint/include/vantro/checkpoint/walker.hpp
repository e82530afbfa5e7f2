#pragma once
// The walk of a workspace folder into blobs and trees of its shadow repository.
//
// A walker owns the shadow repository's object store and caches that make later walks of the same
// folder incremental: a file whose size, modification time, inode and change time are unchanged
// reuses its blob, a directory whose listing and ignore files are unchanged reuses what the ignore
// rules matched in it (both are also kept on disk beside the shadow repository, so a new process
// neither re-hashes the tree nor asks the ignore rules again), an unchanged directory listing
// reuses its tree, and a build directory is recounted only when its own modification time changes.
// Anything changed in the last two seconds is never trusted from a cache, so an edit in the same
// clock tick is still seen. A walk that stores many new files writes them into one pack.
// Links are stored as links and never followed; the walk opens every directory and file beneath
// the folder without following a link, so a path swapped for a link mid-walk cannot lead out.
// A walker is not thread-safe: its owner (the checkpoint service) calls it under one mutex.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/checkpoint/error.hpp"
#include "vantro/checkpoint/rules.hpp"
#include "vantro/objects/git_object_store.hpp"

namespace vantro::checkpoint {

enum class SkipReason { too_large, unreadable, dependency_dir, bulky_build_dir };
std::string_view skip_reason_text(SkipReason reason);

struct SkippedPath {
  std::string path{};  // relative to the folder, "/" between components
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> files{};
  SkipReason reason = SkipReason::unreadable;

  friend bool operator==(const SkippedPath&, const SkippedPath&) = default;
};

// {"skipped_files": [{"path", "bytes", "files"?, "reason"}...]} as compact JSON, or nothing when
// the list is empty: the checkpoint row's metadata.
std::optional<std::string> skipped_metadata(const std::vector<SkippedPath>& skipped);

struct WalkOutput {
  objects::ObjectId tree{};
  std::vector<SkippedPath> skipped{};  // in walk order
  std::uint64_t files = 0;             // file and link entries in the tree
  std::uint64_t bytes = 0;             // sizes of the file entries
  std::uint64_t hashed = 0;            // files read and stored by this walk (not reused from the cache)
};

class SnapshotProgress {
 public:
  virtual ~SnapshotProgress() = default;
  virtual void report(std::uint64_t files, std::uint64_t bytes) = 0;
};
class CancelCheck {
 public:
  virtual ~CancelCheck() = default;
  virtual bool is_cancelled() const = 0;
};
// A sink that ignores its reports and a check that never cancels.
SnapshotProgress& no_progress();
const CancelCheck& never_cancel();

class SnapshotWalker {
 public:
  // Opens (or creates) the bare shadow repository, a second handle of it whose working folder is the
  // workspace folder (for ignore queries), the user's own repository if the folder lies in one (its
  // index only), loads the on-disk file cache and writes the exclude file. Failures: Object (the
  // object store), Git (the ignore handle), Io (the exclude file). A missing user repository is not one.
  [[nodiscard]] static std::expected<std::unique_ptr<SnapshotWalker>, CheckpointError> open(
      const std::filesystem::path& shadow_repo, const std::string& folder, SnapshotRules rules);
  ~SnapshotWalker();
  SnapshotWalker(const SnapshotWalker&) = delete;
  SnapshotWalker& operator=(const SnapshotWalker&) = delete;

  // Walks the folder into a tree. Io when the folder or a directory descended into cannot be listed
  // or a link cannot be read; Cancelled before the next entry once `cancel` answers true;
  // BudgetExceeded when the stored file sizes pass the budget (objects already written stay), unless
  // `past_budget`: the walk is needed whatever the folder's size.
  [[nodiscard]] std::expected<WalkOutput, CheckpointError> walk(SnapshotProgress& progress, const CancelCheck& cancel,
                                                                bool past_budget = false);

  // Whether the user's index holds the path or a file below it ("" is tracked when anything is).
  bool is_tracked(std::string_view relative_path);

  const objects::GitObjectStore& store() const;
  const std::string& folder() const;
  const SnapshotRules& rules() const;

 private:
  struct State;
  explicit SnapshotWalker(std::unique_ptr<State> state);
  [[nodiscard]] std::expected<WalkOutput, CheckpointError> walk_once(SnapshotProgress& progress,
                                                                     const CancelCheck& cancel, bool past_budget);
  std::unique_ptr<State> s_{};
};

}  // namespace vantro::checkpoint
