#pragma once
// Whether a sanitizer's options variable (ASAN_OPTIONS and its kin) only tunes how the program checks itself
// and reports: no log file, suppressions, symbolizer or included file, which make it write or read elsewhere.
#include <optional>
#include <string_view>

namespace vantro::policy_core {

bool only_tunes_the_sanitizer(std::string_view name, std::optional<std::string_view> value);

}  // namespace vantro::policy_core
