#include <string>
#include <unordered_map>
#include <utility>

#include "kept_keys.hpp"

namespace vantro::codec::detail {

struct KeptKeys::Places {
  std::unordered_map<std::string, std::size_t> of;
};

KeptKeys::KeptKeys() = default;
KeptKeys::~KeptKeys() = default;

void KeptKeys::keep(std::string_view key, JsonDocument value) {
  if (!places_) places_ = std::make_unique<Places>();
  auto [place, fresh] = places_->of.try_emplace(std::string(key), members_.size());
  if (fresh) {
    members_.emplace_back(key, std::move(value));
  } else {
    members_[place->second].second = std::move(value);
  }
}

void KeptKeys::settle(JsonDocument& into) {
  if (members_.empty()) return;
  if (!into.is_object() || into.as_object().empty()) {
    into = JsonDocument(std::move(members_));
    return;
  }
  for (auto& m : members_) into.insert_or_assign(m.first.view(), std::move(m.second));
}

}  // namespace vantro::codec::detail
