// The walker opened and a walk run (again when the store lost an object); the walk itself is walker_visit.cpp's.
#include "vantro/checkpoint/walker.hpp"

#include "walker_state.hpp"

namespace vantro::checkpoint {

namespace {

// The walk cache, loaded on a thread of its own, or on this one when no thread can start.
std::future<detail::WalkCache> load_cache_beside(const fs::path& file, const std::string& folder) {
  auto load = [file, folder] { return detail::load_walk_cache(file, folder); };
  try {
    return std::async(std::launch::async, load);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, load);
  }
}

}  // namespace

std::string_view skip_reason_text(SkipReason r) {
  switch (r) {
    case SkipReason::too_large: return "too_large";
    case SkipReason::unreadable: return "unreadable";
    case SkipReason::dependency_dir: return "dependency_dir";
    case SkipReason::bulky_build_dir: return "bulky_build_dir";
  }
  return "unreadable";
}

std::optional<std::string> skipped_metadata(const std::vector<SkippedPath>& skipped) {
  if (skipped.empty()) return std::nullopt;
  codec::JsonDocument list = codec::JsonDocument::array();
  for (const auto& s : skipped) {
    codec::JsonDocument o = codec::JsonDocument::object();
    o.insert_or_assign("path", codec::JsonDocument(s.path));
    o.insert_or_assign("bytes", codec::JsonDocument(s.bytes));
    if (s.files) o.insert_or_assign("files", codec::JsonDocument(*s.files));
    o.insert_or_assign("reason", codec::JsonDocument(std::string(skip_reason_text(s.reason))));
    list.push_back(std::move(o));
  }
  codec::JsonDocument meta = codec::JsonDocument::object();
  meta.insert_or_assign("skipped_files", std::move(list));
  return codec::write_json(meta);
}

namespace {
struct NoProgress final : SnapshotProgress {
  void report(std::uint64_t, std::uint64_t) override {}
};
struct NeverCancel final : CancelCheck {
  bool is_cancelled() const override { return false; }
};
}  // namespace

SnapshotProgress& no_progress() {
  static NoProgress p;
  return p;
}
const CancelCheck& never_cancel() {
  static const NeverCancel c;
  return c;
}

SnapshotWalker::SnapshotWalker(std::unique_ptr<State> state) : s_(std::move(state)) {}
SnapshotWalker::~SnapshotWalker() {
  if (s_ && s_->cache_dirty) detail::save_walk_cache(s_->cache_file, s_->root, s_->cache, true);
}

const objects::GitObjectStore& SnapshotWalker::store() const { return *s_->store; }
const std::string& SnapshotWalker::folder() const { return s_->root; }
const SnapshotRules& SnapshotWalker::rules() const { return s_->rules; }

std::expected<std::unique_ptr<SnapshotWalker>, CheckpointError> SnapshotWalker::open(const fs::path& shadow,
                                                                                     const std::string& folder,
                                                                                     SnapshotRules rules) {
  // Several folders of one workspace share the repository: one cache file per folder.
  const fs::path cache_file = shadow / ("vantro-files-" + std::to_string(std::hash<std::string>{}(folder)) + ".cache");
  // A new process spends this long loading libgit2 and opening the repositories, which the cache needs
  // neither of: it is read meanwhile.
  auto cache = load_cache_beside(cache_file, folder);
  auto store = objects::GitObjectStore::open(shadow);
  if (!store) return std::unexpected(CheckpointError::object(store.error()));
  auto s = std::make_unique<State>();
  s->store = std::move(*store);
  s->root = folder;
  s->rules = std::move(rules);

  if (git_repository_open_ext(&s->user_repo.p, folder.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr) == 0) {
    const char* workdir = git_repository_workdir(s->user_repo.p);
    std::error_code ec;
    auto rel =
        workdir ? fs::weakly_canonical(folder, ec).lexically_relative(fs::weakly_canonical(workdir, ec)) : fs::path();
    if (!workdir || rel.empty() || *rel.begin() == "..") {
      git_repository_free(std::exchange(s->user_repo.p, nullptr));
    } else if (rel != ".") {
      s->user_prefix = rel.generic_string() + "/";
    }
  } else {
    s->user_repo.p = nullptr;
  }

  std::error_code ec;
  fs::create_directories(shadow / "info", ec);
  if (ec) return std::unexpected(CheckpointError::io(ec.value(), (shadow / "info").string()));
  const std::string exclude = detail::exclude_text(s->rules);
  {
    const auto file = shadow / "info" / "exclude";
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) return std::unexpected(CheckpointError::io(errno, file.string()));
    if (auto err = common::write_all(fd.get(), exclude))
      return std::unexpected(CheckpointError::io(err.value(), file.string()));
    if (fd.close() != 0) return std::unexpected(CheckpointError::io(errno, file.string()));
  }
  if (auto opened = detail::open_ignore_repo(shadow, folder, exclude, &s->ignore_repo.p); !opened)
    return std::unexpected(opened.error());

  s->cache_file = cache_file;
  s->cache = cache.get();
  s->objects_dir = shadow / "objects";

  s->exclude_digest = mix_text(0, exclude);
  s->ignore_config = fs::path(git_repository_path(s->ignore_repo.p)) / "config";
  return std::unique_ptr<SnapshotWalker>(new SnapshotWalker(std::move(s)));
}

bool SnapshotWalker::is_tracked(std::string_view rel) { return s_->is_tracked(rel); }

namespace {
bool removed_unreadable_object(const std::expected<WalkOutput, CheckpointError>& walked) {
  if (walked) return false;
  const auto* object = std::get_if<CheckpointError::Object>(&walked.error().value);
  return object && object->error.is<objects::ObjectError::Corrupt>();
}
}  // namespace

std::expected<WalkOutput, CheckpointError> SnapshotWalker::walk(SnapshotProgress& progress, const CancelCheck& cancel,
                                                                bool past_budget) {
  auto walked = walk_once(progress, cancel, past_budget);
  // The store removed a loose object it could not read (a power cut left it empty), and a cut leaves every object
  // of its last unsynced writes so: those go too, and the walk runs once more with every id the cache takes as
  // stored looked up again, so that it writes them anew.
  if (removed_unreadable_object(walked)) {
    (void)s_->store->remove_empty_loose();
    s_->doubt_store();
    walked = walk_once(progress, cancel, past_budget);
  }
  return walked;
}

std::expected<WalkOutput, CheckpointError> SnapshotWalker::walk_once(SnapshotProgress& progress,
                                                                     const CancelCheck& cancel, bool past_budget) {
  auto& s = *s_;
  s.index_read = false;
  if (std::exchange(s.flush_rules, false)) git_attr_cache_flush(s.ignore_repo.p);
  s.out = WalkOutput{};
  s.progress = &progress;
  s.cancel = &cancel;
  s.walk_started_ns = now_ns();
  ++s.walks;
  UniqueFd root(::open(s.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return std::unexpected(CheckpointError::io(errno, s.root));
  auto tree = [&] {
    struct Running {
      State& s;
      ~Running() { s.preload.stop(); }
    } running{s};
    // The stats taken ahead read only names, types and stamps, which neither step below changes.
    s.preload.start(root.get(), s.cache);
    s.check_store();
    s.take_index_stamp();
    detail::StatPreload::Taken ahead;
    if (auto it = s.cache.folders.find(""); it != s.cache.folders.end()) ahead = s.preload.take(it->second);
    return s.walk_dir(root.get(), "", IgnoreSources{s.root_sources(), false}, 0, ahead);
  }();
  if (auto packed = s.finish_pack(); !packed && tree) tree = std::unexpected(packed.error());
  if (auto synced = s.sync_written(); !synced && tree) tree = std::unexpected(synced.error());
  if (tree) s.forget_unwalked();
  // A walk that stopped early leaves doubts it did not look into: the whole file is written.
  if (s.cache_dirty || !tree) {
    detail::save_walk_cache(s.cache_file, s.root, s.cache, !tree);
    s.cache_dirty = false;
  }
  if (!tree) return std::unexpected(tree.error());
  progress.report(s.out.files, s.out.bytes);
  if (!past_budget && s.out.bytes > s.rules.budget_bytes)
    return std::unexpected(CheckpointError{CheckpointError::BudgetExceeded{s.root, s.out.bytes, s.rules.budget_bytes}});
  s.out.tree = detail::object_id(*tree);
  return std::move(s.out);
}

}  // namespace vantro::checkpoint
