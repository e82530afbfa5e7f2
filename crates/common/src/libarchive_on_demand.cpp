// The libarchive calls the program makes, defined here and forwarded to libarchive opened on first use:
// reading a runtime, a plugin tarball or a workbook is rare, and libarchive brings libxml2 and four
// compression libraries that start-up would otherwise map and relocate. Without the library (a package
// dependency) the program stops at its first archive, as it would have at start had it been linked.
#include <archive.h>
#include <archive_entry.h>

#include "vantro/common/shared_library.hpp"

namespace {

const vantro::common::SharedLibrary& library() {
  static const auto opened = vantro::common::SharedLibrary::open_required("libarchive.so.13");
  return opened;
}

}  // namespace

#define VANTRO_REAL(name) static auto* const fn = library().require<decltype(::name)>(#name)

// Hidden: only this program's own calls bind here; another user of the library in the process (a program
// linked with --export-dynamic maps several) keeps its calls to the library's own definitions.
#pragma GCC visibility push(hidden)
extern "C" {

struct archive* archive_read_new(void) {
  VANTRO_REAL(archive_read_new);
  return fn();
}
int archive_read_free(struct archive* a) {
  VANTRO_REAL(archive_read_free);
  return fn(a);
}
const char* archive_error_string(struct archive* a) {
  VANTRO_REAL(archive_error_string);
  return fn(a);
}
const char* archive_format_name(struct archive* a) {
  VANTRO_REAL(archive_format_name);
  return fn(a);
}
int archive_read_support_filter_all(struct archive* a) {
  VANTRO_REAL(archive_read_support_filter_all);
  return fn(a);
}
int archive_read_support_format_all(struct archive* a) {
  VANTRO_REAL(archive_read_support_format_all);
  return fn(a);
}
la_int64_t archive_filter_bytes(struct archive* a, int n) {
  VANTRO_REAL(archive_filter_bytes);
  return fn(a, n);
}
int archive_read_support_filter_gzip(struct archive* a) {
  VANTRO_REAL(archive_read_support_filter_gzip);
  return fn(a);
}
int archive_read_support_filter_xz(struct archive* a) {
  VANTRO_REAL(archive_read_support_filter_xz);
  return fn(a);
}
int archive_read_support_format_tar(struct archive* a) {
  VANTRO_REAL(archive_read_support_format_tar);
  return fn(a);
}
int archive_read_support_format_zip_seekable(struct archive* a) {
  VANTRO_REAL(archive_read_support_format_zip_seekable);
  return fn(a);
}
int archive_read_open_filename(struct archive* a, const char* filename, size_t block_size) {
  VANTRO_REAL(archive_read_open_filename);
  return fn(a, filename, block_size);
}
int archive_read_open_memory(struct archive* a, const void* buff, size_t size) {
  VANTRO_REAL(archive_read_open_memory);
  return fn(a, buff, size);
}
int archive_read_next_header(struct archive* a, struct archive_entry** entry) {
  VANTRO_REAL(archive_read_next_header);
  return fn(a, entry);
}
la_ssize_t archive_read_data(struct archive* a, void* buff, size_t size) {
  VANTRO_REAL(archive_read_data);
  return fn(a, buff, size);
}
int archive_read_data_block(struct archive* a, const void** buff, size_t* size, la_int64_t* offset) {
  VANTRO_REAL(archive_read_data_block);
  return fn(a, buff, size, offset);
}
struct archive* archive_write_new(void) {
  VANTRO_REAL(archive_write_new);
  return fn();
}
int archive_write_free(struct archive* a) {
  VANTRO_REAL(archive_write_free);
  return fn(a);
}
int archive_write_close(struct archive* a) {
  VANTRO_REAL(archive_write_close);
  return fn(a);
}
int archive_write_set_format_zip(struct archive* a) {
  VANTRO_REAL(archive_write_set_format_zip);
  return fn(a);
}
int archive_write_set_options(struct archive* a, const char* opts) {
  VANTRO_REAL(archive_write_set_options);
  return fn(a, opts);
}
int archive_write_set_bytes_per_block(struct archive* a, int bytes_per_block) {
  VANTRO_REAL(archive_write_set_bytes_per_block);
  return fn(a, bytes_per_block);
}
int archive_write_open_fd(struct archive* a, int fd) {
  VANTRO_REAL(archive_write_open_fd);
  return fn(a, fd);
}
int archive_write_header(struct archive* a, struct archive_entry* entry) {
  VANTRO_REAL(archive_write_header);
  return fn(a, entry);
}
la_ssize_t archive_write_data(struct archive* a, const void* buff, size_t size) {
  VANTRO_REAL(archive_write_data);
  return fn(a, buff, size);
}
struct archive_entry* archive_entry_new(void) {
  VANTRO_REAL(archive_entry_new);
  return fn();
}
void archive_entry_free(struct archive_entry* e) {
  VANTRO_REAL(archive_entry_free);
  fn(e);
}
__LA_MODE_T archive_entry_perm(struct archive_entry* e) {
  VANTRO_REAL(archive_entry_perm);
  return fn(e);
}
__LA_MODE_T archive_entry_filetype(struct archive_entry* e) {
  VANTRO_REAL(archive_entry_filetype);
  return fn(e);
}
const char* archive_entry_hardlink(struct archive_entry* e) {
  VANTRO_REAL(archive_entry_hardlink);
  return fn(e);
}
const char* archive_entry_pathname(struct archive_entry* e) {
  VANTRO_REAL(archive_entry_pathname);
  return fn(e);
}
const char* archive_entry_symlink(struct archive_entry* e) {
  VANTRO_REAL(archive_entry_symlink);
  return fn(e);
}
la_int64_t archive_entry_size(struct archive_entry* e) {
  VANTRO_REAL(archive_entry_size);
  return fn(e);
}
int archive_entry_size_is_set(struct archive_entry* e) {
  VANTRO_REAL(archive_entry_size_is_set);
  return fn(e);
}
void archive_entry_set_filetype(struct archive_entry* e, unsigned int type) {
  VANTRO_REAL(archive_entry_set_filetype);
  fn(e, type);
}
void archive_entry_set_mtime(struct archive_entry* e, time_t seconds, long nanoseconds) {
  VANTRO_REAL(archive_entry_set_mtime);
  fn(e, seconds, nanoseconds);
}
void archive_entry_set_pathname(struct archive_entry* e, const char* name) {
  VANTRO_REAL(archive_entry_set_pathname);
  fn(e, name);
}
void archive_entry_set_perm(struct archive_entry* e, __LA_MODE_T perm) {
  VANTRO_REAL(archive_entry_set_perm);
  fn(e, perm);
}
void archive_entry_set_size(struct archive_entry* e, la_int64_t size) {
  VANTRO_REAL(archive_entry_set_size);
  fn(e, size);
}

}  // extern "C"
#pragma GCC visibility pop

#undef VANTRO_REAL
