#pragma once
// A tool call's object store: the small objects the call's own thread stores are held back and stored in the
// call's result commit, so that the output and the result that names it land together or not at all, for one
// commit instead of two. Every other put, and every put once released, goes straight to the store under it.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vantro/objects/object_store.hpp"

namespace vantro::agent {

class HeldObjects final : public objects::ObjectStore {
 public:
  // Holds for the thread that makes it.
  explicit HeldObjects(std::shared_ptr<const objects::ObjectStore> store);

  const std::shared_ptr<const objects::ObjectStore>& store() const { return store_; }
  bool holds_any() const;
  // Puts what is held into the store; called inside the result's transaction it joins it. What a failed put
  // leaves stays held.
  [[nodiscard]] std::expected<void, objects::ObjectError> store_held() const;
  // Holds nothing more. What is left was never named by a stored row (its result failed), so it is dropped.
  void release() const;

  objects::ObjectAlgo algo() const override { return store_->algo(); }
  bool opens_on_any_thread() const override { return store_->opens_on_any_thread(); }
  std::expected<objects::ObjectId, objects::ObjectError> put(std::string_view bytes) const override;
  std::expected<objects::ObjectId, objects::ObjectError> put_stream(const std::filesystem::path& path) const override {
    return store_->put_stream(path);
  }
  std::expected<std::unique_ptr<objects::ObjectReader>, objects::ObjectError> open(
      const objects::ObjectId& id) const override;
  std::expected<bool, objects::ObjectError> exists(const objects::ObjectId& id) const override;
  std::expected<std::uint64_t, objects::ObjectError> size(const objects::ObjectId& id) const override;
  std::expected<void, objects::ObjectError> list(const objects::ObjectVisitor& visit) const override {
    return store_->list(visit);
  }
  std::expected<bool, objects::ObjectError> remove(const objects::ObjectId& id) const override;
  std::expected<objects::AgedRemoval, objects::ObjectError> remove_if_older(
      const objects::ObjectId& id, std::chrono::system_clock::time_point cutoff) const override {
    return store_->remove_if_older(id, cutoff);
  }
  std::expected<std::uint64_t, objects::ObjectError> remove_stale_temporaries(
      std::chrono::system_clock::time_point cutoff) const override {
    return store_->remove_stale_temporaries(cutoff);
  }

 private:
  std::shared_ptr<const objects::ObjectStore> store_;
  std::thread::id holder_;
  mutable std::mutex mutex_;
  mutable bool released_ = false;
  mutable std::map<std::string, std::string> held_;  // by the id's hex
};

}  // namespace vantro::agent
