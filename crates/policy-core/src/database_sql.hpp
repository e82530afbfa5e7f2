#pragma once
// Whether a text given to sqlite3 changes nothing but the database it opened: the statements that only read,
// and those that define or change its tables and rows, without a statement or function that reaches another
// file, loads code or runs a command, and with only dot-commands that print.
#include <string_view>

namespace vantro::policy_core {

bool database_only_sql(std::string_view text);

}  // namespace vantro::policy_core
