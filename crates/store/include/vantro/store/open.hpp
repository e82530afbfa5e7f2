#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "vantro/common/staged_file.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/sqlite.hpp"

namespace vantro::store {

// Opens state.db (creating the file, not its folder), sets the shared-use pragmas and brings the schema to
// the newest step. A new file is the empty database the schema steps make, prebuilt and written whole. A file
// written by a newer program (user_version above ours) is refused, and so is one whose write lock another
// process holds beyond the busy timeout (a busy error): the connection would be good for reading only.
// `staged`, from stage_state_db on the same path, is the new file when one is needed. Given `beside` (which runs
// work on another thread), the folder's sync that makes a staged file's name durable runs there while the
// connection opens and reads the schema; the file's first write waits for it.
using Beside = std::function<void(std::function<void()>)>;
[[nodiscard]] std::expected<sqlite::Connection, StoreError> open_state_db(
    const std::filesystem::path& path, std::optional<common::StagedFile> staged = std::nullopt,
    const Beside& beside = {});

// The new-file step of open_state_db done ahead: the prebuilt empty database written and synced under a
// temporary name beside `path`, for a start that writes it while it reads its settings and names it only once
// they were checked. Nothing when a file or a WAL is there already, or when it cannot be written (the opening
// then tries again and says why); dropped unused, it leaves no file.
[[nodiscard]] std::optional<common::StagedFile> stage_state_db(const std::filesystem::path& path);

// Applies the pending schema steps on an open connection; each step is its own immediate transaction that
// re-reads the version, so processes starting together do not apply a step twice.
[[nodiscard]] std::expected<void, StoreError> migrate(sqlite::Connection& conn);

}  // namespace vantro::store
