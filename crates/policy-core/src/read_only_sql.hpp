#pragma once
// Whether a text given to sqlite3 only reads its database and prints: SELECT statements without the
// functions that touch files or load code, or one dot-command that only prints.
#include <string_view>

namespace vantro::policy_core {

// False for anything else, including an empty text (the client would read its commands from the input).
bool read_only_sql(std::string_view text);

// Whether a text given to a database server's client (psql -c, mysql -e) only reads and prints.
bool read_only_server_sql(std::string_view text);

// The same for duckdb, where the readers of data files (read_csv('data/x.csv'), read_parquet, read_json) may
// also be called, each given its files as literal texts only, which the caller judges as paths.
bool read_only_duckdb_sql(std::string_view text);

}  // namespace vantro::policy_core
