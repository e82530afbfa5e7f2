// A listing of history prints names from the repository's trees, which neither the index nor the disk holds: a
// clone's past may name a file `--files0-from=/home/u/.ssh/id_rsa`. The trees the revisions give are read with
// libgit2, and each name that differs between them is judged as an index name is.
#include "git_history_names.hpp"

#include <git2.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "git_index_names.hpp"
#include "effect_words.hpp"

namespace vantro::policy_core {
namespace {

// Names looked at across the trees compared; past them the listing is not known.
constexpr std::size_t kMaxHistoryNames = 20000;

struct RepositoryFree {
  void operator()(git_repository* r) const { git_repository_free(r); }
};
struct ObjectFree {
  void operator()(git_object* o) const { git_object_free(o); }
};
struct TreeFree {
  void operator()(git_tree* t) const { git_tree_free(t); }
};
struct CommitFree {
  void operator()(git_commit* c) const { git_commit_free(c); }
};
struct DiffFree {
  void operator()(git_diff* d) const { git_diff_free(d); }
};
using Repository = std::unique_ptr<git_repository, RepositoryFree>;
using Tree = std::unique_ptr<git_tree, TreeFree>;
using Commit = std::unique_ptr<git_commit, CommitFree>;

// Options that change only how the names are shown or which of them are.
constexpr std::string_view kShownOnly =
    "--name-only --cached --staged --relative --no-renames --no-color --no-ext-diff --no-pager -z -r --root";

std::optional<Commit> commit_of(git_repository* repo, const std::string& rev) {
  git_object* found = nullptr;
  if (git_revparse_single(&found, repo, rev.c_str()) != 0) return std::nullopt;
  std::unique_ptr<git_object, ObjectFree> object(found);
  git_object* peeled = nullptr;
  if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) != 0) return std::nullopt;
  return Commit(reinterpret_cast<git_commit*>(peeled));
}

std::optional<Tree> tree_of(git_commit* commit) {
  git_tree* tree = nullptr;
  if (git_commit_tree(&tree, commit) != 0) return std::nullopt;
  return Tree(tree);
}

class Names {
 public:
  Names(git_repository* repo, std::vector<std::string>* kept) : repo_(repo), kept_(kept) {}

  // The names that differ between two trees (no tree: the empty one).
  bool plain_between(git_tree* older, git_tree* newer) {
    git_diff* made = nullptr;
    if (git_diff_tree_to_tree(&made, repo_, older, newer, nullptr) != 0) return false;
    std::unique_ptr<git_diff, DiffFree> diff(made);
    const std::size_t count = git_diff_num_deltas(diff.get());
    seen_ += count;
    if (seen_ > kMaxHistoryNames) return false;
    for (std::size_t k = 0; k < count; ++k) {
      const git_diff_delta* d = git_diff_get_delta(diff.get(), k);
      if (d == nullptr || !plain_one(d->old_file.path) || !plain_one(d->new_file.path)) return false;
      keep(d->old_file.path);
      if (d->new_file.path != nullptr &&
          (d->old_file.path == nullptr || std::string_view(d->old_file.path) != d->new_file.path))
        keep(d->new_file.path);
    }
    return true;
  }

  bool plain_between(const std::string& older, const std::string& newer) {
    auto a = commit_of(repo_, older), b = commit_of(repo_, newer);
    if (!a || !b) return false;
    auto ta = tree_of(a->get()), tb = tree_of(b->get());
    return ta && tb && plain_between(ta->get(), tb->get());
  }

  // What git show prints of a commit: its changes against each parent, or all of a first commit's files.
  bool plain_shown(const std::string& rev) {
    auto c = commit_of(repo_, rev);
    if (!c) return false;
    auto tree = tree_of(c->get());
    if (!tree) return false;
    const unsigned parents = git_commit_parentcount(c->get());
    if (parents == 0) return plain_between(nullptr, tree->get());
    for (unsigned k = 0; k < parents; ++k) {
      git_commit* parent = nullptr;
      if (git_commit_parent(&parent, c->get(), k) != 0) return false;
      Commit held(parent);
      auto pt = tree_of(held.get());
      if (!pt || !plain_between(pt->get(), tree->get())) return false;
    }
    return true;
  }

  // A...B compares B with the point where the two parted.
  bool plain_since_base(const std::string& a, const std::string& b) {
    auto ca = commit_of(repo_, a.empty() ? "HEAD" : a), cb = commit_of(repo_, b.empty() ? "HEAD" : b);
    if (!ca || !cb) return false;
    git_oid base;
    if (git_merge_base(&base, repo_, git_commit_id(ca->get()), git_commit_id(cb->get())) != 0) return false;
    git_commit* found = nullptr;
    if (git_commit_lookup(&found, repo_, &base) != 0) return false;
    Commit held(found);
    auto tb = tree_of(held.get()), tt = tree_of(cb->get());
    return tb && tt && plain_between(tb->get(), tt->get());
  }

 private:
  static bool plain_one(const char* path) { return path == nullptr || plain_index_name(path); }
  void keep(const char* path) {
    if (kept_ != nullptr && path != nullptr) kept_->emplace_back(path);
  }

  git_repository* repo_;
  std::vector<std::string>* kept_;
  std::size_t seen_ = 0;
};

// git diff's revisions: none or one compared with what HEAD holds (the index and the files add only names of the
// index), A..B and A B with each other, A...B with their merge base.
bool diff_names_plain(Names& names, const std::vector<std::string>& revs) {
  if (revs.size() == 2) return names.plain_between(revs[0], revs[1]);
  if (revs.size() > 2) return false;
  const std::string rev = revs.empty() ? "HEAD" : revs[0];
  if (const auto at = rev.find("..."); at != std::string::npos)
    return names.plain_since_base(rev.substr(0, at), rev.substr(at + 3));
  if (const auto at = rev.find(".."); at != std::string::npos) {
    const std::string a = rev.substr(0, at), b = rev.substr(at + 2);
    return names.plain_between(a.empty() ? "HEAD" : a, b.empty() ? "HEAD" : b);
  }
  return names.plain_between(rev, "HEAD");
}

// Every name HEAD's tree holds below `prefix`, which a diff against the index or the files prints when the index
// no longer has it (a staged deletion).
bool tree_names(git_repository* repo, git_tree* tree, const std::string& prefix, std::vector<std::string>& kept) {
  const std::size_t count = git_tree_entrycount(tree);
  for (std::size_t k = 0; k < count; ++k) {
    const git_tree_entry* e = git_tree_entry_byindex(tree, k);
    const std::string name = prefix + git_tree_entry_name(e);
    if (kept.size() >= kMaxHistoryNames || !plain_index_name(name)) return false;
    if (git_tree_entry_filemode(e) != GIT_FILEMODE_TREE) {
      kept.push_back(name);
      continue;
    }
    git_tree* sub = nullptr;
    if (git_tree_lookup(&sub, repo, git_tree_entry_id(e)) != 0) return false;
    Tree held(sub);
    if (!tree_names(repo, held.get(), name + "/", kept)) return false;
  }
  return true;
}

}  // namespace

bool head_names_plain(const std::string& folder, std::vector<std::string>& kept) {
  static const int initialised = git_libgit2_init();
  (void)initialised;
  git_repository* opened = nullptr;
  const int found = git_repository_open_ext(&opened, folder.c_str(), 0, nullptr);
  if (found == GIT_ENOTFOUND) return true;
  if (found != 0) return false;
  Repository repo(opened);
  git_object* head = nullptr;
  // A repository without a commit has no tree to differ from.
  if (const int got = git_revparse_single(&head, repo.get(), "HEAD^{tree}"); got == GIT_ENOTFOUND) return true;
  else if (got != 0) return false;
  std::unique_ptr<git_object, ObjectFree> held(head);
  return tree_names(repo.get(), reinterpret_cast<git_tree*>(head), "", kept);
}

bool history_names_plain(const std::string& folder, std::span<const std::string> words,
                         std::vector<std::string>* kept) {
  if (words.empty()) return false;
  const std::string_view sub = words[0];
  if (sub != "diff" && sub != "show") return false;
  std::vector<std::string> revs;
  // git show heads each commit's names with its author and message, whose words are anyone's: only an empty
  // format leaves the names alone.
  bool no_header = false;
  for (std::size_t k = 1; k < words.size() && words[k] != "--"; ++k) {
    const std::string& w = words[k];
    if (w == "--format=" || w == "--pretty=format:") {
      no_header = true;
    } else if (w.starts_with('-')) {
      if (!effects::in_list(kShownOnly, w) && !w.starts_with("--diff-filter=")) return false;
    } else {
      revs.push_back(w);
    }
  }
  static const int initialised = git_libgit2_init();
  (void)initialised;
  git_repository* opened = nullptr;
  const int found = git_repository_open_ext(&opened, folder.c_str(), 0, nullptr);
  // git finds no repository from here and lists nothing.
  if (found == GIT_ENOTFOUND) return true;
  if (found != 0) return false;
  Repository repo(opened);
  Names names(repo.get(), kept);
  if (sub == "diff") return diff_names_plain(names, revs);
  if (!no_header) return false;
  if (revs.empty()) revs.emplace_back("HEAD");
  for (const auto& rev : revs)
    if (rev.find("..") != std::string::npos || !names.plain_shown(rev)) return false;
  return true;
}

}  // namespace vantro::policy_core
