#pragma once

struct sqlite3;

namespace vantro::store::detail {

// Registers the SQL function vantro_local_day(timestamp text, zone text): the date "YYYY-MM-DD" of the
// instant in that IANA zone, summer time included; NULL for an unreadable instant or an unknown zone.
void register_local_day(sqlite3* db);

}  // namespace vantro::store::detail
