// Open-addressed tables of the texts and numbers a profile has met.
#include "distinct_set.hpp"

#include <bit>
#include <cmath>
#include <functional>

namespace vantro::data_analysis {

DistinctTexts::Added DistinctTexts::add(std::string_view text) {
  const std::uint64_t hash = std::hash<std::string_view>{}(text);
  if (!slots_.empty()) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.index == 0) break;
      if (slot.hash == hash && texts_[slot.index - 1] == text) return Added::Present;
    }
  }
  if (texts_.size() >= capacity_) return Added::Full;
  if (budget_ && !budget_->charge(2 * sizeof(std::string) + sizeof(Slot) * 3 + text.size() + 1)) return Added::Full;
  // At most two thirds full, so that a miss ends after a few probes.
  if ((texts_.size() + 1) * 3 > slots_.size() * 2) grow();
  texts_.emplace_back(text);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].index != 0) i = (i + 1) & mask;
  slots_[i] = Slot{hash, static_cast<std::uint32_t>(texts_.size())};
  return Added::Inserted;
}

void DistinctTexts::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.index == 0) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].index != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

bool KnownNumbers::contains(double x) const {
  if (slots_.empty() || std::isnan(x)) return false;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(bits);; i = (i + 1) & mask) {
    if (slots_[i] == bits) return true;
    if (slots_[i] == kFree) return false;
  }
}

void KnownNumbers::insert(double x) {
  if (std::isnan(x) || contains(x)) return;
  if ((size_ + 1) * 3 > slots_.size() * 2) grow();
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot_of(bits);
  while (slots_[i] != kFree) i = (i + 1) & mask;
  slots_[i] = bits;
  ++size_;
}

void KnownNumbers::grow() {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, kFree);
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots_.size()));
  const std::size_t mask = slots_.size() - 1;
  for (std::uint64_t bits : old) {
    if (bits == kFree) continue;
    std::size_t i = slot_of(bits);
    while (slots_[i] != kFree) i = (i + 1) & mask;
    slots_[i] = bits;
  }
}

}  // namespace vantro::data_analysis
