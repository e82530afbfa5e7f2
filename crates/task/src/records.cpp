#include "vantro/task/records.hpp"

namespace vantro::task {

namespace {

template <class E, std::size_t N>
std::optional<E> parse_text(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::string_view as_str(TaskState s) { return kTaskStateTexts[static_cast<std::size_t>(s)]; }
std::string_view as_str(ConcurrencyPolicy p) { return kConcurrencyPolicyTexts[static_cast<std::size_t>(p)]; }
std::string_view as_str(PermissionPolicy p) { return kPermissionPolicyTexts[static_cast<std::size_t>(p)]; }

std::optional<TaskState> parse_task_state(std::string_view text) {
  return parse_text<TaskState>(kTaskStateTexts, text);
}
std::optional<ConcurrencyPolicy> parse_concurrency_policy(std::string_view text) {
  return parse_text<ConcurrencyPolicy>(kConcurrencyPolicyTexts, text);
}
std::optional<PermissionPolicy> parse_permission_policy(std::string_view text) {
  return parse_text<PermissionPolicy>(kPermissionPolicyTexts, text);
}

std::string_view trigger_text(const TaskTrigger& t) {
  static constexpr std::array<std::string_view, 4> kTexts = {"manual", "tool", "scheduled", "retry"};
  return kTexts[t.index()];
}

}  // namespace vantro::task
