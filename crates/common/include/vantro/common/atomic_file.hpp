#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace vantro::common {

// A failed file operation: what was attempted, on which path, and the system's reason.
struct FileError {
  std::string operation;  // "open", "write", "fsync", "rename", "read", ...
  std::filesystem::path path;
  std::error_code code;

  std::string message() const;
};

struct AtomicWriteOptions {
  // Permission bits of the written file. When unset, an existing target keeps its bits and a new
  // one gets 0644 (0600 is the caller's choice for anything holding secrets).
  std::optional<mode_t> mode;
  // Synced to disk, the file and its name, before the write returns. Without it readers still see the old or
  // the new content whole, but a power cut may leave either, or an empty file: for files that are checked
  // when read and written again when found damaged.
  bool durable = true;
};

// Replaces `target` with `bytes` so that readers see either the old or the new content, never a
// mixture, and the new content survives a crash once this returns: a temporary file in the same
// folder, fsync, rename over the target, fsync of the folder. The temporary file is removed on
// every failure. The target's folder must exist.
[[nodiscard]] std::expected<void, FileError> write_file_atomic(const std::filesystem::path& target,
                                                               std::string_view bytes,
                                                               const AtomicWriteOptions& options = {});

// write_file_atomic through a held folder `dir` and the file's `name` in it: the temporary file is
// created, renamed over `name` and, on failure, removed through `dir`, so a folder renamed or replaced by a
// link meanwhile cannot make the write act elsewhere; a link named `name` is itself replaced, never
// written through. The content is `pieces` one after the other. Errors name `shown`, the path as the
// caller knows it.
[[nodiscard]] std::expected<void, FileError> write_file_atomic_at(int dir, std::string_view name,
                                                                  std::span<const std::string_view> pieces,
                                                                  const std::filesystem::path& shown,
                                                                  const AtomicWriteOptions& options = {});

// Writes `bytes` as a new file `target` unless one exists (then false, the file left alone). The file
// appears complete or not at all, as with write_file_atomic; a new file's mode is 0644 unless given.
[[nodiscard]] std::expected<bool, FileError> create_file_exclusive(const std::filesystem::path& target,
                                                                   std::string_view bytes,
                                                                   const AtomicWriteOptions& options = {});

struct AtomicCopyOptions {
  mode_t mode = 0644;    // permission bits of the copy
  bool durable = false;  // the copy and its name synced to disk before returning (a move deletes the source next)
};

// Copies the rest of the open file `source` to a new file `name` in the held folder `dir`: the bytes go to a
// temporary file there (named and locked as those of write_file_atomic_at), which then gets `name` only if
// nothing has it yet, so the copy appears whole or not at all and never replaces or writes through an
// existing entry (EEXIST, with a link as with anything else). The temporary file is removed on every
// failure. Yields the bytes copied; errors name `shown`.
[[nodiscard]] std::expected<std::uint64_t, FileError> copy_file_atomic_at(int source, int dir, std::string_view name,
                                                                          const std::filesystem::path& shown,
                                                                          const AtomicCopyOptions& options = {});

// Reads a whole file. Only "not found" means absent (nullopt); every other failure is an error, so a
// caller never mistakes an unreadable file for a missing one and writes over it.
[[nodiscard]] std::expected<std::optional<std::string>, FileError> read_file_if_exists(
    const std::filesystem::path& path);

// read_file_if_exists for the entry `name` of the held folder `dir`, never through a symbolic link (one
// there fails with ELOOP). Errors name `shown`.
[[nodiscard]] std::expected<std::optional<std::string>, FileError> read_file_at_if_exists(
    int dir, std::string_view name, const std::filesystem::path& shown);

// A template for a temporary name beside `target` (same folder, for a rename over it): a hidden name
// made from the target's name and `tag`, ending in "XXXXXX" for mkstemp and friends. The target's name
// is shortened (at a character boundary) so that the name stays within the file-name length limit.
std::string temp_template_beside(const std::filesystem::path& target, std::string_view tag);

// Whether `name` is the temporary name of one of these writes: ".<target's name>.vantro-tmp-XXXXXX". While
// the write runs, its writer holds an exclusive flock on the temporary file.
bool is_atomic_temp_name(std::string_view name);

// Removes the temporary file `name` in `dir` when it is one of these writes' and no writer holds it any
// more (its writer was killed); a symbolic link under such a name (a link written the same way, which
// holds no lock) once it is a minute old. True when it was removed; a live write, a name that is not ours,
// or any failure leaves everything as it is.
bool remove_stale_atomic_temp(int dir, std::string_view name);

// Makes the entries of a folder (creations, renames, removals) durable.
[[nodiscard]] std::expected<void, FileError> sync_directory(const std::filesystem::path& dir);

}  // namespace vantro::common
