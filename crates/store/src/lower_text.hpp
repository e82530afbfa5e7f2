#pragma once
// Full Unicode lower-casing (one character may become several), shared by the memory keys and search.

#include <string>
#include <string_view>

#include <unicode/umachine.h>

namespace vantro::store::detail {

// Lower-cases UTF-16 text as a whole and appends it as UTF-8.
void append_lower(std::string& out, const UChar* text, int32_t length);
// Lower-cases UTF-8 text as a whole; invalid bytes read as U+FFFD.
std::string lower_text(std::string_view text);

}  // namespace vantro::store::detail
