// The libgit2 calls the program makes, defined here and forwarded to libgit2 opened on first use: the first
// model request needs no Git, and libgit2 brings mbed TLS, an HTTP parser and PCRE2 that start-up would otherwise
// map and relocate; the engine's warm-up opens it beside the start. Without the library (a package dependency)
// the program stops at its first Git call, as it would have at start had it been linked.
#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>

#include "libgit2_tls.hpp"
#include "vantro/common/libgit2_on_demand.hpp"
#include "vantro/common/shared_library.hpp"

namespace {

const vantro::common::SharedLibrary& libgit2() {
  static const auto opened = vantro::common::SharedLibrary::open_required("libgit2.so.1.5");
  return opened;
}

}  // namespace

namespace vantro::common {

void open_libgit2() { (void)libgit2(); }

}  // namespace vantro::common

#define VANTRO_REAL(name) static auto* const fn = libgit2().require<decltype(::name)>(#name)

// Hidden: only this program's own calls bind here; another user of the library in the process (a program
// linked with --export-dynamic maps several) keeps its calls to the library's own definitions.
#pragma GCC visibility push(hidden)
extern "C" {

int git_attr_cache_flush(git_repository* a0) {
  VANTRO_REAL(git_attr_cache_flush);
  return fn(a0);
}
int git_blob_create_from_buffer(git_oid* a0, git_repository* a1, const void* a2, size_t a3) {
  VANTRO_REAL(git_blob_create_from_buffer);
  return fn(a0, a1, a2, a3);
}
void git_blob_free(git_blob* a0) {
  VANTRO_REAL(git_blob_free);
  fn(a0);
}
int git_blob_lookup(git_blob** a0, git_repository* a1, const git_oid* a2) {
  VANTRO_REAL(git_blob_lookup);
  return fn(a0, a1, a2);
}
int git_branch_create(git_reference** a0, git_repository* a1, const char* a2, const git_commit* a3, int a4) {
  VANTRO_REAL(git_branch_create);
  return fn(a0, a1, a2, a3, a4);
}
void git_branch_iterator_free(git_branch_iterator* a0) {
  VANTRO_REAL(git_branch_iterator_free);
  fn(a0);
}
int git_branch_iterator_new(git_branch_iterator** a0, git_repository* a1, git_branch_t a2) {
  VANTRO_REAL(git_branch_iterator_new);
  return fn(a0, a1, a2);
}
int git_branch_lookup(git_reference** a0, git_repository* a1, const char* a2, git_branch_t a3) {
  VANTRO_REAL(git_branch_lookup);
  return fn(a0, a1, a2, a3);
}
int git_branch_name(const char** a0, const git_reference* a1) {
  VANTRO_REAL(git_branch_name);
  return fn(a0, a1);
}
int git_branch_name_is_valid(int* a0, const char* a1) {
  VANTRO_REAL(git_branch_name_is_valid);
  return fn(a0, a1);
}
int git_branch_next(git_reference** a0, git_branch_t* a1, git_branch_iterator* a2) {
  VANTRO_REAL(git_branch_next);
  return fn(a0, a1, a2);
}
void git_buf_dispose(git_buf* a0) {
  VANTRO_REAL(git_buf_dispose);
  fn(a0);
}
const git_signature* git_commit_author(const git_commit* a0) {
  VANTRO_REAL(git_commit_author);
  return fn(a0);
}
int git_commit_create(git_oid* a0, git_repository* a1, const char* a2, const git_signature* a3, const git_signature* a4,
                      const char* a5, const char* a6, const git_tree* a7, size_t a8, const git_commit** a9) {
  VANTRO_REAL(git_commit_create);
  return fn(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}
void git_commit_free(git_commit* a0) {
  VANTRO_REAL(git_commit_free);
  fn(a0);
}
const git_oid* git_commit_id(const git_commit* a0) {
  VANTRO_REAL(git_commit_id);
  return fn(a0);
}
int git_commit_lookup(git_commit** a0, git_repository* a1, const git_oid* a2) {
  VANTRO_REAL(git_commit_lookup);
  return fn(a0, a1, a2);
}
const char* git_commit_message(const git_commit* a0) {
  VANTRO_REAL(git_commit_message);
  return fn(a0);
}
int git_commit_parent(git_commit** a0, const git_commit* a1, unsigned int a2) {
  VANTRO_REAL(git_commit_parent);
  return fn(a0, a1, a2);
}
const git_oid* git_commit_parent_id(const git_commit* a0, unsigned int a1) {
  VANTRO_REAL(git_commit_parent_id);
  return fn(a0, a1);
}
unsigned int git_commit_parentcount(const git_commit* a0) {
  VANTRO_REAL(git_commit_parentcount);
  return fn(a0);
}
const char* git_commit_summary(git_commit* a0) {
  VANTRO_REAL(git_commit_summary);
  return fn(a0);
}
git_time_t git_commit_time(const git_commit* a0) {
  VANTRO_REAL(git_commit_time);
  return fn(a0);
}
int git_commit_tree(git_tree** a0, const git_commit* a1) {
  VANTRO_REAL(git_commit_tree);
  return fn(a0, a1);
}
void git_config_free(git_config* a0) {
  VANTRO_REAL(git_config_free);
  fn(a0);
}
int git_config_get_path(git_buf* a0, const git_config* a1, const char* a2) {
  VANTRO_REAL(git_config_get_path);
  return fn(a0, a1, a2);
}
int git_config_get_string(const char** a0, const git_config* a1, const char* a2) {
  VANTRO_REAL(git_config_get_string);
  return fn(a0, a1, a2);
}
int git_diff_blobs(const git_blob* a0, const char* a1, const git_blob* a2, const char* a3, const git_diff_options* a4,
                   git_diff_file_cb a5, git_diff_binary_cb a6, git_diff_hunk_cb a7, git_diff_line_cb a8, void* a9) {
  VANTRO_REAL(git_diff_blobs);
  return fn(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}
void git_diff_free(git_diff* a0) {
  VANTRO_REAL(git_diff_free);
  fn(a0);
}
const git_diff_delta* git_diff_get_delta(const git_diff* a0, size_t a1) {
  VANTRO_REAL(git_diff_get_delta);
  return fn(a0, a1);
}
int git_diff_get_stats(git_diff_stats** a0, git_diff* a1) {
  VANTRO_REAL(git_diff_get_stats);
  return fn(a0, a1);
}
size_t git_diff_num_deltas(const git_diff* a0) {
  VANTRO_REAL(git_diff_num_deltas);
  return fn(a0);
}
int git_diff_options_init(git_diff_options* a0, unsigned int a1) {
  VANTRO_REAL(git_diff_options_init);
  return fn(a0, a1);
}
size_t git_diff_stats_deletions(const git_diff_stats* a0) {
  VANTRO_REAL(git_diff_stats_deletions);
  return fn(a0);
}
void git_diff_stats_free(git_diff_stats* a0) {
  VANTRO_REAL(git_diff_stats_free);
  fn(a0);
}
size_t git_diff_stats_insertions(const git_diff_stats* a0) {
  VANTRO_REAL(git_diff_stats_insertions);
  return fn(a0);
}
int git_diff_tree_to_tree(git_diff** a0, git_repository* a1, git_tree* a2, git_tree* a3, const git_diff_options* a4) {
  VANTRO_REAL(git_diff_tree_to_tree);
  return fn(a0, a1, a2, a3, a4);
}
const git_error* git_error_last() {
  VANTRO_REAL(git_error_last);
  return fn();
}
int git_error_set_str(int a0, const char* a1) {
  VANTRO_REAL(git_error_set_str);
  return fn(a0, a1);
}
int git_graph_ahead_behind(size_t* a0, size_t* a1, git_repository* a2, const git_oid* a3, const git_oid* a4) {
  VANTRO_REAL(git_graph_ahead_behind);
  return fn(a0, a1, a2, a3, a4);
}
int git_graph_descendant_of(git_repository* a0, const git_oid* a1, const git_oid* a2) {
  VANTRO_REAL(git_graph_descendant_of);
  return fn(a0, a1, a2);
}
int git_ignore_path_is_ignored(int* a0, git_repository* a1, const char* a2) {
  VANTRO_REAL(git_ignore_path_is_ignored);
  return fn(a0, a1, a2);
}
int git_index_add_all(git_index* a0, const git_strarray* a1, unsigned int a2, git_index_matched_path_cb a3, void* a4) {
  VANTRO_REAL(git_index_add_all);
  return fn(a0, a1, a2, a3, a4);
}
size_t git_index_entrycount(const git_index* a0) {
  VANTRO_REAL(git_index_entrycount);
  return fn(a0);
}
int git_index_find(size_t* a0, git_index* a1, const char* a2) {
  VANTRO_REAL(git_index_find);
  return fn(a0, a1, a2);
}
int git_index_find_prefix(size_t* a0, git_index* a1, const char* a2) {
  VANTRO_REAL(git_index_find_prefix);
  return fn(a0, a1, a2);
}
void git_index_free(git_index* a0) {
  VANTRO_REAL(git_index_free);
  fn(a0);
}
int git_index_read(git_index* a0, int a1) {
  VANTRO_REAL(git_index_read);
  return fn(a0, a1);
}
int git_index_update_all(git_index* a0, const git_strarray* a1, git_index_matched_path_cb a2, void* a3) {
  VANTRO_REAL(git_index_update_all);
  return fn(a0, a1, a2, a3);
}
int git_index_write(git_index* a0) {
  VANTRO_REAL(git_index_write);
  return fn(a0);
}
int git_index_write_tree(git_oid* a0, git_index* a1) {
  VANTRO_REAL(git_index_write_tree);
  return fn(a0, a1);
}
int git_libgit2_init() {
  VANTRO_REAL(git_libgit2_init);
  return vantro::common::detail::init_libgit2_deferring_ca(fn);
}
int git_merge_base(git_oid* a0, git_repository* a1, const git_oid* a2, const git_oid* a3) {
  VANTRO_REAL(git_merge_base);
  return fn(a0, a1, a2, a3);
}
void git_object_free(git_object* a0) {
  VANTRO_REAL(git_object_free);
  fn(a0);
}
const git_oid* git_object_id(const git_object* a0) {
  VANTRO_REAL(git_object_id);
  return fn(a0);
}
int git_object_peel(git_object** a0, const git_object* a1, git_object_t a2) {
  VANTRO_REAL(git_object_peel);
  return fn(a0, a1, a2);
}
int git_odb_add_backend(git_odb* a0, git_odb_backend* a1, int a2) {
  VANTRO_REAL(git_odb_add_backend);
  return fn(a0, a1, a2);
}
int git_odb_backend_loose(git_odb_backend** a0, const char* a1, int a2, int a3, unsigned int a4, unsigned int a5) {
  VANTRO_REAL(git_odb_backend_loose);
  return fn(a0, a1, a2, a3, a4, a5);
}
void* git_odb_backend_data_alloc(git_odb_backend* a0, size_t a1) {
  VANTRO_REAL(git_odb_backend_data_alloc);
  return fn(a0, a1);
}
void git_odb_backend_data_free(git_odb_backend* a0, void* a1) {
  VANTRO_REAL(git_odb_backend_data_free);
  fn(a0, a1);
}
int git_odb_exists(git_odb* a0, const git_oid* a1) {
  VANTRO_REAL(git_odb_exists);
  return fn(a0, a1);
}
void git_odb_free(git_odb* a0) {
  VANTRO_REAL(git_odb_free);
  fn(a0);
}
int git_odb_hash(git_oid* a0, const void* a1, size_t a2, git_object_t a3) {
  VANTRO_REAL(git_odb_hash);
  return fn(a0, a1, a2, a3);
}
int git_odb_init_backend(git_odb_backend* a0, unsigned int a1) {
  VANTRO_REAL(git_odb_init_backend);
  return fn(a0, a1);
}
int git_odb_new(git_odb** a0) {
  VANTRO_REAL(git_odb_new);
  return fn(a0);
}
const void* git_odb_object_data(git_odb_object* a0) {
  VANTRO_REAL(git_odb_object_data);
  return fn(a0);
}
void git_odb_object_free(git_odb_object* a0) {
  VANTRO_REAL(git_odb_object_free);
  fn(a0);
}
size_t git_odb_object_size(git_odb_object* a0) {
  VANTRO_REAL(git_odb_object_size);
  return fn(a0);
}
int git_odb_open_wstream(git_odb_stream** a0, git_odb* a1, git_object_size_t a2, git_object_t a3) {
  VANTRO_REAL(git_odb_open_wstream);
  return fn(a0, a1, a2, a3);
}
int git_odb_read(git_odb_object** a0, git_odb* a1, const git_oid* a2) {
  VANTRO_REAL(git_odb_read);
  return fn(a0, a1, a2);
}
int git_odb_refresh(struct git_odb* a0) {
  VANTRO_REAL(git_odb_refresh);
  return fn(a0);
}
int git_odb_stream_finalize_write(git_oid* a0, git_odb_stream* a1) {
  VANTRO_REAL(git_odb_stream_finalize_write);
  return fn(a0, a1);
}
void git_odb_stream_free(git_odb_stream* a0) {
  VANTRO_REAL(git_odb_stream_free);
  fn(a0);
}
int git_odb_stream_write(git_odb_stream* a0, const char* a1, size_t a2) {
  VANTRO_REAL(git_odb_stream_write);
  return fn(a0, a1, a2);
}
int git_oid_equal(const git_oid* a0, const git_oid* a1) {
  VANTRO_REAL(git_oid_equal);
  return fn(a0, a1);
}
int git_oid_fromstrn(git_oid* a0, const char* a1, size_t a2) {
  VANTRO_REAL(git_oid_fromstrn);
  return fn(a0, a1, a2);
}
char* git_oid_tostr(char* a0, size_t a1, const git_oid* a2) {
  VANTRO_REAL(git_oid_tostr);
  return fn(a0, a1, a2);
}
void git_patch_free(git_patch* a0) {
  VANTRO_REAL(git_patch_free);
  fn(a0);
}
int git_patch_from_diff(git_patch** a0, git_diff* a1, size_t a2) {
  VANTRO_REAL(git_patch_from_diff);
  return fn(a0, a1, a2);
}
int git_patch_line_stats(size_t* a0, size_t* a1, size_t* a2, const git_patch* a3) {
  VANTRO_REAL(git_patch_line_stats);
  return fn(a0, a1, a2, a3);
}
int git_reference_delete(git_reference* a0) {
  VANTRO_REAL(git_reference_delete);
  return fn(a0);
}
void git_reference_free(git_reference* a0) {
  VANTRO_REAL(git_reference_free);
  fn(a0);
}
int git_reference_is_branch(const git_reference* a0) {
  VANTRO_REAL(git_reference_is_branch);
  return fn(a0);
}
int git_reference_lookup(git_reference** a0, git_repository* a1, const char* a2) {
  VANTRO_REAL(git_reference_lookup);
  return fn(a0, a1, a2);
}
const char* git_reference_shorthand(const git_reference* a0) {
  VANTRO_REAL(git_reference_shorthand);
  return fn(a0);
}
const git_oid* git_reference_target(const git_reference* a0) {
  VANTRO_REAL(git_reference_target);
  return fn(a0);
}
const char* git_repository_commondir(const git_repository* a0) {
  VANTRO_REAL(git_repository_commondir);
  return fn(a0);
}
int git_repository_config_snapshot(git_config** a0, git_repository* a1) {
  VANTRO_REAL(git_repository_config_snapshot);
  return fn(a0, a1);
}
void git_repository_free(git_repository* a0) {
  VANTRO_REAL(git_repository_free);
  fn(a0);
}
int git_repository_head(git_reference** a0, git_repository* a1) {
  VANTRO_REAL(git_repository_head);
  return fn(a0, a1);
}
int git_repository_index(git_index** a0, git_repository* a1) {
  VANTRO_REAL(git_repository_index);
  return fn(a0, a1);
}
int git_repository_init(git_repository** a0, const char* a1, unsigned a2) {
  VANTRO_REAL(git_repository_init);
  return fn(a0, a1, a2);
}
int git_repository_is_bare(const git_repository* a0) {
  VANTRO_REAL(git_repository_is_bare);
  return fn(a0);
}
int git_repository_odb(git_odb** a0, git_repository* a1) {
  VANTRO_REAL(git_repository_odb);
  return fn(a0, a1);
}
int git_repository_open(git_repository** a0, const char* a1) {
  VANTRO_REAL(git_repository_open);
  return fn(a0, a1);
}
int git_repository_open_bare(git_repository** a0, const char* a1) {
  VANTRO_REAL(git_repository_open_bare);
  return fn(a0, a1);
}
int git_repository_open_ext(git_repository** a0, const char* a1, unsigned int a2, const char* a3) {
  VANTRO_REAL(git_repository_open_ext);
  return fn(a0, a1, a2, a3);
}
const char* git_repository_path(const git_repository* a0) {
  VANTRO_REAL(git_repository_path);
  return fn(a0);
}
int git_repository_set_workdir(git_repository* a0, const char* a1, int a2) {
  VANTRO_REAL(git_repository_set_workdir);
  return fn(a0, a1, a2);
}
const char* git_repository_workdir(const git_repository* a0) {
  VANTRO_REAL(git_repository_workdir);
  return fn(a0);
}
int git_revparse_single(git_object** a0, git_repository* a1, const char* a2) {
  VANTRO_REAL(git_revparse_single);
  return fn(a0, a1, a2);
}
void git_revwalk_free(git_revwalk* a0) {
  VANTRO_REAL(git_revwalk_free);
  fn(a0);
}
int git_revwalk_hide(git_revwalk* a0, const git_oid* a1) {
  VANTRO_REAL(git_revwalk_hide);
  return fn(a0, a1);
}
int git_revwalk_new(git_revwalk** a0, git_repository* a1) {
  VANTRO_REAL(git_revwalk_new);
  return fn(a0, a1);
}
int git_revwalk_next(git_oid* a0, git_revwalk* a1) {
  VANTRO_REAL(git_revwalk_next);
  return fn(a0, a1);
}
int git_revwalk_push(git_revwalk* a0, const git_oid* a1) {
  VANTRO_REAL(git_revwalk_push);
  return fn(a0, a1);
}
int git_revwalk_sorting(git_revwalk* a0, unsigned int a1) {
  VANTRO_REAL(git_revwalk_sorting);
  return fn(a0, a1);
}
int git_signature_default(git_signature** a0, git_repository* a1) {
  VANTRO_REAL(git_signature_default);
  return fn(a0, a1);
}
void git_signature_free(git_signature* a0) {
  VANTRO_REAL(git_signature_free);
  fn(a0);
}
const git_status_entry* git_status_byindex(git_status_list* a0, size_t a1) {
  VANTRO_REAL(git_status_byindex);
  return fn(a0, a1);
}
size_t git_status_list_entrycount(git_status_list* a0) {
  VANTRO_REAL(git_status_list_entrycount);
  return fn(a0);
}
void git_status_list_free(git_status_list* a0) {
  VANTRO_REAL(git_status_list_free);
  fn(a0);
}
int git_status_list_new(git_status_list** a0, git_repository* a1, const git_status_options* a2) {
  VANTRO_REAL(git_status_list_new);
  return fn(a0, a1, a2);
}
int git_status_options_init(git_status_options* a0, unsigned int a1) {
  VANTRO_REAL(git_status_options_init);
  return fn(a0, a1);
}
void git_strarray_dispose(git_strarray* a0) {
  VANTRO_REAL(git_strarray_dispose);
  fn(a0);
}
const git_tree_entry* git_tree_entry_byindex(const git_tree* a0, size_t a1) {
  VANTRO_REAL(git_tree_entry_byindex);
  return fn(a0, a1);
}
git_filemode_t git_tree_entry_filemode(const git_tree_entry* a0) {
  VANTRO_REAL(git_tree_entry_filemode);
  return fn(a0);
}
const git_oid* git_tree_entry_id(const git_tree_entry* a0) {
  VANTRO_REAL(git_tree_entry_id);
  return fn(a0);
}
const char* git_tree_entry_name(const git_tree_entry* a0) {
  VANTRO_REAL(git_tree_entry_name);
  return fn(a0);
}
size_t git_tree_entrycount(const git_tree* a0) {
  VANTRO_REAL(git_tree_entrycount);
  return fn(a0);
}
void git_tree_free(git_tree* a0) {
  VANTRO_REAL(git_tree_free);
  fn(a0);
}
int git_tree_lookup(git_tree** a0, git_repository* a1, const git_oid* a2) {
  VANTRO_REAL(git_tree_lookup);
  return fn(a0, a1, a2);
}
void git_treebuilder_free(git_treebuilder* a0) {
  VANTRO_REAL(git_treebuilder_free);
  fn(a0);
}
int git_treebuilder_insert(const git_tree_entry** a0, git_treebuilder* a1, const char* a2, const git_oid* a3,
                           git_filemode_t a4) {
  VANTRO_REAL(git_treebuilder_insert);
  return fn(a0, a1, a2, a3, a4);
}
int git_treebuilder_new(git_treebuilder** a0, git_repository* a1, const git_tree* a2) {
  VANTRO_REAL(git_treebuilder_new);
  return fn(a0, a1, a2);
}
int git_treebuilder_write(git_oid* a0, git_treebuilder* a1) {
  VANTRO_REAL(git_treebuilder_write);
  return fn(a0, a1);
}
int git_worktree_add(git_worktree** a0, git_repository* a1, const char* a2, const char* a3,
                     const git_worktree_add_options* a4) {
  VANTRO_REAL(git_worktree_add);
  return fn(a0, a1, a2, a3, a4);
}
int git_worktree_add_options_init(git_worktree_add_options* a0, unsigned int a1) {
  VANTRO_REAL(git_worktree_add_options_init);
  return fn(a0, a1);
}
void git_worktree_free(git_worktree* a0) {
  VANTRO_REAL(git_worktree_free);
  fn(a0);
}
int git_worktree_list(git_strarray* a0, git_repository* a1) {
  VANTRO_REAL(git_worktree_list);
  return fn(a0, a1);
}
int git_worktree_lookup(git_worktree** a0, git_repository* a1, const char* a2) {
  VANTRO_REAL(git_worktree_lookup);
  return fn(a0, a1, a2);
}
const char* git_worktree_path(const git_worktree* a0) {
  VANTRO_REAL(git_worktree_path);
  return fn(a0);
}
int git_worktree_prune(git_worktree* a0, git_worktree_prune_options* a1) {
  VANTRO_REAL(git_worktree_prune);
  return fn(a0, a1);
}

}  // extern "C"
#pragma GCC visibility pop

#undef VANTRO_REAL
