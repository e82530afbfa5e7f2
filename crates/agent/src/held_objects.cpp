#include "vantro/agent/held_objects.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "vantro/common/digest.hpp"
#include "vantro/state/small_objects.hpp"

namespace vantro::agent {

namespace {

using objects::ObjectError;
using objects::ObjectId;

}  // namespace

HeldObjects::HeldObjects(std::shared_ptr<const objects::ObjectStore> store)
    : store_(std::move(store)), holder_(std::this_thread::get_id()) {}

bool HeldObjects::holds_any() const {
  std::lock_guard lock(mutex_);
  return !held_.empty();
}

std::expected<ObjectId, ObjectError> HeldObjects::put(std::string_view bytes) const {
  // A large object is a file with its own sync either way; another thread's put may be named by rows the
  // result does not cover.
  if (bytes.size() > state::kSmallObjectBytes || store_->algo() != objects::ObjectAlgo::Sha256 ||
      std::this_thread::get_id() != holder_)
    return store_->put(bytes);
  std::lock_guard lock(mutex_);
  if (released_) return store_->put(bytes);
  ObjectId id{objects::ObjectAlgo::Sha256, common::sha256_hex(bytes)};
  held_.try_emplace(id.hex, bytes);
  return id;
}

std::expected<void, ObjectError> HeldObjects::store_held() const {
  std::lock_guard lock(mutex_);
  while (!held_.empty()) {
    auto first = held_.begin();
    auto id = store_->put(first->second);
    if (!id) return std::unexpected(std::move(id.error()));
    if (id->hex != first->first)
      return std::unexpected(ObjectError::Backend{"a held object was stored under another id: " + id->hex});
    held_.erase(first);
  }
  return {};
}

void HeldObjects::release() const {
  std::lock_guard lock(mutex_);
  released_ = true;
  held_.clear();
}

std::expected<std::unique_ptr<objects::ObjectReader>, ObjectError> HeldObjects::open(const ObjectId& id) const {
  {
    std::lock_guard lock(mutex_);
    if (auto found = held_.find(id.hex); found != held_.end() && id.algo == objects::ObjectAlgo::Sha256)
      return objects::bytes_reader(found->second);
  }
  return store_->open(id);
}

std::expected<bool, ObjectError> HeldObjects::exists(const ObjectId& id) const {
  {
    std::lock_guard lock(mutex_);
    if (id.algo == objects::ObjectAlgo::Sha256 && held_.contains(id.hex)) return true;
  }
  return store_->exists(id);
}

std::expected<std::uint64_t, ObjectError> HeldObjects::size(const ObjectId& id) const {
  {
    std::lock_guard lock(mutex_);
    if (auto found = held_.find(id.hex); found != held_.end() && id.algo == objects::ObjectAlgo::Sha256)
      return found->second.size();
  }
  return store_->size(id);
}

std::expected<bool, ObjectError> HeldObjects::remove(const ObjectId& id) const {
  bool was_held = false;
  {
    std::lock_guard lock(mutex_);
    if (id.algo == objects::ObjectAlgo::Sha256) was_held = held_.erase(id.hex) > 0;
  }
  auto removed = store_->remove(id);
  if (!removed) return removed;
  return *removed || was_held;
}

}  // namespace vantro::agent
