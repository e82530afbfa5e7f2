#include "sanitizer_options.hpp"

#include <algorithm>
#include <array>

#include "vantro/common/word_table.hpp"

namespace vantro::policy_core {
namespace {

constexpr std::array<std::string_view, 5> kSanitizers{"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "MSAN_OPTIONS",
                                                      "LSAN_OPTIONS"};

// Flags whose values are numbers or switches; every flag that names a file or program is left out.
constexpr std::array<std::string_view, 36> kTuning{"abort_on_error",
                                                   "alloc_dealloc_mismatch",
                                                   "allocator_may_return_null",
                                                   "check_initialization_order",
                                                   "color",
                                                   "detect_container_overflow",
                                                   "detect_deadlocks",
                                                   "detect_invalid_pointer_pairs",
                                                   "detect_leaks",
                                                   "detect_odr_violation",
                                                   "detect_stack_use_after_return",
                                                   "exitcode",
                                                   "fast_unwind_on_malloc",
                                                   "halt_on_error",
                                                   "handle_abort",
                                                   "handle_segv",
                                                   "history_size",
                                                   "malloc_context_size",
                                                   "max_leaks",
                                                   "new_delete_type_mismatch",
                                                   "print_legend",
                                                   "print_stacktrace",
                                                   "print_summary",
                                                   "print_suppressions",
                                                   "quarantine_size_mb",
                                                   "replace_str",
                                                   "report_globals",
                                                   "report_signal_unsafe",
                                                   "second_deadlock_stack",
                                                   "strict_init_order",
                                                   "strict_string_checks",
                                                   "symbolize",
                                                   "use_sigaltstack",
                                                   "verbosity",
                                                   "intercept_strlen",
                                                   "leak_check_at_exit"};

bool plain_value(std::string_view v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

bool only_tunes_the_sanitizer(std::string_view name, std::optional<std::string_view> value) {
  if (!common::in_table(kSanitizers, name) || !value) return false;
  // Flags are separated by ':', ',' or blanks.
  std::string_view rest = *value;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of(":, \t");
    const std::string_view flag = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (flag.empty()) continue;
    const std::size_t eq = flag.find('=');
    if (eq == std::string_view::npos || !common::in_table(kTuning, flag.substr(0, eq)) ||
        !plain_value(flag.substr(eq + 1)))
      return false;
  }
  return true;
}

}  // namespace vantro::policy_core
