#include "local_day.hpp"

#include <date/tz.h>
#include <sqlite3.h>

#include <string>
#include <string_view>

#include "vantro/store/timestamp.hpp"

namespace vantro::store::detail {
namespace {

std::string_view text_arg(sqlite3_value* value) {
  const auto* bytes = sqlite3_value_text(value);
  if (!bytes) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

void local_day(sqlite3_context* context, int, sqlite3_value** args) {
  const auto instant = parse_timestamp(text_arg(args[0]));
  const std::string zone_name(text_arg(args[1]));
  if (!instant || zone_name.empty()) return sqlite3_result_null(context);
  try {
    const auto* zone = date::locate_zone(zone_name);
    const auto local = zone->to_local(std::chrono::floor<std::chrono::seconds>(*instant));
    const std::string day = date::format("%F", date::floor<date::days>(local));
    sqlite3_result_text(context, day.c_str(), static_cast<int>(day.size()), SQLITE_TRANSIENT);
  } catch (const std::exception&) {
    sqlite3_result_null(context);
  }
}

}  // namespace

void register_local_day(sqlite3* db) {
  sqlite3_create_function_v2(db, "vantro_local_day", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, local_day, nullptr,
                             nullptr, nullptr);
}

}  // namespace vantro::store::detail
