#pragma once
// What an entry's row keeps when its data moves to a payload object, written and recognised in one place.

#include <string>
#include <string_view>

namespace vantro::store::detail {

// The stub for the moved `data`: {"name": …} of a tool result, which reports group by, else null.
std::string moved_data_stub(std::string_view data);
// Whether a row's data text is such a stub. Only a text that starts like a tool result's stub is parsed.
bool is_moved_data_stub(std::string_view data);

}  // namespace vantro::store::detail
