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

constexpr std::string_view kEmptyIdPlaceholder = "tool_use_empty";

// FNV-1a: stable across builds and runs, which the replayed ids need.
std::uint32_t short_hash(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

std::string sanitize_tool_use_id(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (id_char(id[i])) {
      out.push_back(id[i]);
      continue;
    }
    out.push_back('_');
    // The continuation bytes of a multi-byte character belong to the same one "_".
    if (c >= 0xc0) {
      while (i + 1 < id.size() && (static_cast<unsigned char>(id[i + 1]) & 0xc0) == 0x80) ++i;
    }
  }
  return out;
}

ToolUseIds::ToolUseIds(const ChatRequest& request) {
  std::vector<std::string_view> order;
  for (const auto& message : request.messages) {
    for (const auto& part : message.parts) {
      if (const auto* calls = std::get_if<transcript::ToolCallPart>(&part)) {
        for (const auto& call : calls->calls) order.push_back(call.id);
      } else if (const auto* result = std::get_if<transcript::ToolResultPart>(&part)) {
        order.push_back(result->call_id);
      }
    }
  }
  // Clean ids keep their text, so they are reserved before any changed id is given a new one.
  for (auto id : order) {
    if (!id.empty() && sanitize_tool_use_id(id) == id && used_.insert(std::string(id)).second)
      mapped_.emplace(std::string(id), std::string(id));
  }
  for (auto id : order) {
    if (!mapped_.contains(id)) map_new(id);
  }
}

std::string ToolUseIds::map_new(std::string_view id) {
  std::string base = id.empty() ? std::string(kEmptyIdPlaceholder)
                                : fmt::format("{}_{:08x}", sanitize_tool_use_id(id), short_hash(id));
  std::string candidate = base;
  for (unsigned n = 2; used_.contains(candidate); ++n) candidate = fmt::format("{}_{}", base, n);
  used_.insert(candidate);
  mapped_.emplace(std::string(id), candidate);
  return candidate;
}

std::string ToolUseIds::operator()(std::string_view id) const {
  auto found = mapped_.find(id);
  if (found != mapped_.end()) return found->second;
  // Not in the request's history: the same rule without the collision record.
  if (id.empty()) return std::string(kEmptyIdPlaceholder);
  std::string clean = sanitize_tool_use_id(id);
  return clean == id ? clean : fmt::format("{}_{:08x}", clean, short_hash(id));
}

ToolIdGuard::ToolIdGuard(std::string_view round_tag, std::unordered_set<std::string> taken) : taken_(std::move(taken)) {
  for (char c : round_tag)
    if (id_char(c)) tag_.push_back(c);
  if (tag_.empty()) tag_ = random_tag();
}

ToolIdGuard ToolIdGuard::for_request(const ChatRequest& request, SessionToolIds* record) {
  ToolIdGuard guard(request.meta.round_id, {});
  guard.history_ = request.messages;
  if (record) guard.recorded_ = record->of(request);
  return guard;
}

bool ToolIdGuard::taken(const std::string& id) const {
  if (taken_.contains(id)) return true;
  if (recorded_.ids && recorded_.ids->contains(id)) return true;
  for (std::size_t i = recorded_.covered; i < history_.size(); ++i) {
    for (const auto& part : history_[i].parts) {
      if (const auto* calls = std::get_if<transcript::ToolCallPart>(&part)) {
        for (const auto& call : calls->calls)
          if (call.id == id) return true;
      }
    }
  }
  return false;
}

std::string ToolIdGuard::fallback(std::uint32_t index) {
  std::string id = fmt::format("tool_{}_{}", tag_, index);
  // A history that already holds this made-up id (the same round sent twice) gets a counter.
  for (unsigned n = 2; taken(id); ++n) id = fmt::format("tool_{}_{}_{}", tag_, index, n);
  taken_.insert(id);
  return id;
}

std::string ToolIdGuard::assign(std::uint32_t index, std::string_view vendor_id) {
  auto found = assigned_.find(index);
  if (found != assigned_.end()) {
    if (found->second.first == vendor_id) return found->second.second;
    taken_.erase(found->second.second);
  }
  std::string recorded = vendor_id.empty() || taken(std::string(vendor_id)) ? fallback(index) : std::string(vendor_id);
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
