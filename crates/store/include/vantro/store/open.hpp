#pragma once

#include <expected>
#include <filesystem>

#include "vantro/store/error.hpp"
#include "vantro/store/sqlite.hpp"

namespace vantro::store {

// Opens state.db (creating the file, not its folder), sets the shared-use pragmas and brings the schema to
// the newest step. A new file is the empty database the schema steps make, prebuilt and written whole. A file
// written by a newer program (user_version above ours) is refused, and so is one whose write lock another
// process holds beyond the busy timeout (a busy error): the connection would be good for reading only.
[[nodiscard]] std::expected<sqlite::Connection, StoreError> open_state_db(const std::filesystem::path& path);

// Applies the pending schema steps on an open connection; each step is its own immediate transaction that
// re-reads the version, so processes starting together do not apply a step twice.
[[nodiscard]] std::expected<void, StoreError> migrate(sqlite::Connection& conn);

}  // namespace vantro::store
