#pragma once

#include <expected>
#include <filesystem>

#include "vantro/store/error.hpp"
#include "vantro/store/sqlite.hpp"

namespace vantro::store {

// Opens state.db (creating the file, not its folder), sets the shared-use pragmas and brings the schema to
// the newest step. A new file is the empty database the schema steps make, prebuilt and written whole. A file
// written by a newer program (user_version above ours) is refused.
[[nodiscard]] std::expected<sqlite::Connection, StoreError> open_state_db(const std::filesystem::path& path);

// The new-file step of open_state_db on its own: writes and syncs the prebuilt empty database when there is
// neither a file nor a WAL at `path`, and leaves anything else alone. For a start that places the file on a
// thread of its own while it reads its settings; open_state_db then finds the file (or tries again and
// reports why it cannot).
[[nodiscard]] std::expected<void, StoreError> place_empty_state_db(const std::filesystem::path& path);

// Applies the pending schema steps on an open connection; each step is its own immediate transaction that
// re-reads the version, so processes starting together do not apply a step twice.
[[nodiscard]] std::expected<void, StoreError> migrate(sqlite::Connection& conn);

}  // namespace vantro::store
