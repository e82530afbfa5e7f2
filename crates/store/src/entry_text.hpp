#pragma once
// The search index rows of entries, written with the entries themselves (inside their transaction).

#include <string_view>

#include "vantro/store/entry.hpp"
#include "vantro/store/sqlite.hpp"

namespace vantro::store::detail {

// Indexes the stored entry when its kind is searched; `data` is its whole data (JSON text), also when the
// row keeps only a stub. Throws Failure.
void index_entry_text(sqlite::Connection& conn, std::string_view entry_id, EntryKind kind, std::string_view data);
// Gives the copy `to` the index row of the entry `from`, if it has one. Throws Failure.
void copy_entry_text(sqlite::Connection& conn, std::string_view from, std::string_view to);

}  // namespace vantro::store::detail
