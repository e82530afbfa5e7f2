#include "vantro/llm/tool_ids.hpp"

#include <fmt/format.h>

#include <random>

#include "vantro/llm/emitter.hpp"

namespace vantro::llm {
namespace {

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string random_tag() {
  std::random_device rd;
  return fmt::format("{:08x}", rd());
}

}  // namespace

ToolIdGuard::ToolIdGuard(std::string_view round_tag, std::unordered_set<std::string> taken) : taken_(std::move(taken)) {
  for (char c : round_tag)
    if (id_char(c)) tag_.push_back(c);
  if (tag_.empty()) tag_ = random_tag();
}

ToolIdGuard ToolIdGuard::for_request(const ChatRequest& request) {
  std::unordered_set<std::string> taken;
  for (const auto& message : request.messages) {
    for (const auto& part : message.parts) {
      if (const auto* calls = std::get_if<core::ToolCallPart>(&part)) {
        for (const auto& call : calls->calls) taken.insert(call.id);
      }
    }
  }
  return ToolIdGuard(request.meta.round_id, std::move(taken));
}

std::string ToolIdGuard::fallback(std::uint32_t index) {
  std::string id = fmt::format("tool_{}_{}", tag_, index);
  // A history that already holds this made-up id (the same round sent twice) gets a counter.
  for (unsigned n = 2; taken_.contains(id); ++n) id = fmt::format("tool_{}_{}_{}", tag_, index, n);
  taken_.insert(id);
  return id;
}

std::string ToolIdGuard::assign(std::uint32_t index, std::string_view vendor_id) {
  auto found = assigned_.find(index);
  if (found != assigned_.end()) {
    if (found->second.first == vendor_id) return found->second.second;
    taken_.erase(found->second.second);
  }
  std::string recorded =
      vendor_id.empty() || taken_.contains(std::string(vendor_id)) ? fallback(index) : std::string(vendor_id);
  taken_.insert(recorded);
  assigned_[index] = {std::string(vendor_id), recorded};
  return recorded;
}

void ToolIdGuard::fill_missing(Emitter& emitter) {
  for (std::uint32_t index : named_) {
    if (assigned_.contains(index)) continue;
    emitter.tool_call_id(index, assign(index, {}));
  }
}

}  // namespace vantro::llm
